// Copy and paste through the X selections, as a user's other programs see them: the real
// program in Xvfb, bare and under openbox, the mouse moved by xdotool and the selections set
// and read by xclip. Selected cells are read back from the window's pixels through their
// inverted colours.
#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/e2e/program_test.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;
constexpr int cell_width = 8;
constexpr int cell_height = 16;
constexpr uint32_t grey = 0xAAAAAA;       // the console's text
constexpr uint32_t dark_grey = 0x555555;  // that text selected
constexpr uint32_t white = 0xFFFFFF;      // the background of a selected cell

const std::string greeting = "<Pilo-Bot> Why, Hello There, Bob!";
const std::string numbers_prompt = "<Pilo-Bot> Enter 2 numbers = ";

// Starts a tool with stdin and stdout on the given descriptors (-1: /dev/null); stderr is
// dropped, as xclip complains on every poll of a selection nobody owns yet.
pid_t start_tool(std::vector<std::string> argv, const std::string& display, int in, int out) {
  std::vector<std::string> env = environment_on_display(display);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr,
                                   argument_array(argv).data(), argument_array(env).data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Runs a tool to its end; its stdout when it succeeded. timeout(1) bounds it, so that a
// selection owner that never answers fails the poll instead of hanging the test.
std::optional<std::string> run_tool(std::vector<std::string> argv, const std::string& display) {
  argv.insert(argv.begin(), {"timeout", "10"});
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  const pid_t pid = start_tool(argv, display, -1, out[1]);
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// xclip holding one selection with a text, in the foreground so that the test can end it;
// it also ends by itself once another client takes the selection.
class SelectionOwner {
 public:
  SelectionOwner(const std::string& display, const std::string& selection,
                 const std::string& text) {
    // Close-on-exec, or a tool started later would hold the write end and xclip would wait
    // for the end of its input forever.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    pid_ = start_tool({"xclip", "-quiet", "-i", "-selection", selection}, display, in[0], -1);
    close(in[0]);
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(in[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
  }
  ~SelectionOwner() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

 private:
  pid_t pid_ = -1;
};

// A cell as ScreenText counts them: column 1-80, row 1-25.
struct Cell {
  int column = 1;
  int row = 1;
  int index() const { return (row - 1) * columns + column - 1; }
};

struct Point {
  int x = 0, y = 0;
};

// Where the 640 x 400 picture stands in the window, in window pixels.
struct View {
  int x = 0, y = 0, width = 640, height = 400;
};

// The window's pixels mapped back onto the picture, the highlight read through: the text of
// every cell, selected or not, and which cells show selected.
struct Picture {
  ScreenText text;
  // One character per cell, 80 a row, rows joined by newlines: '#' selected (dark grey on
  // white), '.' plain (grey on black), '?' anything else.
  std::string looks;
};

// The looks of a screen where exactly cells first to last (reading order) are selected; with
// first past last, none is.
std::string looks_of_span(Cell first, Cell last) {
  std::string looks;
  for (int index = 0; index < columns * rows; ++index) {
    if (index > 0 && index % columns == 0) looks += '\n';
    looks += index >= first.index() && index <= last.index() ? '#' : '.';
  }
  return looks;
}

const std::string no_highlight = looks_of_span(Cell{2, 1}, Cell{1, 1});

// Rows first to last (1-based) run together as the console printed them, then trimmed: a
// line that wraps reads whole.
std::string printed(const ScreenText& s, int first, int last) {
  std::string text;
  for (int r = first; r <= last && r <= static_cast<int>(s.rows.size()); ++r)
    text += s.rows[r - 1];
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

const std::string morse_header = "<Pilo-Bot> Here's the Morse Code for you:";
const std::string morse_a_row = "A = .-      0 = -----";

// The first row of a picture whose text starts with `text`; 0 when none does.
int picture_row_starting(const Picture& p, const std::string& text) {
  for (int r = 1; r <= static_cast<int>(p.text.rows.size()); ++r) {
    if (p.text.rows[r - 1].rfind(text, 0) == 0) return r;
  }
  return 0;
}

// The parameter: true under openbox.
class Clipboard : public ProgramTest<::testing::TestWithParam<bool>> {
 protected:
  void SetUp() override {
    open_session(GetParam());
    launch();
  }

  void TearDown() override {
    owners.clear();  // before the server goes
    ProgramTest::TearDown();
  }

  // ---- The mouse, through xdotool ----

  Point pixel_of(Cell cell) const {
    const int x = (cell.column - 1) * cell_width + cell_width / 2;
    const int y = (cell.row - 1) * cell_height + cell_height / 2;
    return {view.x + x * view.width / frame_width, view.y + y * view.height / frame_height};
  }

  void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ASSERT_TRUE(run_tool(arguments, session->display_name()).has_value())
        << "xdotool failed: " << ::testing::PrintToString(arguments);
  }

  std::vector<std::string> move_to(Point p) const {
    return {"mousemove", "--window", std::to_string(window), std::to_string(p.x),
            std::to_string(p.y)};
  }

  void drag(Point from, Point to) {
    std::vector<std::string> arguments = move_to(from);
    arguments.push_back("mousedown");
    arguments.push_back("1");
    for (const std::string& a : move_to(to))
      arguments.push_back(a);
    arguments.push_back("mouseup");
    arguments.push_back("1");
    xdotool(arguments);
  }
  void drag(Cell from, Cell to) { drag(pixel_of(from), pixel_of(to)); }

  void click(Cell cell, int button = 1, int count = 1) {
    std::vector<std::string> arguments = move_to(pixel_of(cell));
    for (std::string a : {std::string("click"), std::string("--repeat"), std::to_string(count),
                          std::string("--delay"), std::string("60"), std::to_string(button)}) {
      arguments.push_back(std::move(a));
    }
    xdotool(arguments);
  }

  // ---- The selections, through xclip ----

  std::optional<std::string> selection(const std::string& name) {
    return run_tool({"xclip", "-o", "-selection", name, "-t", "UTF8_STRING"},
                    session->display_name());
  }

  // Another program takes the selection with this text; returns once it serves it.
  void offer(const std::string& name, const std::string& text) {
    auto owner = std::make_unique<SelectionOwner>(session->display_name(), name, text);
    owners[name] = std::move(owner);
    const bool served = wait_until([&] { return selection(name) == text; }, screen_timeout,
                                   std::chrono::milliseconds(50));
    ASSERT_TRUE(served) << "xclip does not serve " << name;
  }

  // Both selections hold something no selection of the program can make, so each case must
  // copy afresh.
  void offer_markers() {
    offer("primary", "(primary before)");
    offer("clipboard", "(clipboard before)");
  }

  // Waits until PRIMARY and CLIPBOARD both hold the text.
  void expect_copied(const std::string& text) {
    std::optional<std::string> primary, clipboard;
    const bool copied = wait_until(
        [&] {
          primary = selection("primary");
          clipboard = selection("clipboard");
          return primary == text && clipboard == text;
        },
        screen_timeout, std::chrono::milliseconds(100));
    EXPECT_TRUE(copied) << "expected \"" << text
                        << "\"\n  PRIMARY: " << ::testing::PrintToString(primary)
                        << "\n  CLIPBOARD: " << ::testing::PrintToString(clipboard);
  }

  // ---- The window's pixels ----

  // Each picture pixel is sampled at the middle of the window pixels it covers, so that the
  // scaled picture of full screen reads as the windowed one.
  Picture picture() {
    const std::vector<uint32_t> shown =
        session->capture(window, view.x, view.y, view.width, view.height);
    Picture p;
    if (shown.empty()) return p;
    std::vector<uint32_t> frame(static_cast<size_t>(frame_width) * frame_height);
    for (int y = 0; y < frame_height; ++y) {
      const int wy = (2 * y + 1) * view.height / (2 * frame_height);
      for (int x = 0; x < frame_width; ++x) {
        const int wx = (2 * x + 1) * view.width / (2 * frame_width);
        frame[static_cast<size_t>(y) * frame_width + x] =
            shown[static_cast<size_t>(wy) * view.width + wx];
      }
    }
    for (int r = 0; r < rows; ++r) {
      if (r > 0) p.looks += '\n';
      for (int c = 0; c < columns; ++c) {
        bool plain = true, selected = true;
        auto each_pixel = [&](auto&& visit) {
          for (int y = r * cell_height; y < (r + 1) * cell_height; ++y) {
            for (int x = c * cell_width; x < (c + 1) * cell_width; ++x)
              visit(frame[static_cast<size_t>(y) * frame_width + x]);
          }
        };
        each_pixel([&](uint32_t& pixel) {
          plain = plain && (pixel == 0 || pixel == grey);
          selected = selected && (pixel == white || pixel == dark_grey);
        });
        // Selected cells are turned back to grey on black so that their glyphs decode.
        if (selected) {
          each_pixel([](uint32_t& pixel) { pixel = pixel == dark_grey ? grey : 0; });
        }
        p.looks += plain ? '.' : selected ? '#' : '?';
      }
    }
    p.text = decode_screen(frame);
    return p;
  }

  // Waits until exactly the cells of `looks` show selected.
  void expect_looks(const std::string& looks, const std::string& what) {
    Picture p;
    const bool seen = wait_until([&] { return (p = picture()).looks == looks; }, screen_timeout,
                                 std::chrono::milliseconds(50));
    EXPECT_TRUE(seen) << what << "; the window shows (# selected, ? neither):\n"
                      << p.looks << "\ninstead of\n"
                      << looks;
  }

  // A click on a cell that holds nothing clears the highlight; smoothing blends the
  // selected glyphs, but the middle of a selected blank stays white.
  void clear_highlight(Cell blank) {
    click(blank);
    const bool cleared = wait_until(
        [&] {
          const std::vector<uint32_t> shown =
              session->capture(window, view.x, view.y, view.width, view.height);
          return !shown.empty() && std::find(shown.begin(), shown.end(), white) == shown.end();
        },
        screen_timeout, std::chrono::milliseconds(50));
    EXPECT_TRUE(cleared) << "the highlight stays after a click on an empty cell";
  }

  // The first row that starts with `text` on the screen now (read without a highlight).
  int row_starting(const std::string& text) {
    const ScreenText s = screen();
    for (int r = 1; r <= rows; ++r) {
      if (s.rows[r - 1].rfind(text, 0) == 0) return r;
    }
    ADD_FAILURE() << "no row starts with \"" << text << "\":\n" << s.text();
    return 1;
  }

  // ---- The history ----

  // Signed up, Morse printed: its header has scrolled off the page into the history.
  void print_morse() {
    sign_up("Bob");
    command("Morse");
    expect_screen([](const ScreenText& s) { return s.contains("Z = --.."); }, "the Morse table");
    wait_for_prompt(">  ");
  }

  // Shift+PgUp, until the Morse header shows below the top row; the picture then shown.
  Picture scroll_back_to_the_morse_header() {
    keyboard().tap_keysym(XK_Prior, {XK_Shift_L});
    Picture up;
    EXPECT_TRUE(wait_until([&] { return picture_row_starting(up = picture(), morse_header) > 1; },
                           screen_timeout))
        << "Shift+PgUp did not bring the header back:\n"
        << up.text.text();
    return up;
  }

  View view;  // the picture fills the window until full screen scales it
  std::map<std::string, std::unique_ptr<SelectionOwner>> owners;
};

// A drag copies what it covers into both selections and shows it selected; typing elsewhere
// leaves the highlight, a click on another cell or a change of the selected cells takes it
// away, and the copied text stays behind in the selections.
TEST_P(Clipboard, DragCopiesTheGreetingAndHighlightsItUntilClickedAway) {
  sign_up("Bob");
  command("Hi");
  expect_text(greeting);
  const int row = row_starting(greeting);
  const Cell first{1, row}, last_cell{static_cast<int>(greeting.size()), row};
  const Cell blank{60, 22};

  drag(first, last_cell);
  expect_copied(greeting);
  expect_looks(looks_of_span(first, last_cell), "the greeting should show selected");
  EXPECT_EQ(picture().text.row(row), greeting) << "the selected cells lost their glyphs";

  keyboard().type_text("Clear");
  EXPECT_TRUE(
      wait_until([&] { return picture().text.row(row + 1) == ">  Clear"; }, screen_timeout));
  EXPECT_EQ(picture().looks, looks_of_span(first, last_cell))
      << "typing on another row took the highlight";

  clear_highlight(blank);
  expect_looks(no_highlight, "a click on an empty cell should clear the highlight");
  EXPECT_EQ(selection("primary"), greeting);
  EXPECT_EQ(selection("clipboard"), greeting);

  drag(first, last_cell);
  expect_looks(looks_of_span(first, last_cell), "the greeting should show selected again");
  keyboard().type_text("\n");  // Clear blanks the greeting's row
  expect_screen([&](const ScreenText& s) { return s.row(3) == ">" && s.row(row).empty(); },
                "the cleared screen");
  expect_looks(no_highlight, "cells that changed should not stay selected");
  EXPECT_EQ(selection("primary"), greeting);
}

// Double-click takes a word: letters, digits and underscores, with a decimal point between
// digits and a minus before a digit; triple-click takes the row, its trailing blanks trimmed.
TEST_P(Clipboard, DoubleClickCopiesAWordAndTripleClickARow) {
  sign_up("Bob");
  command("Hi");
  command("Subtract");
  answer(numbers_prompt, "1.5,4");
  const std::string difference = "<Pilo-Bot> The difference is = -2.5";
  expect_text(difference);
  wait_for_prompt(">  ");

  struct Case {
    const std::string& row;  // the row's text
    const char* at;          // the click goes on the first character of this
    int clicks;
    const char* copies;
  };
  const Case cases[] = {
      {greeting, "ob!", 2, "Bob"},
      {greeting, "ello", 2, "Hello"},
      {greeting, "ilo-", 2, "Pilo"},  // a minus before a letter ends a word
      {greeting, "ot>", 2, "Bot"},
      {difference, "2.5", 2, "-2.5"},
      {difference, "5", 2, "-2.5"},
      {difference, "-2", 2, "-2.5"},
      {greeting, "There", 3, "<Pilo-Bot> Why, Hello There, Bob!"},
      {difference, "ifference", 3, "<Pilo-Bot> The difference is = -2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clicks) + " clicks on \"" + c.at + "\" of \"" + c.row + "\"");
    clear_highlight(Cell{60, 24});
    offer_markers();
    const int row = row_starting(c.row);
    const int column = static_cast<int>(c.row.find(c.at)) + 1;
    click(Cell{column, row}, 1, c.clicks);
    expect_copied(c.copies);
  }
}

// A row whose last column holds a character ran on into the next one: the two copy as one
// line. The command list's row ends in the blank after "Alph,", which reads as the end of a
// line like any other blank, so its two rows copy as two lines.
TEST_P(Clipboard, DragAcrossRowsJoinsRowsThatWrapped) {
  sign_up("Bob");
  command("Help");
  expect_text("Ter - Typing in TerON");
  wait_for_prompt(">  ");

  struct Case {
    const char* first_row_starts;
    int rows;        // the drag ends on the last character of the last of them
    bool backwards;  // released before the press cell in reading order
    std::string copies;
  };
  const Case cases[] = {
      {"<Pilo-Bot> CMDS:", 2, false, std::string(command_list_row_1) + "\n" + command_list_row_2},
      // Breaks inside "term|inated".
      {"Ter - Typing", 2, false,
       "Ter - Typing in TerON enables the 'terminated' message after the program is "
       "terminated. Typing in TerOFF disables the 'terminated' message."},
      {"Ter - Typing", 2, true,
       "Ter - Typing in TerON enables the 'terminated' message after the program is "
       "terminated. Typing in TerOFF disables the 'terminated' message."},
      // Breaks after "decimal"; the next row's leading blank belongs to the line.
      {"Divide - Takes", 2, false,
       "Divide - Takes 2 numbers from the user, asks if the ser wants to see the decimal "
       "output or the non decimal output, then divides accordingly."},
      // Two wrapped lines, one after the other.
      {"Subtract - Takes", 4, false,
       "Subtract - Takes 2 numbers from the user, then subtracts them, and shows the result.\n"
       "Multiply - Takes 2 numbers from the user, then multiplies them, and shows the "
       "result."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first_row_starts) + (c.backwards ? ", backwards" : ""));
    clear_highlight(Cell{60, 24});
    offer_markers();
    const int row = row_starting(c.first_row_starts);
    const int last_row = row + c.rows - 1;
    const Cell first{1, row};
    const Cell last_cell{static_cast<int>(screen().row(last_row).size()), last_row};
    if (c.backwards) {
      drag(last_cell, first);
    } else {
      drag(first, last_cell);
    }
    expect_copied(c.copies);
    expect_looks(looks_of_span(first, last_cell), "the dragged cells should show selected");
  }
}

// The middle button types PRIMARY, not CLIPBOARD, as keys: a line end is one Enter, whether
// it comes as "\n" or "\r\n".
TEST_P(Clipboard, MiddleButtonTypesThePrimarySelection) {
  sign_up("Bob");
  offer("clipboard", "99,99\n");
  struct Case {
    const char* primary;
    const char* numbers;  // as the prompt row echoes them
    const char* sum;
  };
  const Case cases[] = {
      {"12,30\n", "12,30", "42"},
      {"100,23\r\n", "100,23", "123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.primary)));
    command("Add");
    const int prompt_row = wait_for_prompt(numbers_prompt);
    offer("primary", c.primary);
    click(Cell{40, 24}, 2);
    const std::string sum = std::string("<Pilo-Bot> The sum is =  ") + c.sum + " ";
    const int sum_row = prompt_row + 1;
    expect_screen([&](const ScreenText& s) { return s.rows[sum_row - 1].rfind(sum, 0) == 0; },
                  "\"" + sum + "\" below the prompt");
    EXPECT_EQ(last.row(prompt_row), numbers_prompt + c.numbers);
    // A second Enter would answer the command prompt with nothing and print another.
    wait_for_prompt(">  ");
    keyboard().type_text("Hi\n");
    expect_screen([&](const ScreenText& s) { return s.row(prompt_row + 3) == greeting; },
                  "the greeting right after the sum");
    EXPECT_EQ(last.row(prompt_row + 2), ">  Hi");
  }
}

// Shift+Insert types CLIPBOARD into the name prompt, faster than the 16-key buffer takes it:
// nothing is lost, and the 255-character limit of a line keeps the first 255 letters. The
// pasted line end comes after all the letters, so the password prompt shows once the whole
// paste is typed.
TEST_P(Clipboard, ShiftInsertTypesTheClipboardUpToTheLongestLine) {
  std::string letters;
  for (int i = 0; i < 300; ++i) {
    // The ones past the limit in capitals, so that any of them shows.
    letters += static_cast<char>((i < 255 ? 'a' : 'A') + i % 26);
  }
  const std::string name = letters.substr(0, 255);
  wait_for_prompt(username_prompt);
  offer("primary", "Decoy\n");
  offer("clipboard", letters + "\n");
  keyboard().tap_keysym(XK_Insert, {XK_Shift_L});
  password = "Hidden";
  const int row = wait_for_prompt(password_prompt);  // nothing typed after it
  // The prompt's 75 characters and the name fill the rows above.
  EXPECT_EQ(printed(last, 1, row - 1), username_prompt + name) << last.text();

  keyboard().type_text(password + "\n");
  expect_text("Initialization complete. Press Enter to Continue");
  keyboard().type_text("\n");
  command("Hi");
  // The name does not fit after the greeting's words and starts a row of its own.
  expect_screen(
      [&](const ScreenText& s) {
        return s.row(4) == "<Pilo-Bot> Why, Hello There," && printed(s, 5, 8) == name + "!";
      },
      "the greeting with the whole name");
}

// A key typed while a paste is still typing ends the paste, and is typed itself. The program
// reads a key about every 10 ms, so a long paste keeps typing for seconds after the full name
// shows (the prompt throws the letters past 255 away one by one).
TEST_P(Clipboard, KeyTypedDuringAPasteEndsItAndIsTyped) {
  const std::string letters(1000, 'p');
  wait_for_prompt(username_prompt);
  offer("clipboard", letters);
  keyboard().tap_keysym(XK_Insert, {XK_Shift_L});
  expect_screen(
      [&](const ScreenText& s) {
        return printed(s, 1, 5) == username_prompt + letters.substr(0, 255);
      },
      "the name filled by the paste");
  keyboard().type_text("\n");
  const int row = wait_for_prompt(password_prompt);
  // Were the paste still typing, its letters would come before this one.
  keyboard().type_text("x");
  expect_screen([&](const ScreenText& s) { return !s.row(row).ends_with(":"); },
                "the typed key in the password");
  EXPECT_EQ(last.row(row), std::string(password_prompt) + "*") << last.text();
}

// Text is typed in the console's code page: what it has stays, whatever it lacks is dropped
// on its own, and control characters other than line ends and tabs type nothing.
TEST_P(Clipboard, PasteDropsOnlyWhatTheCodePageLacks) {
  sign_up("Bob");
  const int row = wait_for_prompt(">  ");
  struct Case {
    const char* clipboard;  // UTF-8
    const char* types;
  };
  const Case cases[] = {
      {"Bo€b", "Bob"},
      {"Zoë Müller née Ångström", "Zoë Müller née Ångström"},
      {"a😀b", "ab"},
      {"x中y", "xy"},
      {"naïve ﬁx", "naïve x"},
      {"απΣ ½ £ ¥ ñ ¿", "απΣ ½ £ ¥ ñ ¿"},
      {"a\x07"
       "b\x1b"
       "c\x01"
       "d",
       "abcd"},  // Escape would clear the line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.clipboard)));
    offer("clipboard", c.clipboard);
    keyboard().tap_keysym(XK_Insert, {XK_Shift_L});
    const std::string expected = std::string(">  ") + c.types;
    const bool seen =
        wait_until([&] { return cp437_to_utf8(screen().row(row)) == expected; }, screen_timeout);
    EXPECT_TRUE(seen) << "row " << row << " shows \"" << cp437_to_utf8(last.row(row)) << "\"";
    for (size_t i = 0; i < characters_in(c.types); ++i)
      keyboard().tap_keysym(XK_BackSpace);
    ASSERT_TRUE(wait_until([&] { return screen().prompt_row(">  ") == row; }, screen_timeout))
        << last.text();
  }
}

// Alt+Enter's full-screen modes scale the picture into the screen; the mouse maps back
// through the same rectangle, so a drag over the greeting copies it in each of them. In the
// square-pixel modes the bars beside the picture hold no cells and select nothing.
TEST_P(Clipboard, FullScreenSelectsThroughTheViewAndNotInTheBars) {
  sign_up("Bob");
  command("Hi");
  expect_text(greeting);
  const int row = wait_for_prompt(">  ") - 1;
  const Cell first{1, row}, last_cell{static_cast<int>(greeting.size()), row};
  const Cell blank{60, 22};

  Display* display = session->display();
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  const View whole{0, 0, screen_width, screen_height};
  // The largest 8:5 rectangle, centred.
  View square = whole;
  if (screen_width * frame_height > screen_height * frame_width) {
    square.width = screen_height * frame_width / frame_height;
    square.x = (screen_width - square.width) / 2;
  } else {
    square.height = screen_width * frame_height / frame_width;
    square.y = (screen_height - square.height) / 2;
  }
  ASSERT_GT(square.y + square.x, 0) << "the screen has the picture's shape: no bars";

  struct Mode {
    const char* name;
    bool full_screen;
    View view;
    bool smooth;
  };
  const Mode modes[] = {
      {"stretched", true, whole, false},      {"stretched smooth", true, whole, true},
      {"square pixels", true, square, false}, {"square pixels smooth", true, square, true},
      {"windowed", false, View{}, false},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    keyboard().tap_keysym(XK_Return, {XK_Alt_L});
    const int window_width = mode.full_screen ? screen_width : frame_width;
    const int window_height = mode.full_screen ? screen_height : frame_height;
    ASSERT_TRUE(wait_until(
        [&] {
          const XSession::Geometry g = session->geometry(window);
          return g.width == window_width && g.height == window_height;
        },
        screen_timeout))
        << "the window does not take the mode's size";
    if (!mode.full_screen) session->place_on_screen(window);
    view = mode.view;

    // The mode is drawn once the picture stands in its rectangle with black around it, and
    // smoothing blends greys between the console's two colours or doesn't.
    std::string drawn;
    const bool ready = wait_until(
        [&] {
          const std::vector<uint32_t> shown = session->capture(window, window_width, window_height);
          if (shown.empty()) return false;
          bool blended = false, outside_black = true;
          for (int y = 0; y < window_height; ++y) {
            for (int x = 0; x < window_width; ++x) {
              const uint32_t pixel = shown[static_cast<size_t>(y) * window_width + x];
              const bool inside =
                  x >= view.x && x < view.x + view.width && y >= view.y && y < view.y + view.height;
              if (!inside) outside_black = outside_black && pixel == 0;
              if (inside) blended = blended || (pixel != 0 && pixel != grey);
            }
          }
          drawn = std::string(outside_black ? "" : "bars not black; ") +
                  (blended ? "blended greys" : "two colours");
          return outside_black && blended == mode.smooth &&
                 (mode.smooth || picture().text.row(1) == command_list_row_1);
        },
        screen_timeout, std::chrono::milliseconds(100));
    ASSERT_TRUE(ready) << "the mode is not drawn: " << drawn;

    offer_markers();
    if (view.x > 0 || view.y > 0) {
      // Across the bar above the picture, or the one on its left.
      const Point from = view.y > 0 ? Point{20, view.y / 3} : Point{view.x / 3, 20};
      const Point to = view.y > 0 ? Point{screen_width - 20, view.y * 2 / 3}
                                  : Point{view.x * 2 / 3, screen_height - 20};
      drag(from, to);
      if (!mode.smooth) {
        // Keys are taken in order with the mouse: once this one shows, the drag was seen.
        keyboard().type_text("x");
        EXPECT_TRUE(
            wait_until([&] { return picture().text.row(row + 1) == ">  x"; }, screen_timeout));
        EXPECT_EQ(picture().looks, no_highlight) << "a drag in the bar selected cells";
        EXPECT_EQ(selection("primary"), "(primary before)");
        EXPECT_EQ(selection("clipboard"), "(clipboard before)");
        keyboard().tap_keysym(XK_BackSpace);
        EXPECT_TRUE(wait_until([&] { return picture().text.row(row + 1) == ">"; }, screen_timeout));
      }
    }

    drag(first, last_cell);
    expect_copied(greeting);
    if (!mode.smooth) {
      expect_looks(looks_of_span(first, last_cell), "the greeting should show selected");
    }
    clear_highlight(blank);
  }
}

// ---- The history ----

// Morse scrolls its header off the page; Shift+PgUp brings it back on view, a drag over it
// copies it from the history. The selection is anchored to that text: when the view moves a
// row, the highlight moves with the header, and at the bottom it is off view and the copied
// text stays.
TEST_P(Clipboard, ADragOverAHistoryRowCopiesIt) {
  print_morse();
  ASSERT_FALSE(last.contains(morse_header)) << "the header did not scroll off:\n" << last.text();
  offer_markers();

  Picture up = scroll_back_to_the_morse_header();
  const int row = picture_row_starting(up, morse_header);
  ASSERT_GT(row, 1);
  const Cell first{1, row}, last_cell{static_cast<int>(morse_header.size()), row};
  drag(first, last_cell);
  expect_copied(morse_header);
  expect_looks(looks_of_span(first, last_cell), "the header should show selected");
  EXPECT_EQ(picture().text.row(row), morse_header) << "the selected cells lost their glyphs";

  // One row down: the header, and its highlight, stand a row higher.
  keyboard().tap_keysym(XK_Down, {XK_Control_L, XK_Shift_L});
  expect_looks(looks_of_span(Cell{1, row - 1}, Cell{last_cell.column, row - 1}),
               "the highlight should move with the header");
  EXPECT_EQ(picture().text.row(row - 1), morse_header);

  keyboard().tap_keysym(XK_End, {XK_Shift_L});
  expect_looks(no_highlight, "at the bottom the header is off view, and so is its highlight");
  EXPECT_EQ(selection("primary"), morse_header);

  // A triple-click takes a history row as it takes a page row.
  keyboard().tap_keysym(XK_Prior, {XK_Shift_L});
  ASSERT_TRUE(wait_until(
      [&] { return picture_row_starting(up = picture(), morse_a_row) == row + 1; }, screen_timeout))
      << up.text.text();
  click(Cell{3, row + 1}, 1, 3);
  expect_copied(morse_a_row);
  expect_looks(looks_of_span(Cell{1, row + 1}, Cell{columns, row + 1}),
               "the triple-clicked row should show selected");
}

// Dragging from the page's first row to above the picture's top scrolls the view up a row at a
// time while the pointer stays there, and the selection runs from the row at the top, in the
// pointer's column, down to the press. Released once the Morse header shows selected, it copies the
// rows from the top of the view down to the press, the header among them.
TEST_P(Clipboard, ADragPastTheTopEdgeScrollsIntoTheHistory) {
  print_morse();
  offer_markers();
  // Room above the window: the bare server's pointer cannot go above the screen's top.
  if (!session->has_window_manager()) {
    XMoveWindow(session->display(), window, 0, 100);
    XSync(session->display(), False);
    ASSERT_TRUE(wait_until([&] { return session->geometry(window).y == 100; }, screen_timeout));
  }
  const std::string pressed_row = screen().row(1);  // "D = -..", with the header 4 rows up
  const Cell press{10, 1};
  const XSession::Geometry g = session->geometry(window);
  ASSERT_GT(g.y, 10) << "no room above the window";
  const Point at = pixel_of(press);

  std::vector<std::string> arguments = move_to(at);
  const std::vector<std::string> above = {"mousedown", "1", "mousemove", std::to_string(g.x + at.x),
                                          std::to_string(g.y - 8)};
  arguments.insert(arguments.end(), above.begin(), above.end());
  xdotool(arguments);
  Picture p;
  const bool header_selected = wait_until(
      [&] {
        p = picture();
        const int r = picture_row_starting(p, morse_header);
        return r > 0 && p.looks.substr(static_cast<size_t>(r - 1) * (columns + 1), 3) == "###";
      },
      screen_timeout, std::chrono::milliseconds(50));
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(header_selected) << "the view did not scroll to the header, selected:\n"
                               << p.text.text() << p.looks;

  // Once the release stops the view: from the top row, in the pointer's column, down to the
  // press, which the view carried down with its text.
  int pressed_at = 0;
  const bool settled = wait_until(
      [&] {
        p = picture();
        pressed_at = picture_row_starting(p, pressed_row);
        return pressed_at > 1 &&
               p.looks == looks_of_span(Cell{press.column, 1}, Cell{press.column, pressed_at});
      },
      screen_timeout, std::chrono::milliseconds(50));
  ASSERT_TRUE(settled) << "the window shows:\n" << p.text.text() << p.looks;
  EXPECT_TRUE(p.text.row(1).ends_with("]")) << "the view is not in the history: " << p.text.row(1);

  // The Morse rows are short: each is a line of its own.
  std::string from_header;
  for (int r = picture_row_starting(p, morse_header); r < pressed_at; ++r)
    from_header += p.text.row(r) + "\n";
  std::string pressed_part = pressed_row.substr(0, press.column);
  from_header += pressed_part.erase(pressed_part.find_last_not_of(' ') + 1);
  std::optional<std::string> primary;
  EXPECT_TRUE(wait_until(
      [&] {
        primary = selection("primary");
        return primary && primary->ends_with("\n" + from_header);
      },
      screen_timeout, std::chrono::milliseconds(100)))
      << "PRIMARY: " << ::testing::PrintToString(primary) << "\nexpected to end with:\n"
      << from_header;
  EXPECT_EQ(selection("clipboard"), primary);
}

// A typed line that wrapped and was taken back leaves the rows as they were: in the history the
// Morse table's last row and the typed line below it stay two lines.
TEST_P(Clipboard, ATakenBackWrapLeavesTheHistorysLinesApart) {
  print_morse();
  const std::string typed(77, 'a');
  // The 78th letter wraps past column 80 and scrolls a row off; Backspace takes it back.
  keyboard().type_text(typed + "a");
  keyboard().tap_keysym(XK_BackSpace);
  keyboard().type_text("\n");
  command("Morse");
  expect_screen([](const ScreenText& s) { return s.contains("Z = --.."); }, "Morse again");
  wait_for_prompt(">  ");
  offer_markers();

  const std::string typed_row = ">  " + typed;
  Picture up;
  for (int page = 0; page < 4 && picture_row_starting(up, typed_row) < 2; ++page) {
    keyboard().tap_keysym(XK_Prior, {XK_Shift_L});
    wait_until([&] { return picture_row_starting(up = picture(), typed_row) > 1; }, screen_timeout);
  }
  const int row = picture_row_starting(up, typed_row);
  ASSERT_GT(row, 1) << "the typed line did not come on view:\n" << up.text.text();
  ASSERT_EQ(up.text.row(row - 1), "Z = --..") << up.text.text();
  drag(Cell{1, row - 1}, Cell{10, row});
  expect_copied("Z = --..\n" + typed_row.substr(0, 10));
}

// A paste types without moving the view: the wheel takes it three rows up meanwhile, the
// paste goes on typing, and what it types shows there (the line is on view).
TEST_P(Clipboard, APasteLeavesTheViewWhereTheWheelPutsIt) {
  sign_up("Bob");
  command("Clear");
  const int row = wait_for_prompt(">  ");
  offer("clipboard", std::string(1500, 'q'));
  keyboard().tap_keysym(XK_Insert, {XK_Shift_L});
  const auto letters = [](const ScreenText& s) {
    const std::string text = s.text();
    return std::count(text.begin(), text.end(), 'q');
  };
  expect_screen([&](const ScreenText& s) { return letters(s) > 0; }, "the paste typing");
  const auto typed_before = letters(last);
  const XSession::Geometry g = session->geometry(window);
  session->move_pointer(g.x + g.width / 2, g.y + g.height / 2);
  session->wheel(4);
  // Two pictures three rows up with more letters each time: the view stays there as the
  // paste types, not only until its next key.
  Picture p;
  std::vector<long> counts_seen{static_cast<long>(typed_before)};
  const bool seen = wait_until(
      [&] {
        p = picture();
        const bool three_up = p.text.row(1).ends_with("]") &&
                              p.text.row(1).find("[3/") != std::string::npos &&
                              p.text.row(row + 3).starts_with(">  q");
        if (three_up && letters(p.text) > counts_seen.back())
          counts_seen.push_back(letters(p.text));
        return counts_seen.size() >= 3;
      },
      screen_timeout, std::chrono::milliseconds(20));
  EXPECT_TRUE(seen) << "the view three rows up while the paste typed on; the window shows:\n"
                    << p.text.text();
  keyboard().type_text("\n");  // ends the paste
  wait_for_prompt(">  ");
}

// Another client takes the keyboard for a moment (XGrabKeyboard), as a window manager's
// switcher, a global shortcut or a screen reader's own keys do, while the sign-up is typed: the
// window keeps its focus. A dead key typed before the grab composes with the key after it. A
// password pasted with Shift+Insert waits for Shift, which goes up during the grab; the keymap
// at the grab's end says so, and the paste types.
TEST_P(Clipboard, AnotherClientsKeyboardGrabStopsNeitherADeadKeyNorAPaste) {
  ASSERT_TRUE(session->set_layout("us -variant intl"));
  std::unique_ptr<Display, int (*)(Display*)> grabber(XOpenDisplay(session->display_name().c_str()),
                                                      XCloseDisplay);
  ASSERT_NE(grabber, nullptr);
  const auto grab_and_then = [&](const std::function<void()>& during) {
    ASSERT_EQ(XGrabKeyboard(grabber.get(), DefaultRootWindow(grabber.get()), False, GrabModeAsync,
                            GrabModeAsync, CurrentTime),
              GrabSuccess);
    during();
    XUngrabKeyboard(grabber.get(), CurrentTime);
    XSync(grabber.get(), False);
  };

  const int name_row = wait_for_prompt(username_prompt);
  ASSERT_TRUE(session->type_keysyms({XK_J, XK_o, XK_s, XK_dead_acute}));
  ASSERT_NO_FATAL_FAILURE(grab_and_then([] {}));
  ASSERT_TRUE(session->type_keysyms({XK_e}));
  expect_screen(
      [&](const ScreenText& s) {
        return cp437_to_utf8(s.row(name_row)) == std::string(username_prompt) + "José";
      },
      "the name with its composed letter");
  keyboard().type_text("\n");

  password = "Hidden";
  offer("clipboard", "den");
  const int password_row = wait_for_prompt(password_prompt);
  keyboard().type_text("Hid");
  session->press_keysym(XK_Shift_L, true);
  session->tap_keysym(XK_Insert);
  ASSERT_NO_FATAL_FAILURE(grab_and_then([&] { session->press_keysym(XK_Shift_L, false); }));
  expect_screen(
      [&](const ScreenText& s) {
        return s.row(password_row) == std::string(password_prompt) + "******";
      },
      "the whole password masked");
  keyboard().type_text("\n");
  expect_text("Initialization complete. Press Enter to Continue");
  keyboard().type_text("\n");
  command("Hi");
  expect_text("<Pilo-Bot> Why, Hello There, Jos\x82!");
}

INSTANTIATE_TEST_SUITE_P(Servers, Clipboard, ::testing::Values(false, true), server_name);

// At --scale 2 the picture is 1280 x 800 and every cell 16 x 32 window pixels: the mouse must
// find the cells at their place there. On a 2560 x 1600 screen, where a window manager's
// frame fits beside it.
class ScaledClipboard : public Clipboard {
 protected:
  void SetUp() override {
    scale = 2;
    view = View{0, 0, frame_width * scale, frame_height * scale};
    session = std::make_unique<XSession>(
        GetParam() ? WindowManagerKind::openbox : WindowManagerKind::none, "2560x1600x24");
    launch(std::make_unique<ProgramProcess>(program_under_test(), *session,
                                            std::vector<std::string>{"--scale", "2"}));
    const XSession::Geometry g = session->geometry(window);
    ASSERT_EQ(g.width, view.width);
    ASSERT_EQ(g.height, view.height);
  }
};

TEST_P(ScaledClipboard, ADragCopiesTheGreeting) {
  sign_up("Bob");
  command("Hi");
  expect_text(greeting);
  const int row = row_starting(greeting);
  const Cell first{1, row}, last_cell{static_cast<int>(greeting.size()), row};
  offer_markers();
  drag(first, last_cell);
  expect_copied(greeting);
  expect_looks(looks_of_span(first, last_cell), "the greeting should show selected");
  screen();  // the highlight, too, is made of whole blocks
}

TEST_P(ScaledClipboard, ATripleClickCopiesAHistoryRow) {
  print_morse();
  const int row = picture_row_starting(scroll_back_to_the_morse_header(), morse_header);
  ASSERT_GT(row, 1);
  offer_markers();
  click(Cell{3, row + 1}, 1, 3);
  expect_copied(morse_a_row);
  expect_looks(looks_of_span(Cell{1, row + 1}, Cell{columns, row + 1}),
               "the triple-clicked row should show selected");
}

// A notch up shows three rows more of the history, a notch down the bottom again.
TEST_P(ScaledClipboard, TheWheelScrollsTheHistory) {
  print_morse();
  const ScreenText bottom = screen();
  const XSession::Geometry g = session->geometry(window);
  session->move_pointer(g.x + g.width * 3 / 4, g.y + g.height * 3 / 4);
  session->wheel(4);
  expect_screen(
      [&](const ScreenText& s) {
        return s.row(4) == bottom.row(1) && s.row(25) == bottom.row(22) &&
               s.row(1) != bottom.row(1);
      },
      "the view three rows up");
  session->wheel(5);
  expect_screen([&](const ScreenText& s) { return s.text() == bottom.text(); }, "the bottom");
}

INSTANTIATE_TEST_SUITE_P(Servers, ScaledClipboard, ::testing::Values(false, true), server_name);

}  // namespace
