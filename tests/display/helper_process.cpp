/*
 * Starts, watches and ends child processes through Linux's prctl, wait calls and /proc. A child
 * calls prepare_helper_child before exec; its parent can then ask how_child_ended, which leaves
 * the exit status in place, and finish with stop_helper, which collects it through reap_within.
 * The /proc readers build on one another: process_entry parses one stat file, listed_processes
 * collects those entries, and running_group_members filters them.
 */
#include "tests/display/helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

void prepare_helper_child() {
  // The setting survives exec, so it still applies to the program the child becomes.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
}

bool reap_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    // A result of 0 means the child still runs; an error such as ECHILD means nothing is left to
    // wait for, while EINTR only leads to another try.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void stop_helper(pid_t& pid, std::chrono::milliseconds timeout) {
  // The guard matters because kill with 0 or -1 signals a whole group or nearly every process, not
  // one child.
  if (pid > 0) {
    kill(pid, SIGTERM);
    // A helper that hangs on its way out (a server in its driver's exit) must not hold the
    // test past its time; what it left undone no longer matters.
    if (!reap_within(pid, timeout)) {
      std::fprintf(stderr, "helper %d did not end within %lld ms of SIGTERM; killed\n",
                   static_cast<int>(pid), static_cast<long long>(timeout.count()));
      kill(pid, SIGKILL);
      // Even a killed child stays a zombie until it is waited for.
      reap_within(pid, helper_stop_timeout);
    }
  }
  pid = -1;
}

std::string how_child_ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT keeps the child waitable for a later reap_within. While it runs, WNOHANG makes waitid
  // succeed with si_pid still 0.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return "gone (" + std::string(std::strerror(errno)) + ")";
  if (info.si_pid == 0) return {};
  if (info.si_code == CLD_EXITED) return "exited with code " + std::to_string(info.si_status);
  return "killed by signal " + std::to_string(info.si_status) + " (" + strsignal(info.si_status) +
         ")" + (info.si_code == CLD_DUMPED ? ", core dumped" : "");
}

std::optional<ProcessEntry> process_entry(const std::filesystem::path& folder) {
  std::ifstream file(folder / "stat");
  std::string stat;
  if (!std::getline(file, stat)) return std::nullopt;
  // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
  const size_t name_start = stat.find('('), name_end = stat.rfind(')');
  // Taking the first '(' and the last ')' keeps odd names whole: "12 (a) b) S 1 12" gives the name
  // "a) b", then state S, parent 1 and group 12.
  if (name_start == std::string::npos || name_end == std::string::npos) return std::nullopt;
  ProcessEntry entry;
  entry.pid = static_cast<pid_t>(std::stol(stat.substr(0, name_start)));
  entry.name = stat.substr(name_start + 1, name_end - name_start - 1);
  std::istringstream rest(stat.substr(name_end + 1));
  rest >> entry.state >> entry.parent >> entry.group;
  return entry;
}

std::vector<ProcessEntry> listed_processes() {
  std::vector<ProcessEntry> processes;
  for (const auto& folder : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = folder.path().filename();
    // /proc also holds entries that are not processes, such as "self" and "meminfo".
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; it is then left out.
    if (const std::optional<ProcessEntry> entry = process_entry(folder.path()))
      processes.push_back(*entry);
  }
  return processes;
}

std::string running_group_members(pid_t group_id) {
  std::string members;
  for (const ProcessEntry& process : listed_processes()) {
    if (process.group == group_id && process.state != 'Z')
      members += std::to_string(process.pid) + " (" + process.name + ") " + process.state + "\n";
  }
  return members;
}
