// Process entry of the whole program.
//
// start_runtime, in order: SIGCHLD's default action back, so that boxes can be answered; one
// display for every connection; global tables; the working directory set to the executable's
// folder; the command-line text; the clock alignment; the lock and modifier keys entered as
// key-down events; the first 80 x 25 text screen; the history of `history_rows` rows that
// scroll off it (0: none); the program, timer and main-loop threads; then the window and its
// event loop, which keep the main thread for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct rt_string;

// `asked_scale`: --scale, none when not given (the window takes the desktop's).
int start_runtime(int argc, char** argv, int32_t history_rows, std::optional<int32_t> asked_scale);

// Step 1: flags, conventional memory, strings, console and keyboard back to their start.
void reset_runtime_tables();

// Step 2: the folder part of an executable's path: cut at the last '\' or '/' (removing
// it), or just after the last ':' (keeping it). Empty when there is none of them.
std::string executable_folder(const std::string& path);

// Step 2: changes the working directory to the executable's folder.
void enter_executable_folder();

// Step 3: the arguments after the program name joined with one space each.
std::string join_arguments(int argc, char** argv);

// What start-up recorded, for the runtime services that look at it.
struct StartupRecord {
  std::string start_directory;             // working directory at launch
  std::string current_directory;           // after moving to the executable's folder
  rt_string* command_line_text = nullptr;  // permanent; only chaining would read it
};

StartupRecord& startup_record();

// Step 6: the first screen, an 80 x 25 text page.
void create_first_screen();
