// End-to-end: the history of the rows that scrolled off the console, scrolled back through as
// a user does (Shift+PgUp and the other keys, the wheel), read back from the window's pixels;
// on the bare server and under openbox, and `--history ROWS` on the command line.
//
// What the window must show is worked out from what the conversation printed: the rows that
// left the page, oldest first, then the page as it was read at the bottom. Scrolled back
// `up` rows, row r of the view is line (kept - up + r - 1) of that run of rows, the marker
// "[up/held]" stands inverted at the right end of row 1, and the cursor shows only where its
// cell is on view. Every picture read must also equal, pixel for pixel, the picture of the
// text it shows (render_screen), so a marker in the wrong colours fails too.

// program_test.h first: it brings GoogleTest in before Xlib's macros.
#include "tests/e2e/program_test.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int rows = 25;
constexpr int columns = 80;
constexpr int picture_width = 640;
constexpr int picture_height = 400;
constexpr int print_rows = 24;  // row 25 is outside the print area: it never scrolls off
constexpr int notch_rows = 3;   // what one notch of the wheel moves
constexpr int default_capacity = 2000;

const std::string greeting = "<Pilo-Bot> Why, Hello There, Ann!";
const std::string morse_header = "<Pilo-Bot> Here's the Morse Code for you:";
const std::string morse_a_row = "A = .-      0 = -----";
// Morse prints 27 rows and a prompt from a prompt on row 24 at the lowest, so its first four
// rows always scroll off with the command's row; the rest stays on the page.
const std::vector<std::string> morse_first_rows = {
    morse_header, morse_a_row, "B = -...    1 = .----", "C = -.-.    2 = ..---"};

constexpr unsigned long shift = XK_Shift_L;
constexpr unsigned long ctrl = XK_Control_L;

// The picture's place in the window: all of it, until a full-screen mode scales it.
struct Area {
  int x = 0, y = 0, width = picture_width, height = picture_height;
};

// One read of the window: the text, and the 640 x 400 picture it came from.
struct Shown {
  ScreenText text;
  std::vector<uint32_t> frame;
};

// The inverted cells of a screen, for a message: "row 1, columns 74-80" and so on.
std::string inverted_cells(const ScreenText& s) {
  std::string out;
  for (int r = 1; r <= static_cast<int>(s.inverted.size()); ++r) {
    for (int c = 1; c <= columns; ++c) {
      if (!s.inverted_at(r, c)) continue;
      int end = c;
      while (s.inverted_at(r, end + 1))
        ++end;
      out += "row " + std::to_string(r) + ", columns " + std::to_string(c) + "-" +
             std::to_string(end) + "; ";
      c = end;
    }
  }
  return out.empty() ? "none" : out;
}

// A screen for a message: its text, its inverted cells and its cursor.
std::string describe(const ScreenText& s) {
  std::ostringstream out;
  out << s.text() << "inverted: " << inverted_cells(s) << "\ncursor: ";
  if (s.cursor_row == 0) {
    out << "not seen";
  } else {
    out << "row " << s.cursor_row << ", column " << s.cursor_column;
  }
  return out.str();
}

std::string pixel_differences(const std::vector<uint32_t>& seen,
                              const std::vector<uint32_t>& expected) {
  if (seen.size() != expected.size()) return "no picture";
  size_t count = 0, first = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] != expected[i] && count++ == 0) first = i;
  }
  if (count == 0) return {};
  return std::to_string(count) + " pixels differ from the picture of that text, the first at (" +
         std::to_string(first % picture_width) + ", " + std::to_string(first / picture_width) + ")";
}

template <class Base>
class HistoryTest : public ProgramTest<Base> {
 protected:
  using P = ProgramTest<Base>;
  using P::expect_screen;
  using P::keyboard;
  using P::last;
  using P::session;
  using P::window;

  void start(bool with_window_manager, const std::vector<std::string>& arguments = {}) {
    P::open_session(with_window_manager);
    P::launch(std::make_unique<ProgramProcess>(program_under_test(), *session, arguments));
  }

  // ---- The conversation, and the rows it sends into the history ----

  // Sign-up; the clear that brings the command list hands the sign-up's rows to the history.
  void sign_up_keeping_rows() {
    P::answer(P::username_prompt, "Ann");
    P::password = "Hidden";
    P::answer(P::password_prompt, P::password);
    P::expect_text("Initialization complete. Press Enter to Continue");
    int last_printed = rows;
    while (last_printed > 0 && last.row(last_printed).empty())
      --last_printed;
    for (int r = 1; r <= last_printed; ++r)
      kept.push_back(last.row(r));
    keyboard().type_text("\n");
    expect_screen([](const ScreenText& s) { return s.row(1) == P::command_list_row_1; },
                  "the command list");
    settle_at_prompt();
  }

  // Waits for the prompt and takes the page as it stands; the cursor waits after the prompt.
  int settle_at_prompt() {
    cursor_row = P::wait_for_prompt(">  ");
    cursor_column = 4;
    page = last;
    return cursor_row;
  }

  // Types a command, and Enter once its echo shows (so that `done` can't be met by the
  // page from before), then waits until `done`. The page's rows down to the command's, as
  // they were before Enter.
  std::vector<std::string> enter(const std::string& command,
                                 const std::function<bool(const ScreenText&)>& done,
                                 const std::string& what) {
    const int row = settle_at_prompt();
    keyboard().type_text(command);
    expect_screen([&](const ScreenText& s) { return s.row(row) == ">  " + command; },
                  "\"" + command + "\" typed");
    std::vector<std::string> down_to_command;
    for (int r = 1; r <= row; ++r)
      down_to_command.push_back(last.row(r));
    keyboard().type_text("\n");
    expect_screen(done, what);
    settle_at_prompt();
    return down_to_command;
  }

  // Everything down to the command's row scrolls off, then the answer's first rows.
  void morse() {
    const std::vector<std::string> gone = enter(
        "Morse",
        [](const ScreenText& s) {
          return s.prompt_row(">  ") == print_rows && s.row(print_rows - 1) == "Z = --..";
        },
        "the end of the Morse table");
    kept.insert(kept.end(), gone.begin(), gone.end());
    kept.insert(kept.end(), morse_first_rows.begin(), morse_first_rows.end());
  }

  void hi() {
    enter(
        "Hi",
        [](const ScreenText& s) {
          const int row = s.prompt_row(">  ");
          return row > 1 && s.row(row - 1) == greeting;
        },
        "the greeting");
  }

  // A clear hands over the rows down to the last that is not blank: the command's.
  void clear() {
    const std::vector<std::string> gone = enter(
        "Clear",
        [](const ScreenText& s) {
          return s.row(1) == P::command_list_row_1 && s.prompt_row(">  ") == 3;
        },
        "the cleared screen");
    kept.insert(kept.end(), gone.begin(), gone.end());
  }

  // ---- Reading the window ----

  // Each picture pixel is sampled in the middle of the window pixels it covers, so that a
  // full-screen mode that scales without smoothing reads as the window.
  Shown read() {
    Shown s;
    if (area.width == picture_width && area.height == picture_height) {
      s.frame = session->capture(window, area.x, area.y, area.width, area.height);
    } else {
      const std::vector<uint32_t> shown =
          session->capture(window, area.x, area.y, area.width, area.height);
      if (!shown.empty()) {
        s.frame.resize(static_cast<size_t>(picture_width) * picture_height);
        for (int y = 0; y < picture_height; ++y) {
          const int wy = (2 * y + 1) * area.height / (2 * picture_height);
          for (int x = 0; x < picture_width; ++x) {
            const int wx = (2 * x + 1) * area.width / (2 * picture_width);
            s.frame[static_cast<size_t>(y) * picture_width + x] =
                shown[static_cast<size_t>(wy) * area.width + wx];
          }
        }
      }
    }
    s.text = decode_screen(s.frame);
    last = s.text;
    if (!P::password.empty()) {
      EXPECT_FALSE(last.contains(P::password)) << "password visible:\n" << last.text();
    }
    return s;
  }

  int held() const { return std::min<int>(capacity, static_cast<int>(kept.size())); }

  // What the window shows `up` rows up from the bottom.
  ScreenText expected_view(int up) const {
    ScreenText e;
    const int first = static_cast<int>(kept.size()) - up;
    for (int r = 0; r < rows; ++r) {
      const int line = first + r;
      std::string text = line < static_cast<int>(kept.size())
                             ? kept[line]
                             : page.rows[line - static_cast<int>(kept.size())];
      text.resize(columns, ' ');
      e.rows.push_back(text);
      e.inverted.push_back(std::string(columns, ' '));
    }
    if (up > 0) {
      const std::string marker = "[" + std::to_string(up) + "/" + std::to_string(held()) + "]";
      e.rows[0].replace(columns - marker.size(), marker.size(), marker);
      e.inverted[0].replace(columns - marker.size(), marker.size(),
                            std::string(marker.size(), '#'));
    }
    if (cursor_row != 0 && cursor_row + up <= rows) {
      e.cursor_row = cursor_row + up;
      e.cursor_column = cursor_column;
    }
    return e;
  }

  // Waits until the window shows the view `up` rows up, in a picture that is exactly that
  // text's and with the cursor in sight when its cell is on view. The right text with the
  // cursor anywhere else fails, even if a later read (the other blink phase) is right. The
  // program writes a cell and then moves the cursor, so one build may show the new text with
  // the cursor where it was, for as long as two reads; such a cursor is moved by the next
  // build, in the same blink phase. Held until its phase ends, it is wrong. With no cursor
  // expected, the phase cannot be told from the fix: two wrong reads running fail.
  Shown expect_view(int up, const std::string& what) {
    const ScreenText expected = expected_view(up);
    Shown shown;
    std::string why, stray_cursor, held_stray;
    int stray_reads = 0;
    const bool seen = wait_until(
        [&] {
          shown = read();
          const ScreenText& s = shown.text;
          const bool stray = s.cursor_row != 0 && (s.cursor_row != expected.cursor_row ||
                                                   s.cursor_column != expected.cursor_column);
          stray_reads = stray ? stray_reads + 1 : 0;
          if (s.rows != expected.rows || s.inverted != expected.inverted) {
            why = "other text";
            held_stray.clear();
            return false;
          }
          if (stray) {
            why = "the cursor at row " + std::to_string(s.cursor_row) + ", column " +
                  std::to_string(s.cursor_column);
            held_stray = why;
            if (expected.cursor_row == 0 && stray_reads >= 2) stray_cursor = why;
            return false;
          }
          if (expected.cursor_row != 0 && s.cursor_row == 0 && !held_stray.empty())
            stray_cursor = held_stray;
          held_stray.clear();
          why = pixel_differences(shown.frame, render_screen(s));
          if (!why.empty()) return false;
          why = "the cursor never showed";
          return expected.cursor_row == 0 || s.cursor_row != 0;
        },
        P::screen_timeout);
    EXPECT_TRUE(seen) << what << " (" << up << " rows up): " << why << "\nthe window shows:\n"
                      << describe(shown.text) << "\ninstead of:\n"
                      << describe(expected);
    EXPECT_EQ(stray_cursor, "") << what << " (" << up << " rows up), with\n" << describe(expected);
    if (!seen) throw std::runtime_error("the view did not come");
    return shown;
  }

  // ---- Moving the view ----

  void tap(unsigned long keysym, const std::vector<unsigned long>& modifiers = {}) {
    keyboard().tap_keysym(keysym, modifiers);
  }

  // A notch of the wheel over the middle of the window.
  void notch(int button) {
    const XSession::Geometry g = session->geometry(window);
    session->move_pointer(g.x + g.width / 2, g.y + g.height / 2);
    session->wheel(button);
  }

  std::vector<std::string> kept;          // the rows that left the page, oldest first
  ScreenText page;                        // the page, as read at the bottom
  int cursor_row = 0, cursor_column = 0;  // on the page; row 0 while it shows none
  int capacity = default_capacity;
  Area area;
};

// The parameter: true under openbox.
class HistoryView : public HistoryTest<::testing::TestWithParam<bool>> {
 protected:
  void start(const std::vector<std::string>& arguments = {}) {
    HistoryTest::start(GetParam(), arguments);
  }
};

TEST_P(HistoryView, ShiftPageUpShowsTheRowsThatScrolledOffAndBackComesToTheBottom) {
  ASSERT_NO_FATAL_FAILURE(start());
  sign_up_keeping_rows();
  morse();
  ASSERT_FALSE(last.contains(morse_header)) << "the header did not scroll off:\n" << last.text();
  expect_view(0, "the page after Morse");

  // Fewer rows than a page are held: one page up is all of them.
  tap(XK_Prior, {shift});
  const Shown up = expect_view(held(), "Shift+PgUp");
  int header_row = 0;
  for (int r = 1; r <= rows && header_row == 0; ++r) {
    if (up.text.row(r) == morse_header) header_row = r;
  }
  ASSERT_NE(header_row, 0) << up.text.text();
  EXPECT_EQ(up.text.row(header_row + 1), morse_a_row);
  EXPECT_TRUE(
      up.text.row(1).ends_with("[" + std::to_string(held()) + "/" + std::to_string(held()) + "]"))
      << up.text.row(1);

  tap(XK_End, {shift});
  expect_view(0, "Shift+End");
  tap(XK_Prior, {shift});
  expect_view(held(), "Shift+PgUp again");
  tap(XK_Next, {shift});
  expect_view(0, "Shift+PgDn");
}

// From where the rows up of a step are counted.
enum class From { bottom, oldest };

struct Step {
  const char* name;
  unsigned long keysym;
  std::vector<unsigned long> modifiers;
  From from;
  int rows;  // rows up from the bottom, or down from the oldest row
};

// More than a page held (two Morse tables): a page, a row, the ends, and the stops there. A
// modifier pressed alone goes nowhere: had it brought the view to the bottom, the step after
// it would find the view there.
// clang-format off
const Step long_history_steps[] = {
    {"Shift+PgUp",                      XK_Prior, {shift},       From::bottom, 24},
    {"Shift+PgUp past the oldest row",  XK_Prior, {shift},       From::oldest, 0},
    {"Ctrl+Shift+Up at the oldest row", XK_Up,    {ctrl, shift}, From::oldest, 0},
    {"Shift+PgDn",                      XK_Next,  {shift},       From::oldest, 24},
    {"Ctrl+Shift+Up",                   XK_Up,    {ctrl, shift}, From::oldest, 23},
    {"Ctrl+Shift+Down",                 XK_Down,  {ctrl, shift}, From::oldest, 24},
    {"Ctrl+Shift+Down again",           XK_Down,  {ctrl, shift}, From::oldest, 25},
    {"Shift+End",                       XK_End,   {shift},       From::bottom, 0},
    {"Shift+PgDn at the bottom",        XK_Next,  {shift},       From::bottom, 0},
    {"Ctrl+Shift+Down at the bottom",   XK_Down,  {ctrl, shift}, From::bottom, 0},
    {"Ctrl+Shift+Up from the bottom",   XK_Up,    {ctrl, shift}, From::bottom, 1},
    {"Ctrl+Shift+Up a second row",      XK_Up,    {ctrl, shift}, From::bottom, 2},
    {"Shift alone",                     XK_Shift_L,   {},        From::bottom, 2},
    {"Ctrl alone",                      XK_Control_L, {},        From::bottom, 2},
    {"Alt alone",                       XK_Alt_L,     {},        From::bottom, 2},
    {"Ctrl+Shift+Down after them",      XK_Down,  {ctrl, shift}, From::bottom, 1},
    {"Shift+Home",                      XK_Home,  {shift},       From::oldest, 0},
    {"Shift+PgDn from the oldest row",  XK_Next,  {shift},       From::oldest, 24},
    {"Shift+PgDn to the bottom",        XK_Next,  {shift},       From::bottom, 0},
    // The keypad's keys (Num Lock off), the same.
    {"Shift+keypad PgUp",               XK_KP_Prior, {shift},       From::bottom, 24},
    {"Ctrl+Shift+keypad Up",            XK_KP_Up,    {ctrl, shift}, From::bottom, 25},
    {"Ctrl+Shift+keypad Down",          XK_KP_Down,  {ctrl, shift}, From::bottom, 24},
    {"Shift+keypad Home",               XK_KP_Home,  {shift},       From::oldest, 0},
    {"Shift+keypad PgDn",               XK_KP_Next,  {shift},       From::oldest, 24},
    {"Shift+keypad End",                XK_KP_End,   {shift},       From::bottom, 0},
};
// clang-format on

TEST_P(HistoryView, KeysMoveByPagesAndRowsAndStopAtTheEnds) {
  ASSERT_NO_FATAL_FAILURE(start());
  sign_up_keeping_rows();
  morse();
  morse();
  ASSERT_GT(held(), print_rows + 1) << "the steps need more than a page held";
  expect_view(0, "the page after two Morse tables");
  for (const Step& step : long_history_steps) {
    SCOPED_TRACE(step.name);
    tap(step.keysym, step.modifiers);
    expect_view(step.from == From::bottom ? step.rows : held() - step.rows, step.name);
  }
}

// A history of 5 rows keeps the newest 5 of the 11 that scrolled off.
TEST_P(HistoryView, ASmallHistoryKeepsTheNewestRows) {
  ASSERT_NO_FATAL_FAILURE(start({"--history", "5"}));
  capacity = 5;
  sign_up_keeping_rows();
  morse();
  ASSERT_GT(static_cast<int>(kept.size()), capacity);
  tap(XK_Home, {shift});
  expect_view(capacity, "Shift+Home");
  tap(XK_Prior, {shift});
  expect_view(capacity, "Shift+PgUp at the oldest row");
  tap(XK_Down, {ctrl, shift});
  expect_view(capacity - 1, "Ctrl+Shift+Down");
  tap(XK_End, {shift});
  expect_view(0, "Shift+End");
}

// Up notch by notch until the Morse header is on view, on to the oldest row, then down to the
// bottom.
TEST_P(HistoryView, TheWheelMovesThreeRowsANotch) {
  ASSERT_NO_FATAL_FAILURE(start());
  sign_up_keeping_rows();
  morse();
  expect_view(0, "the page after Morse");
  int up = 0;
  bool header_seen = false;
  for (int notches = 1; up < held(); ++notches) {
    SCOPED_TRACE("notch " + std::to_string(notches) + " up");
    notch(Button4);
    up = std::min(up + notch_rows, held());
    const Shown shown = expect_view(up, "the wheel up");
    header_seen = header_seen || shown.text.contains(morse_header);
  }
  EXPECT_TRUE(header_seen);
  notch(Button4);
  expect_view(held(), "the wheel up at the oldest row");
  while (up > 0) {
    SCOPED_TRACE(std::to_string(up) + " rows up");
    notch(Button5);
    up = std::max(up - notch_rows, 0);
    expect_view(up, "the wheel down");
  }
  notch(Button5);
  expect_view(0, "the wheel down at the bottom");
}

// A key that goes on to the program, pressed while scrolled back.
struct ProgramKey {
  const char* name;
  unsigned long keysym;
  std::vector<unsigned long> modifiers;
  std::string typed;  // what it types after the prompt
};

// clang-format off
const ProgramKey program_keys[] = {
    {"a letter",                 XK_x,     {},                   "x"},
    {"Shift and a letter",       XK_x,     {shift},              "X"},
    {"PgUp without Shift",       XK_Prior, {},                   ""},
    {"Ctrl+PgUp",                XK_Prior, {ctrl},               ""},
    {"Shift+Up without Ctrl",    XK_Up,    {shift},              ""},
    {"Ctrl+Up without Shift",    XK_Up,    {ctrl},               ""},
    {"Ctrl+Shift+Home",          XK_Home,  {ctrl, shift},        ""},
    {"Alt+Shift+PgUp",           XK_Prior, {XK_Alt_L, shift},    ""},
};
// clang-format on

// The view comes back to the prompt first, and the key then does what it always did.
TEST_P(HistoryView, KeysForTheProgramBringTheViewBackAndAreTyped) {
  ASSERT_NO_FATAL_FAILURE(start());
  sign_up_keeping_rows();
  morse();
  const ScreenText bottom = page;
  for (const ProgramKey& key : program_keys) {
    SCOPED_TRACE(key.name);
    tap(XK_Prior, {shift});
    expect_view(held(), "Shift+PgUp");
    tap(key.keysym, key.modifiers);
    page.rows[cursor_row - 1].replace(3, key.typed.size(), key.typed);
    cursor_column = 4 + static_cast<int>(key.typed.size());
    expect_view(0, std::string(key.name) + " while scrolled back");
    for (size_t i = 0; i < key.typed.size(); ++i)
      tap(XK_BackSpace);
    page = bottom;
    cursor_column = 4;
    expect_view(0, "the prompt again");
  }
}

// Clear hands the page's rows to the history, down to its last row that is not blank.
TEST_P(HistoryView, RowsTakenAwayByClearAreKept) {
  ASSERT_NO_FATAL_FAILURE(start());
  sign_up_keeping_rows();
  hi();
  clear();
  ASSERT_FALSE(last.contains(greeting)) << last.text();
  tap(XK_Prior, {shift});
  const Shown up = expect_view(held(), "Shift+PgUp after Clear");
  EXPECT_TRUE(up.text.contains(greeting)) << up.text.text();
  tap(XK_End, {shift});
  expect_view(0, "Shift+End");
}

// The first full-screen mode stretches the picture over the screen without smoothing; the
// view, the marker and the cursor are the picture's, scaled with it.
TEST_P(HistoryView, FullScreenShowsTheHistoryToo) {
  ASSERT_NO_FATAL_FAILURE(start());
  sign_up_keeping_rows();
  morse();
  Display* display = session->display();
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  tap(XK_Return, {XK_Alt_L});
  ASSERT_TRUE(wait_until(
      [&] {
        const XSession::Geometry g = session->geometry(window);
        return g.width == screen_width && g.height == screen_height;
      },
      screen_timeout))
      << "the window did not take the screen";
  area = Area{0, 0, screen_width, screen_height};
  expect_view(0, "the page in full screen");
  tap(XK_Prior, {shift});
  const Shown up = expect_view(held(), "Shift+PgUp in full screen");
  EXPECT_TRUE(up.text.contains(morse_header)) << up.text.text();
  notch(Button5);
  expect_view(held() - notch_rows, "the wheel down in full screen");
  tap(XK_End, {shift});
  expect_view(0, "Shift+End in full screen");
}

// At the bottom, after a trip into the history, the window shows what a program without one
// shows for the same typing, pixel for pixel. Both pictures are taken with the cursor lit.
TEST_P(HistoryView, AtTheBottomThePictureIsThatOfNoHistory) {
  std::vector<uint32_t> pictures[2];
  const std::vector<std::string> arguments[2] = {{}, {"--history", "0"}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "with the history" : "with --history 0");
    ASSERT_NO_FATAL_FAILURE(start(arguments[run]));
    sign_up_keeping_rows();
    morse();
    tap(XK_Prior, {shift});
    if (run == 0) expect_view(held(), "Shift+PgUp");
    tap(XK_Up, {ctrl, shift});
    tap(XK_End, {shift});
    pictures[run] = expect_view(0, "the bottom").frame;
    EXPECT_EQ(sanitizer_reports(program->error_output()), "");
    program.reset();
    session.reset();
    kept.clear();
  }
  ASSERT_EQ(pictures[0].size(), pictures[1].size());
  EXPECT_TRUE(pictures[0] == pictures[1])
      << pixel_differences(pictures[0], pictures[1]) << " (with --history 0 as the reference)";
  EXPECT_EQ(decode_screen(pictures[0]).text(), decode_screen(pictures[1]).text());
}

// Paused, the window keeps its picture from before the pause, and the view stays on it: Pause
// moves nothing, and the wheel is no key, so the pause goes on through it and the view does
// not move. Shift alone ends a pause and leaves the view where it is, so the next row down
// shows where the view was all along. Any other key only resumes, and brings the view back.
TEST_P(HistoryView, TheWheelDoesNotEndAPause) {
  ASSERT_NO_FATAL_FAILURE(start());
  sign_up_keeping_rows();
  morse();
  ASSERT_GT(held(), 9);
  // Rows away from both ends, where a notch either way would move the view.
  const int up = held() - 6;
  tap(XK_Prior, {shift});
  for (int row = held(); row > up; --row)
    tap(XK_Down, {ctrl, shift});
  expect_view(up, "the view before the pause");
  for (const int button : {0, Button4, Button5}) {
    SCOPED_TRACE(button == 0         ? "Pause alone"
                 : button == Button4 ? "the wheel up"
                                     : "the wheel down");
    tap(XK_Pause);
    if (button != 0) notch(button);
    tap(XK_Shift_L);
    tap(XK_Down, {ctrl, shift});
    expect_view(up - 1, "a row down after the pause");
    tap(XK_Up, {ctrl, shift});
    expect_view(up, "and back up");
  }
  tap(XK_Pause);
  notch(Button4);
  keyboard().type_text("xy");
  expect_screen([&](const ScreenText& s) { return s.row(cursor_row).ends_with("y"); },
                "the last key typed");
  page.rows[cursor_row - 1].replace(3, 1, "y");
  cursor_column = 5;
  expect_view(0, "the prompt after the pause");
}

// Without a history nothing scrolls back: the keys are the program's, as they were before
// there was one, and the wheel does nothing. "Press any key" takes Shift+PgUp as its key.
TEST_P(HistoryView, WithoutHistoryTheKeysAreTheProgramsAndNothingScrolls) {
  ASSERT_NO_FATAL_FAILURE(start({"--history", "0"}));
  capacity = 0;
  sign_up_keeping_rows();
  morse();
  const ScreenText before = expected_view(0);
  tap(XK_Prior, {shift});
  tap(XK_Home, {shift});
  tap(XK_Up, {ctrl, shift});
  notch(Button4);
  notch(Button4);
  keyboard().type_text("x");
  page.rows[cursor_row - 1].replace(3, 1, "x");
  cursor_column = 5;
  const ScreenText typed = expected_view(0);
  // Until the x shows, every picture is the page as it was.
  std::string moved;
  wait_until(
      [&] {
        const ScreenText s = read().text;
        if (s.rows == typed.rows) return true;
        if (s.rows != before.rows || s.inverted != before.inverted) moved = describe(s);
        return false;
      },
      screen_timeout);
  EXPECT_EQ(moved, "") << "the window showed something else before the x";
  expect_view(0, "the x typed");

  tap(XK_BackSpace);
  keyboard().type_text("Terminate\n");
  expect_screen([](const ScreenText& s) { return s.row(rows) == "Press any key to continue"; },
                "the closing prompt");
  tap(XK_Prior, {shift});
  EXPECT_EQ(program->wait_exit(screen_timeout), 0) << "Shift+PgUp did not reach the program";
}

// With the history on, its keys and the wheel never reach the program, not even "Press any
// key": the program goes on until a key of its own.
TEST_P(HistoryView, HistoryKeysAndTheWheelDoNotAnswerPressAnyKey) {
  ASSERT_NO_FATAL_FAILURE(start());
  sign_up_keeping_rows();
  keyboard().type_text("Terminate\n");
  expect_screen([](const ScreenText& s) { return s.row(rows) == "Press any key to continue"; },
                "the closing prompt");
  page = last;
  cursor_row = 0;
  tap(XK_Prior, {shift});
  expect_view(held(), "Shift+PgUp");
  notch(Button5);
  expect_view(held() - notch_rows, "the wheel down");
  tap(XK_End, {shift});
  expect_view(0, "Shift+End");
  EXPECT_TRUE(program->running()) << "the program took a key of the history";
  keyboard().type_text("x");
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, HistoryView, ::testing::Values(false, true), server_name);

// ---- --history ROWS ----

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.name;
}

// "<case>_<server>".
std::string option_case_name(const ::testing::TestParamInfo<std::tuple<OptionCase, bool>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         (std::get<1>(info.param) ? "Openbox" : "BareServer");
}

// clang-format off
const OptionCase bad_values[] = {
    {"Letters",                   {"--history", "abc"}},
    {"Negative",                  {"--history", "-1"}},
    {"OneAboveTheMost",           {"--history", "100001"}},
    {"BeyondAnyInteger",          {"--history", "99999999999999999999"}},
    {"Missing",                   {"--history"}},
    {"MissingAfterWindowOptions", {"-geometry", "+0+0", "--history"}},
    {"Empty",                     {"--history", ""}},
    {"Fraction",                  {"--history", "1.5"}},
    {"Hexadecimal",               {"--history", "0x10"}},
    {"PlusSign",                  {"--history", "+5"}},
    {"LeadingSpace",              {"--history", " 5"}},
    {"TrailingLetters",           {"--history", "10rows"}},
    {"EqualsFormLetters",         {"--history=abc"}},
    {"EqualsFormEmpty",           {"--history="}},
    {"BadAfterAGoodOne",          {"--history", "10", "--history", "x"}},
};
const OptionCase good_values[] = {
    {"Zero",                      {"--history", "0"}},
    {"TheMost",                   {"--history", "100000"}},
    {"EqualsForm",                {"--history=100000"}},
    {"AfterWindowOptions",        {"-geometry", "+0+0", "--history", "0"}},
};
// clang-format on

class HistoryRowsOption
    : public ProgramTest<::testing::TestWithParam<std::tuple<OptionCase, bool>>> {};

class HistoryRowsBadValue : public HistoryRowsOption {};

// One line on stderr and exit code 2, before any window: none is ever created.
TEST_P(HistoryRowsBadValue, ExitsWithTwoAndOneLineBeforeAnyWindow) {
  open_session(std::get<1>(GetParam()));
  Display* display = session->display();
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  program = std::make_unique<ProgramProcess>(program_under_test(), *session,
                                             std::get<0>(GetParam()).arguments);
  EXPECT_EQ(program->wait_exit(screen_timeout), 2);
  const std::string errors = program->error_output();
  EXPECT_TRUE(errors.size() > 1 && errors.ends_with("\n") &&
              std::count(errors.begin(), errors.end(), '\n') == 1)
      << "stderr: \"" << errors << "\"";
  EXPECT_NE(errors.find("--history"), std::string::npos) << errors;
  EXPECT_EQ(program->output(), "");
  // openbox makes its menus and pop-ups (override-redirect) in its first moments; a program's
  // window is not one.
  XSync(display, False);
  int created = 0;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    created += event.type == CreateNotify && !event.xcreatewindow.override_redirect;
  }
  EXPECT_EQ(created, 0) << "windows were created";
}

INSTANTIATE_TEST_SUITE_P(Servers, HistoryRowsBadValue,
                         ::testing::Combine(::testing::ValuesIn(bad_values),
                                            ::testing::Values(false, true)),
                         option_case_name);

class HistoryRowsGoodValue : public HistoryRowsOption {};

TEST_P(HistoryRowsGoodValue, StartsAsUsual) {
  open_session(std::get<1>(GetParam()));
  ASSERT_NO_FATAL_FAILURE(launch(std::make_unique<ProgramProcess>(
      program_under_test(), *session, std::get<0>(GetParam()).arguments)));
  wait_for_prompt(username_prompt);
  EXPECT_TRUE(program->running());
  EXPECT_EQ(program->error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, HistoryRowsGoodValue,
                         ::testing::Combine(::testing::ValuesIn(good_values),
                                            ::testing::Values(false, true)),
                         option_case_name);

}  // namespace
