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
#include <optional>
#include <string>
#include <vector>

#include "tests/display/helper_process.h"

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

// Each thread of this process: its name, state and wait channel.
std::string own_threads() {
  std::string text;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::optional<ProcessEntry> thread = process_entry(task.path());
    if (!thread) continue;
    text += "  thread " + std::to_string(thread->pid) + " (" + thread->name + ") " + thread->state +
            ", in " + first_line(task.path() / "wchan") + "\n";
  }
  return text;
}

std::vector<pid_t> descendants() {
  const std::vector<ProcessEntry> processes = listed_processes();
  std::vector<pid_t> found = {getpid()};
  for (size_t i = 0; i < found.size(); ++i) {
    for (const ProcessEntry& process : processes)
      if (process.parent == found[i]) found.push_back(process.pid);
  }
  found.erase(found.begin());
  return found;
}

// Each of those processes: pid, state, wait channel and command line.
std::string describe(const std::vector<pid_t>& processes) {
  std::string text;
  for (const pid_t pid : processes) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    const std::optional<ProcessEntry> process = process_entry(folder);
    if (!process) continue;
    text += "  " + std::to_string(pid) + " " + process->state + ", in " +
            first_line(folder / "wchan") + ": " + command_line(folder) + "\n";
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
  const std::vector<pid_t> started = descendants();
  std::printf("this process's threads:\n%sthe processes it started:\n%s", own_threads().c_str(),
              describe(started).c_str());
  std::fflush(stdout);
  // Nothing they hold may outlive the binary: the runner would wait on its output.
  for (const pid_t pid : started)
    kill(pid, SIGKILL);
  _exit(1);
}
