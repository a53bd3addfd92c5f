// The helper programs the window tests run beside them (Xvfb, openbox): children that go
// when the test process goes, however it ends, and write nothing into its output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// In the child, between fork and exec: ends with the parent and sends its standard streams
// to /dev/null (openbox's and i3's chatter goes there; Xvfb's stderr goes on to a file, for a
// failed test's report).
void prepare_helper_child();

// Reaps the child once it has ended; false if it still runs when the time is up. True also
// when there is nothing left to reap.
bool reap_within(pid_t pid, std::chrono::milliseconds timeout);

inline constexpr std::chrono::seconds helper_stop_timeout{10};

// Asks the helper to end, reaps it and forgets it (pid becomes -1); one that is still there
// after the timeout is killed. Does nothing for -1.
void stop_helper(pid_t& pid, std::chrono::milliseconds timeout = helper_stop_timeout);

// How a child of this process ended ("exited with code N", "killed by signal N (...)"), left
// unreaped for whoever stops it; empty while it runs.
std::string how_child_ended(pid_t pid);

// A process (or a thread, read from /proc/PID/task/TID) as its stat file tells it.
struct ProcessEntry {
  pid_t pid = 0;
  std::string name;  // the command's name, as the kernel keeps it
  char state = '?';  // R, S, D, Z, T...
  pid_t parent = 0;
  pid_t group = 0;
};

// The entry of /proc's folder for one process or thread; nullopt once it is gone.
std::optional<ProcessEntry> process_entry(const std::filesystem::path& folder);

// Every process /proc lists at this moment, zombies included.
std::vector<ProcessEntry> listed_processes();

// The processes of a process group that still run, one "pid (name) state" line each; a
// zombie that its new parent has not reaped yet runs nothing.
std::string running_group_members(pid_t group_id);
