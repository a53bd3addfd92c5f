// The helper programs the window tests run beside them (Xvfb, openbox): children that go
// when the test process goes, however it ends, and write nothing into its output.
#pragma once

#include <sys/types.h>

#include <string>

// In the child, between fork and exec: ends with the parent and sends its standard streams
// to /dev/null (openbox's and i3's chatter goes there; Xvfb's stderr goes on to a file, for a
// failed test's report).
void prepare_helper_child();

// Asks the helper to end, reaps it and forgets it (pid becomes -1). Does nothing for -1.
void stop_helper(pid_t& pid);

// How a child of this process ended ("exited with code N", "killed by signal N (...)"), left
// unreaped for whoever stops it; empty while it runs.
std::string how_child_ended(pid_t pid);

// The processes of a process group that still run, one "pid (name) state" line each; a
// zombie that its new parent has not reaped yet runs nothing.
std::string running_group_members(pid_t group_id);
