// --help and --version: what every installed command answers without opening a window; and
// the program's own settings, --history ROWS and --scale N.
//
// main() asks before anything else; no display is needed. Every other argument goes on to
// the window library as before, which takes its own options (-display, -geometry…) and
// leaves the rest unread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

enum class InformationOption { none, help, version };

// The first of --help and --version among the arguments after the program's name. The value
// of a window-library option that takes one ("-display --help") is not an option.
InformationOption information_option(int argc, const char* const* argv);

// "pilo-bot <version>", the version the build was made as.
std::string version_line();
// The usage: the commands, the keys and the options, the window library's included.
std::string help_text();

// Prints what the arguments ask for on `out` and gives the exit code: 0, or 1 with one line
// on stderr when it cannot be written. Nothing when they ask for neither.
std::optional<int> answer_information_option(int argc, const char* const* argv, std::FILE* out);

// The rows of --history ROWS or --history=ROWS (the last one given counts), or the default
// when it is not given; `error` is the one line to print on stderr, before exit code 2,
// when a value is not a whole number from 0 to the most a history holds.
struct HistoryOption {
  int32_t rows = 0;
  std::string error;
};
HistoryOption history_option(int argc, const char* const* argv);

// The scale of --scale N or --scale=N (the last one given counts), none when it is not given;
// `error` is the one line to print on stderr, before exit code 2, when a value is not a whole
// number from 1 to 8.
struct ScaleOption {
  std::optional<int32_t> scale;
  std::string error;
};
ScaleOption scale_option(int argc, const char* const* argv);
