// The helper programs the window tests run beside them (Xvfb, openbox): children that go
// when the test process goes, however it ends, and write nothing into its output.
#pragma once

#include <sys/types.h>

#include <string>

// In the child, between fork and exec: ends with the parent and sends its standard streams
// to /dev/null (Xvfb reports missing fonts and the keymap compiler's warnings there).
void prepare_helper_child();

// Asks the helper to end, reaps it and forgets it (pid becomes -1). Does nothing for -1.
void stop_helper(pid_t& pid);

// The processes of a process group that still run, one "pid (name) state" line each; a
// zombie that its new parent has not reaped yet runs nothing.
std::string running_group_members(pid_t group_id);
