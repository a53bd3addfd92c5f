/*
 * Scans the command line without changing it, in two independent ways. One looks for a request for
 * help or the version and prints the answer; the other gathers the values given to one of the
 * program's own flags and turns them into a setting or an error line. Both scans step over the
 * argument that belongs to a value-taking option, so a value is not mistaken for an option.
 * Nothing is kept between calls, so the functions can be called in any order.
 */
#include "startup/options.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <vector>

#include "desktop/scrollback/history.h"
#include "display/window_scale.h"

namespace {

constexpr std::string_view history_flag = "--history";
constexpr std::string_view scale_flag = "--scale";

// The window library's options that take the next argument as their value, and ours.
bool takes_value(std::string_view argument) {
  // Only the exact two-argument spelling matches: "--scale=2" carries its value with it, so the
  // argument after it must not be skipped. An option missing from this list would have its value
  // read as an option.
  return argument == "-display" || argument == "-geometry" || argument == history_flag ||
         argument == scale_flag;
}

// Each value given to `flag`, as "--flag VALUE" or "--flag=VALUE", in order; a flag that ends
// the arguments gives a value that is missing.
struct FlagValue {
  std::string value;
  // Tells a flag with nothing after it from an empty value, as "--history=" gives.
  bool missing = false;
};
// For "--history 5 --scale 2 --history=7" and the flag "--history" this gives "5" and "7": the "2"
// is stepped over as the value of the other flag.
std::vector<FlagValue> values_of(std::string_view flag, int argc, const char* const* argv) {
  std::vector<FlagValue> values;
  const std::string with_equals = std::string(flag) + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == flag) {
      if (i + 1 >= argc) {
        values.push_back({{}, true});
        break;
      }
      // The next argument is taken whatever it looks like: "--history --scale 2" gives the value
      // "--scale", and the "2" is then passed over as an unknown argument.
      values.push_back({argv[++i], false});
    } else if (argument.starts_with(with_equals)) {
      values.push_back({std::string(argument.substr(with_equals.size())), false});
    } else if (takes_value(argument)) {
      // Skips the value of another option, so that in "-display --history" the second word does
      // not count as the flag.
      ++i;
    }
  }
  return values;
}

}  // namespace

InformationOption information_option(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") return InformationOption::help;
    if (argument == "--version") return InformationOption::version;
    if (takes_value(argument)) ++i;
  }
  return InformationOption::none;
}

std::string version_line() {
  return std::string("pilo-bot ") + PILO_BOT_VERSION;
}

// The limits and defaults are typed into this text, while the error messages below build theirs
// from the constants; a changed constant has to be changed here by hand.
std::string help_text() {
  return R"(Usage: pilo-bot [OPTION]...
A small conversational bot in an 80 x 25 PC text console, in a window.
It asks for a user name and a password, then reads one command per line.

Commands (case-sensitive):
  Hi, Hello                greet you by name
  Help                     explain every command
  Add, Subtract, Multiply  ask for two numbers, such as 2,3, and show the result
  Divide                   ask for two numbers, then D (decimal) or ND (whole)
  Clear                    clear the screen
  Alph, Morse              print the alphabet, the Morse code table
  Update Log               show what the last update added
  Ter                      answer TerON or TerOFF: a closing message or none
  Terminate                end the conversation; the next key closes the window

Keys:
  Enter, Backspace         finish the line, take back the last character
  Alt+Enter                step through the full-screen modes, then back
  Pause                    pause until the next key
  Shift+Insert             type the clipboard's text
  Shift+PgUp, Shift+PgDn   scroll back through what left the screen, a page
  Ctrl+Shift+Up/Down       the same, a row (the wheel: 3 rows a notch)
  Shift+Home, Shift+End    the oldest row kept, the bottom; any other key
                           goes back to the bottom and is typed

Mouse:
  drag, double-, triple-click  select cells, a word, a row: copies the text
  middle button                type the selected text (the primary selection)
  Alt+F4, Ctrl+Break       end the program, as closing the window does

Options:
  --help                   show this help and exit
  --version                show the version and exit
  --history ROWS           keep ROWS rows that scroll off (default 2000, at
                           most 100000); 0 turns scrolling back off and
                           leaves the keys above to the program
  --scale N                draw each pixel of the console as an N x N block,
                           N from 1 to 8: the window is 640 x 400 times N.
                           Without it, the desktop's scale: GDK_SCALE, else
                           Xft.dpi / 96 rounded, else 1. A scale whose window
                           does not fit the screen's work area is lowered
  -display DISPLAY         open the window on this X display, not $DISPLAY
  -geometry +X+Y           place the window there (its size stays 640 x 400
                           times the scale)
  -iconic                  start with the window minimised
  -sync                    make the X connection synchronous, for debugging
Other arguments are ignored.

Exit status: 0 at every normal end; 1 when no window can be opened or the
display goes away.
)";
}

// An empty result tells the caller to go on starting; a number is the exit code.
std::optional<int> answer_information_option(int argc, const char* const* argv, std::FILE* out) {
  std::string text;
  switch (information_option(argc, argv)) {
    case InformationOption::none:
      return std::nullopt;
    case InformationOption::help:
      text = help_text();
      break;
    case InformationOption::version:
      text = version_line() + "\n";
      break;
  }
  // Cleared so that a failure which sets no errno is reported as "write error" and not with the
  // reason of some earlier call.
  errno = 0;
  // fwrite may only fill the stream's buffer, so a full disk can first show at the flush. ferror
  // also catches an error left on the stream by earlier output.
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                       std::fflush(out) == 0 && !std::ferror(out);
  if (written) return 0;
  std::fprintf(stderr, "pilo-bot: cannot write the answer: %s\n",
               errno != 0 ? std::strerror(errno) : "write error");
  return 1;
}

// Values are checked in order and the first bad one ends the scan, so "--history=x --history=5" is
// an error although the last value is good. On an error, rows holds the last good value before it,
// or the default.
HistoryOption history_option(int argc, const char* const* argv) {
  HistoryOption option{default_history_rows, {}};
  for (const FlagValue& given : values_of(history_flag, argc, argv)) {
    if (given.missing) {
      option.error = "pilo-bot: --history needs a number of rows, from 0 to " +
                     std::to_string(max_history_rows);
      return option;
    }
    const std::optional<int32_t> rows = parse_history_rows(given.value);
    if (!rows) {
      option.error = "pilo-bot: --history takes a whole number of rows from 0 to " +
                     std::to_string(max_history_rows) + ", not '" + given.value + "'";
      return option;
    }
    option.rows = *rows;
  }
  return option;
}

ScaleOption scale_option(int argc, const char* const* argv) {
  ScaleOption option;
  for (const FlagValue& given : values_of(scale_flag, argc, argv)) {
    // A missing value takes the same path as an unreadable one; only the "not '...'" ending of the
    // message is left out, as there is no text to quote.
    const std::optional<int32_t> scale =
        given.missing ? std::nullopt : parse_window_scale(given.value);
    if (!scale) {
      option.error = "pilo-bot: --scale takes a whole number from 1 to " +
                     std::to_string(max_window_scale) +
                     (given.missing ? std::string() : ", not '" + given.value + "'");
      return option;
    }
    option.scale = *scale;
  }
  return option;
}
