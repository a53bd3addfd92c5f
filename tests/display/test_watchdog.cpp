#include "tests/display/test_watchdog.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

// Defined by the sanitizer runtimes, which print a symbolised stack; absent otherwise.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

pthread_t test_thread;
std::atomic<bool> stack_printed{false};

// Runs in the test's thread. ThreadSanitizer reports the symbolising printer's reads of
// /proc as unsafe in a handler, so under it the stack comes as bare addresses
// (binary(+offset), for addr2line).
void print_stack(int) {
  const int saved_errno = errno;
#if defined(__SANITIZE_THREAD__)
  const bool symbolised = false;
#else
  const bool symbolised = __sanitizer_print_stack_trace != nullptr;
#endif
  if (symbolised) {
    __sanitizer_print_stack_trace();
  } else {
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDOUT_FILENO);
  }
  stack_printed.store(true);
  errno = saved_errno;
}

std::string first_line(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string command_line(const std::filesystem::path& process) {
  std::ifstream file(process / "cmdline");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

struct ProcessStat {
  char state = '?';
  pid_t parent = 0;
};

ProcessStat stat_of(const std::filesystem::path& process) {
  // pid (comm) state ppid ...; comm may hold spaces and parentheses.
  const std::string stat = first_line(process / "stat");
  ProcessStat result;
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return result;
  std::istringstream rest(stat.substr(name_end + 1));
  rest >> result.state >> result.parent;
  return result;
}

// Each thread of this process: its name, state and wait channel.
std::string own_threads() {
  std::string text;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    text += "  thread " + task.path().filename().string() + " (" +
            first_line(task.path() / "comm") + ") " + stat_of(task.path()).state + ", in " +
            first_line(task.path() / "wchan") + "\n";
  }
  return text;
}

std::vector<pid_t> descendants() {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    parent_of[std::stoi(name)] = stat_of(entry.path()).parent;
  }
  std::vector<pid_t> found = {getpid()};
  for (size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parent_of)
      if (parent == found[i]) found.push_back(pid);
  }
  found.erase(found.begin());
  return found;
}

// Each process that descends from this one: pid, state, wait channel and command line.
std::string descendant_processes() {
  std::string text;
  for (const pid_t pid : descendants()) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    text += "  " + std::to_string(pid) + " " + stat_of(process).state + ", in " +
            first_line(process / "wchan") + ": " + command_line(process) + "\n";
  }
  return text;
}

}  // namespace

TestWatchdog::TestWatchdog(std::chrono::seconds runner_timeout)
    : limit_(runner_timeout - std::chrono::seconds(30)) {
  test_thread = pthread_self();
  // The first backtrace loads the unwinder, which allocates: not in the handler.
  void* frame = nullptr;
  backtrace(&frame, 1);
  struct sigaction action = {};
  action.sa_handler = print_stack;
  sigaction(SIGUSR2, &action, nullptr);
  thread_ = std::thread([this] { watch(); });
}

TestWatchdog::~TestWatchdog() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TestWatchdog::OnTestStart(const ::testing::TestInfo& test) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    test_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_ = std::chrono::steady_clock::now() + limit_;
  }
  changed_.notify_all();
}

void TestWatchdog::OnTestEnd(const ::testing::TestInfo&) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    test_.clear();
  }
  changed_.notify_all();
}

void TestWatchdog::watch() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (quit_) return;
    if (test_.empty()) {
      changed_.wait(guard);
      continue;
    }
    const auto deadline = deadline_;
    if (changed_.wait_until(guard, deadline) != std::cv_status::timeout) continue;
    if (quit_ || test_.empty() || deadline_ != deadline) continue;
    break;
  }
  std::printf("\n%s has run for %lld s; the test's thread stands in:\n", test_.c_str(),
              static_cast<long long>(limit_.count()));
  std::fflush(stdout);
  pthread_kill(test_thread, SIGUSR2);
  for (int i = 0; i < 200 && !stack_printed.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("this process's threads:\n%sthe processes it started:\n%s", own_threads().c_str(),
              descendant_processes().c_str());
  std::fflush(stdout);
  // Nothing they hold may outlive the binary: the runner would wait on its output.
  for (const pid_t pid : descendants())
    kill(pid, SIGKILL);
  _exit(1);
}
