// --help and --version: what every installed command answers without opening a window.
//
// main() asks before anything else; no display is needed. Every other argument goes on to
// the window library as before, which takes its own options (-display, -geometry…) and
// leaves the rest unread.
#pragma once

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
