#include "startup/options.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "desktop/scrollback/history.h"

namespace {

constexpr std::string_view history_flag = "--history";

// The window library's options that take the next argument as their value, and ours.
bool takes_value(std::string_view argument) {
  return argument == "-display" || argument == "-geometry" || argument == history_flag;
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
  -display DISPLAY         open the window on this X display, not $DISPLAY
  -geometry +X+Y           place the window there (its size stays 640 x 400)
  -iconic                  start with the window minimised
  -sync                    make the X connection synchronous, for debugging
Other arguments are ignored.

Exit status: 0 at every normal end; 1 when no window can be opened or the
display goes away.
)";
}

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
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                       std::fflush(out) == 0 && !std::ferror(out);
  if (written) return 0;
  std::fprintf(stderr, "pilo-bot: cannot write the answer: %s\n",
               errno != 0 ? std::strerror(errno) : "write error");
  return 1;
}

HistoryOption history_option(int argc, const char* const* argv) {
  HistoryOption option{default_history_rows, {}};
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::string value;
    if (argument == history_flag) {
      if (i + 1 >= argc) {
        option.error = "pilo-bot: --history needs a number of rows, from 0 to " +
                       std::to_string(max_history_rows);
        return option;
      }
      value = argv[++i];
    } else if (argument.starts_with(std::string(history_flag) + "=")) {
      value = argument.substr(history_flag.size() + 1);
    } else {
      if (takes_value(argument)) ++i;
      continue;
    }
    const std::optional<int32_t> rows = parse_history_rows(value);
    if (!rows) {
      option.error = "pilo-bot: --history takes a whole number of rows from 0 to " +
                     std::to_string(max_history_rows) + ", not '" + value + "'";
      return option;
    }
    option.rows = *rows;
  }
  return option;
}
