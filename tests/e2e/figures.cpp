// Figures of the running program beside xterm, measured as a person would see them, each in
// a private Xvfb of the same size, one after the other:
//
//   figures <program> [presses] [xterm] [--desktops LIST] [--reference PROGRAM]
//
// LIST names the desktops to measure on, one after the other, comma-separated: bare (no
// window manager, the default), openbox, xfwm4, mutter, i3 (which floats the fixed-size
// window) and i3-tiled (the program's window put into a tile, which holds it larger). A
// reference program (an earlier build) is measured beside the program on each desktop.
//
// For each: CPU of the process over 10 s of idling (at the prompt; xterm at a `cat` waiting
// for input) with the share of each thread, the X server's CPU over the same 10 s, resident
// memory, pictures put into the window per second at idle (X Damage reports), and the time
// from a key press to the changed pixels (p50, p90, p99), over `presses` presses made at
// random moments and as many made right after the last change showed. Beside them, the CPU
// of a process that keeps the program's polls and does nothing else: the floor under its
// idle figure. Run by tools/measure_figures.sh; not a test.
// Before Xlib: the session header brings GoogleTest in, which Xlib's macros would break.
#include "tests/e2e/x_session.h"

#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/display/helper_process.h"
#include "tests/e2e/screen_reader.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto idle_window = std::chrono::seconds(10);

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// utime + stime of a /proc stat line, in clock ticks; the fields after the command name
// (which ends with ')') start with the state, so they are the 12th and 13th of those.
long long stat_ticks(const std::string& stat) {
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12 || i == 13) ticks += std::stoll(field);
  }
  return ticks;
}

// The parent pid, the 2nd field after the command name.
pid_t stat_parent(const std::string& stat) {
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

std::vector<std::string> directory_entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

// CPU time of one thread in nanoseconds. The scheduler's own count (schedstat) is exact; the
// clock ticks of stat are 10 ms apart, as coarse as the 0.3 % a polling thread takes over
// 10 s, and are the fall-back where the kernel keeps no schedstat.
long long thread_cpu_ns(const std::string& task_path) {
  std::istringstream schedstat(read_file(task_path + "/schedstat"));
  long long ns = 0;
  if (schedstat >> ns) return ns;
  return stat_ticks(read_file(task_path + "/stat")) * 1'000'000'000LL / sysconf(_SC_CLK_TCK);
}

// CPU time of every thread of a process, by thread id, with the thread's name.
struct ThreadTime {
  std::string name;
  long long cpu_ns = 0;
};
using ThreadTimes = std::map<std::string, ThreadTime>;

ThreadTimes thread_times(pid_t pid) {
  ThreadTimes threads;
  const std::string task = "/proc/" + std::to_string(pid) + "/task/";
  for (const std::string& tid : directory_entries(task)) {
    std::string name = read_file(task + tid + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    threads[tid] = {name, thread_cpu_ns(task + tid)};
  }
  return threads;
}

// The threads alive now; at idle none come or go.
long long process_cpu_ns(pid_t pid) {
  long long ns = 0;
  for (const auto& [tid, thread] : thread_times(pid))
    ns += thread.cpu_ns;
  return ns;
}

// XvfbServer starts its server as a child of this process; there is one at a time.
pid_t x_server_pid() {
  for (const std::string& entry : directory_entries("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file("/proc/" + entry + "/stat");
    if (stat.find("(Xvfb)") != std::string::npos && stat_parent(stat) == getpid()) {
      return static_cast<pid_t>(std::stol(entry));
    }
  }
  return -1;
}

double resident_mb(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Resident memory by mapping: file mappings by file name, [heap], and each anonymous mapping
// on its own (thread stacks, the renderer's buffers and the runtime's big blocks are each one).
struct Mapping {
  std::string name;
  long long size_kb = 0;
  long long rss_kb = 0;
  int count = 0;
};

std::vector<Mapping> resident_by_mapping(pid_t pid) {
  std::istringstream smaps(read_file("/proc/" + std::to_string(pid) + "/smaps"));
  std::map<std::string, Mapping> files;
  std::vector<Mapping> anonymous;
  Mapping* current = nullptr;
  std::string line;
  while (std::getline(smaps, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string perms, offset, device, inode, path;
      words >> perms >> offset >> device >> inode;
      std::getline(words, path);
      path.erase(0, path.find_first_not_of(' '));
      if (path.empty()) {
        anonymous.push_back({"anonymous " + perms, 0, 0, 1});
        current = &anonymous.back();
      } else {
        const std::string name = path.substr(path.rfind('/') + 1);
        current = &files[name];
        current->name = name;
        ++current->count;
      }
    } else if (current != nullptr && (first == "Size:" || first == "Rss:")) {
      long long kb = 0;
      words >> kb;
      (first == "Size:" ? current->size_kb : current->rss_kb) += kb;
    }
  }
  std::vector<Mapping> all = anonymous;
  for (const auto& [name, mapping] : files)
    all.push_back(mapping);
  std::sort(all.begin(), all.end(),
            [](const Mapping& a, const Mapping& b) { return a.rss_kb > b.rss_kb; });
  return all;
}

// Counts the times the X server saw new pixels put into a window or any window inside it:
// one report each time the damaged region goes from empty to not empty, emptied at once.
class DamageWatch {
 public:
  DamageWatch(Display* display, Window window) : display_(display) {
    int error_base = 0;
    if (!XDamageQueryExtension(display, &event_base_, &error_base)) return;
    watch(window);
    XSync(display, False);
  }
  bool available() const { return !damages_.empty(); }
  // Takes what arrived; call often, so that two pictures seldom share one report.
  void drain() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == event_base_ + XDamageNotify) {
        XDamageSubtract(display_, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, 0, 0);
        ++reports_;
      }
    }
  }
  // Drains until the deadline, sleeping in the connection between events.
  void drain_until(Clock::time_point deadline) {
    for (;;) {
      drain();
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      pollfd fd = {ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
  }
  long long reports() const { return reports_; }

 private:
  void watch(Window window) {
    damages_.push_back(XDamageCreate(display_, window, XDamageReportNonEmpty));
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i)
      watch(children[i]);
    if (children != nullptr) XFree(children);
  }

  Display* display_;
  int event_base_ = 0;
  std::vector<Damage> damages_;
  long long reports_ = 0;
};

struct Subject {
  std::string name;
  std::string path;
  std::vector<std::string> arguments;
  std::string title;
  bool is_program = false;  // pilo_bot: log in first, and its cursor blinks below the glyph
};

struct ThreadShare {
  std::string name;
  int threads = 0;
  double percent = 0;  // of one core
};

struct Latency {
  double p50 = 0, p90 = 0, p99 = 0, max = 0;  // ms
};

// The program's own stamps of one key press (PILO_KEY_TRACE), in ms after its X event was read:
// key_down, read_key, echo printed, frame published, redraw took it, swapped.
constexpr int trace_stages = 6;
using KeyTrace = std::array<double, trace_stages>;

std::vector<KeyTrace> key_traces(const std::string& error_output) {
  std::vector<KeyTrace> traces;
  std::istringstream lines(error_output);
  std::string line;
  const std::string prefix = "key trace us:";
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream fields(line.substr(prefix.size()));
    KeyTrace trace{};
    int read = 0;
    for (double& stage : trace) {
      long long us = 0;
      if (fields >> us) ++read;
      stage = static_cast<double>(us) / 1000.0;
    }
    if (read == trace_stages) traces.push_back(trace);
  }
  return traces;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

struct Figures {
  std::string failure;  // why nothing was measured; empty when measured
  double cpu_percent = 0;
  double stated_polls_percent = 0;  // the reference process, over the same span
  std::vector<ThreadShare> threads;
  double server_cpu_percent = 0;
  double resident = 0;
  std::optional<double> redraws_per_second;
  long long damage_reports_total = 0;
  Latency at_random;                       // keys pressed at random moments
  std::vector<KeyTrace> traces_at_random;  // the program's stamps of those presses
  Latency right_after_change;  // each key pressed as soon as the last one's change showed
  std::string ending;
  std::string own_count;  // the program's own "buffer swaps" line
  std::vector<Mapping> memory;
};

double percent_of_core(long long cpu_ns, std::chrono::duration<double> span) {
  return 100.0 * static_cast<double>(cpu_ns) / 1e9 / span.count();
}

// Threads with the same name apart from a trailing number (llvmpipe-0, llvmpipe-1...) are
// counted as one line.
std::vector<ThreadShare> thread_shares(pid_t pid, const ThreadTimes& before,
                                       const ThreadTimes& after,
                                       std::chrono::duration<double> span) {
  const std::string process_name =
      after.count(std::to_string(pid)) != 0 ? after.at(std::to_string(pid)).name : std::string();
  std::map<std::string, ThreadShare> by_name;
  for (const auto& [tid, thread] : after) {
    const auto earlier = before.find(tid);
    const long long ns = thread.cpu_ns - (earlier != before.end() ? earlier->second.cpu_ns : 0);
    // The main thread carries the process's name; other threads with that name were started
    // by libraries (Mesa's queues) that name none of theirs.
    std::string name = thread.name;
    if (tid == std::to_string(pid)) {
      name += " (main thread)";
    } else if (name == process_name) {
      name = "unnamed library threads";
    }
    const size_t digits = name.find_last_not_of("0123456789");
    if (digits != std::string::npos && digits + 1 < name.size())
      name = name.substr(0, digits + 1) + "*";
    ThreadShare& share = by_name[name];
    share.name = name;
    ++share.threads;
    share.percent += percent_of_core(ns, span);
  }
  std::vector<ThreadShare> shares;
  for (const auto& [name, share] : by_name)
    shares.push_back(share);
  std::sort(shares.begin(), shares.end(),
            [](const ThreadShare& a, const ThreadShare& b) { return a.percent > b.percent; });
  return shares;
}

// The polls the runtime's threads keep at the prompt, and nothing else: the program thread's
// 10 ms look at the key buffer, the timer thread's 10 ms, the main-loop thread's 16 ms tick
// and the display timer's 12 ms wait and 4 ms pause on the main thread. What the program
// spends above this is its own work; this much no change short of other cadences removes.
[[noreturn]] void keep_the_stated_polls() {
  const auto every = [](int milliseconds) {
    for (;;)
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  };
  std::thread(every, 10).detach();
  std::thread(every, 10).detach();
  std::thread(every, 16).detach();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
}

// A child process keeping the stated polls while it lives; measured over the same span as the
// program, so that both see the same machine.
class StatedPolls {
 public:
  StatedPolls() : pid_(fork()) {
    if (pid_ == 0) keep_the_stated_polls();
  }
  ~StatedPolls() { stop_helper(pid_); }
  StatedPolls(const StatedPolls&) = delete;
  StatedPolls& operator=(const StatedPolls&) = delete;

  long long cpu_ns() const { return pid_ > 0 ? process_cpu_ns(pid_) : 0; }

 private:
  pid_t pid_;
};

// A desktop the figures are taken on.
struct Desktop {
  std::string name;
  WindowManagerKind window_manager = WindowManagerKind::none;
  bool tiled = false;  // i3: the program's window goes into a tile instead of floating
};

std::optional<Desktop> desktop_named(const std::string& name) {
  const std::pair<const char*, Desktop> desktops[] = {
      {"bare", {"bare", WindowManagerKind::none, false}},
      {"openbox", {"openbox", WindowManagerKind::openbox, false}},
      {"xfwm4", {"xfwm4", WindowManagerKind::xfwm4, false}},
      {"mutter", {"mutter", WindowManagerKind::mutter, false}},
      {"i3", {"i3", WindowManagerKind::i3, false}},
      {"i3-tiled", {"i3-tiled", WindowManagerKind::i3, true}},
  };
  for (const auto& [known, desktop] : desktops) {
    if (name == known) return desktop;
  }
  return std::nullopt;
}

Figures measure(const Subject& subject, int presses, const Desktop& desktop) {
  Figures figures;
  XSession session(desktop.window_manager);
  const pid_t server = x_server_pid();
  if (subject.is_program) {
    setenv("PILO_COUNT_SWAPS", "1", 1);
    setenv("PILO_KEY_TRACE", "1", 1);
  }
  ProgramProcess process(subject.path, session, subject.arguments);
  const Window window = session.wait_for_window(process, subject.title, std::chrono::seconds(20));
  if (window == 0) {
    figures.failure = "its window did not appear";
    return figures;
  }
  // i3 floats the program's window, which has a fixed size, and tiles xterm's; the figures
  // read xterm at its 80 x 25, so it floats too. i3-tiled puts the program into a tile.
  if (desktop.window_manager == WindowManagerKind::i3) {
    const std::string command = subject.is_program
                                    ? (desktop.tiled ? "[class=\"Pilo-Bot\"] floating disable" : "")
                                    : "[title=\"^" + subject.title + "$\"] floating enable";
    if (!command.empty() && !session.window_manager().i3_command(command)) {
      figures.failure = "i3 did not take \"" + command + "\"";
      return figures;
    }
  }
  DamageWatch damage(session.display(), window);

  // The cell that the typed key changes, and the part of it that shows the change. The
  // program's cursor blinks on row 14 of its cell, so only rows 0 to 12 are looked at.
  int cell_x = 0, cell_y = 0, cell_height = 16;
  if (subject.is_program) {
    auto screen = [&] {
      damage.drain();
      return decode_screen(session.capture(window, 640, 400));
    };
    auto wait_text = [&](const std::string& text) {
      return wait_until([&] { return screen().contains(text); }, std::chrono::seconds(20));
    };
    wait_text("Enter Username");
    session.type_text("Ann\n");
    wait_text("Enter Password");
    session.type_text("pw\n");
    wait_text("Press Enter to Continue");
    session.type_text("\n");
    wait_text("<Pilo-Bot> CMDS");
    // The prompt ">  " stands on row 3; typed characters land from column 4.
    if (!wait_until([&] { return screen().row(3) == ">"; }, std::chrono::seconds(10))) {
      figures.failure = "the prompt did not appear";
      return figures;
    }
    cell_x = 3 * 8;
    cell_y = 2 * 16;
    cell_height = 13;
  } else {
    // xterm draws its text inside a border of equal width on every side; `cat` echoes the
    // key at the cursor in the top-left cell. Ready once the focused cursor fills the cell.
    XWindowAttributes attributes;
    XGetWindowAttributes(session.display(), window, &attributes);
    cell_x = (attributes.width - 640) / 2;
    cell_y = (attributes.height - 400) / 2;
    const bool ready = wait_until(
        [&] {
          damage.drain();
          const auto border = session.capture(window, 0, 0, 1, 1);
          const auto cell = session.capture(window, cell_x, cell_y, 8, 16);
          return !border.empty() && !cell.empty() && cell[8 * 8 + 4] != border[0];
        },
        std::chrono::seconds(20));
    if (!ready) {
      figures.failure = "its cursor did not appear";
      return figures;
    }
  }
  auto cell = [&] {
    damage.drain();
    return session.capture(window, cell_x, cell_y, 8, cell_height);
  };

  // Two ways of timing the presses. Pressed right after the previous change shows, a key
  // falls at the same point of the program's 32 ms build and 16 ms redraw cycles every time,
  // so the figure depends on how those two cycles happen to line up in that run. Pressed at
  // a random moment within two build cycles, as a person types, every alignment counts.
  // The sign-up's keys are traced too; only the series' presses count.
  const size_t traces_before_series = key_traces(process.error_output()).size();
  std::mt19937 random(9);
  std::uniform_int_distribution<int> pause_ms(0, 63);
  for (const bool at_random : {true, false}) {
    std::vector<double> latencies_ms;
    for (int i = 0; i < presses; ++i) {
      if (at_random) damage.drain_until(Clock::now() + std::chrono::milliseconds(pause_ms(random)));
      const auto idle = cell();
      const auto start = Clock::now();
      session.press_keysym(XK_a, true);
      session.press_keysym(XK_a, false);
      // The cell is polled every millisecond, so the polling adds little to what is measured.
      if (!wait_until([&] { return cell() != idle; }, std::chrono::seconds(5),
                      std::chrono::milliseconds(1))) {
        figures.failure = "a typed key did not show";
        return figures;
      }
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      session.tap_keysym(XK_BackSpace);
      wait_until([&] { return cell() == idle; }, std::chrono::seconds(5));
    }
    Latency& latency = at_random ? figures.at_random : figures.right_after_change;
    if (!latencies_ms.empty()) {
      latency = {percentile(latencies_ms, 0.50), percentile(latencies_ms, 0.90),
                 percentile(latencies_ms, 0.99),
                 *std::max_element(latencies_ms.begin(), latencies_ms.end())};
    }
    if (at_random && subject.is_program) {
      std::vector<KeyTrace> traces = key_traces(process.error_output());
      traces.erase(traces.begin(), traces.begin() + static_cast<long>(traces_before_series));
      figures.traces_at_random = std::move(traces);
    }
  }

  // Settle, then idle for the measured span.
  std::optional<StatedPolls> polls;
  if (subject.is_program) polls.emplace();
  damage.drain_until(Clock::now() + std::chrono::seconds(2));
  const long long reports_before = damage.reports();
  const long long polls_before = polls ? polls->cpu_ns() : 0;
  const ThreadTimes threads_before = thread_times(process.pid());
  const long long process_before = process_cpu_ns(process.pid());
  const long long server_before = server > 0 ? process_cpu_ns(server) : 0;
  const auto start = Clock::now();
  damage.drain_until(start + idle_window);
  const long long polls_after = polls ? polls->cpu_ns() : 0;
  const long long server_after = server > 0 ? process_cpu_ns(server) : 0;
  const long long process_after = process_cpu_ns(process.pid());
  const ThreadTimes threads_after = thread_times(process.pid());
  const std::chrono::duration<double> span = Clock::now() - start;
  figures.cpu_percent = percent_of_core(process_after - process_before, span);
  figures.stated_polls_percent = percent_of_core(polls_after - polls_before, span);
  figures.threads = thread_shares(process.pid(), threads_before, threads_after, span);
  figures.server_cpu_percent = percent_of_core(server_after - server_before, span);
  if (damage.available()) {
    figures.redraws_per_second =
        static_cast<double>(damage.reports() - reports_before) / span.count();
  }
  figures.damage_reports_total = damage.reports();
  figures.resident = resident_mb(process.pid());
  if (subject.is_program) figures.memory = resident_by_mapping(process.pid());

  session.request_close(window);
  const std::optional<int> code = process.wait_exit(std::chrono::seconds(10));
  figures.ending = code ? "exit code " + std::to_string(*code) : "still running after 10 s";
  if (subject.is_program) {
    std::istringstream errors(process.error_output());
    std::string line;
    while (std::getline(errors, line)) {
      if (line.rfind("buffer swaps:", 0) == 0) figures.own_count = line;
    }
    unsetenv("PILO_COUNT_SWAPS");
    unsetenv("PILO_KEY_TRACE");
  }
  return figures;
}

std::string load_average() {
  std::istringstream text(read_file("/proc/loadavg"));
  std::string one, five, fifteen;
  text >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

std::string ratio(double value, double reference) {
  if (reference <= 0) return value <= 0 ? "1" : "- (xterm 0)";
  const double r = value / reference;
  return number(r, r >= 100 ? 0 : r >= 10 ? 1 : 2) + " x";
}

void print_row(const std::string& what, const std::string& program, const std::string& xterm,
               const std::string& r) {
  std::printf("%-44s %13s %13s %13s\n", what.c_str(), program.c_str(), xterm.c_str(), r.c_str());
}

void print_threads(const std::string& name, const Figures& figures) {
  std::printf("\n%s, CPU by thread over the idle span (%% of one core, share of the process):\n",
              name.c_str());
  for (const ThreadShare& share : figures.threads) {
    const double of_process =
        figures.cpu_percent > 0 ? 100.0 * share.percent / figures.cpu_percent : 0;
    const std::string label = share.threads > 1
                                  ? share.name + " (" + std::to_string(share.threads) + " threads)"
                                  : share.name;
    std::printf("  %-32s %7.2f %%   %5.1f %%\n", label.c_str(), share.percent, of_process);
  }
}

// Where the time of a key press goes inside the program, stage by stage, beside the
// end-to-end figure of the same presses.
void print_stages(const Figures& figures) {
  const std::vector<KeyTrace>& traces = figures.traces_at_random;
  std::printf("\npilo_bot, key press stage by stage, random moments (%zu of the presses traced):\n",
              traces.size());
  if (traces.empty()) return;
  const char* names[trace_stages] = {
      "X event read -> key_down",          "key_down -> read_key",
      "read_key -> echo printed",          "echo printed -> frame published",
      "frame published -> redraw took it", "redraw took it -> swapped"};
  std::printf("  %-40s %9s %9s\n", "stage", "p50 ms", "p99 ms");
  for (int stage = 0; stage < trace_stages; ++stage) {
    std::vector<double> spans;
    for (const KeyTrace& trace : traces)
      spans.push_back(trace[stage] - (stage > 0 ? trace[stage - 1] : 0.0));
    std::printf("  %-40s %9.2f %9.2f\n", names[stage], percentile(spans, 0.5),
                percentile(spans, 0.99));
  }
  std::vector<double> inside;
  for (const KeyTrace& trace : traces)
    inside.push_back(trace[trace_stages - 1]);
  std::printf("  %-40s %9.2f %9.2f\n", "X event read -> swapped (inside)", percentile(inside, 0.5),
              percentile(inside, 0.99));
  std::printf("  %-40s %9.2f %9.2f\n", "key press -> pixels seen (end to end)",
              figures.at_random.p50, figures.at_random.p99);
}

// The detailed report of the program beside xterm on one desktop.
int print_report(const Figures& p, const Figures& x, int presses) {
  if (!p.failure.empty()) {
    std::printf("pilo_bot: %s\n", p.failure.c_str());
    return 1;
  }
  const bool have_x = x.failure.empty();
  auto xv = [&](double value, int decimals) { return have_x ? number(value, decimals) : "n/a"; };
  auto rv = [&](double value, double reference) {
    return have_x ? ratio(value, reference) : "n/a";
  };

  std::printf(
      "Each in its own Xvfb 1280x1024x24 with Mesa's software renderer; idle span %lld s,"
      " %d key presses.\n\n",
      static_cast<long long>(idle_window.count()), presses);
  print_row("", "pilo_bot", "xterm", "ratio");
  print_row("idle CPU of the process, % of one core", number(p.cpu_percent, 2),
            xv(x.cpu_percent, 2), rv(p.cpu_percent, x.cpu_percent));
  print_row("  the same polls with no work, % of one core", number(p.stated_polls_percent, 2), "",
            "");
  print_row("X server CPU in that span, % of one core", number(p.server_cpu_percent, 2),
            xv(x.server_cpu_percent, 2), rv(p.server_cpu_percent, x.server_cpu_percent));
  print_row("resident memory, MB", number(p.resident, 1), xv(x.resident, 1),
            rv(p.resident, x.resident));
  const auto redraws = [](const Figures& f) {
    return f.redraws_per_second ? number(*f.redraws_per_second, 2) : std::string("n/a");
  };
  print_row("pictures put in the window per s, idle", redraws(p), have_x ? redraws(x) : "n/a",
            have_x && p.redraws_per_second && x.redraws_per_second
                ? ratio(*p.redraws_per_second, *x.redraws_per_second)
                : "n/a");
  const auto latency_rows = [&](const char* when, Latency Figures::*which) {
    const Latency& a = p.*which;
    const Latency& b = x.*which;
    const std::pair<const char*, double Latency::*> rows[] = {{"p50", &Latency::p50},
                                                              {"p90", &Latency::p90},
                                                              {"p99", &Latency::p99},
                                                              {"max", &Latency::max}};
    for (const auto& [name, field] : rows) {
      print_row(std::string("key-to-pixel ") + name + ", ms, " + when, number(a.*field, 2),
                xv(b.*field, 2), rv(a.*field, b.*field));
    }
  };
  latency_rows("random moments", &Figures::at_random);
  latency_rows("right after", &Figures::right_after_change);
  print_row("end", p.ending, have_x ? x.ending : "n/a", "");
  if (!have_x) std::printf("\nxterm: %s\n", x.failure.c_str());

  std::printf(
      "\nPictures are counted by the X server (Damage reports on the window and its"
      " children).\n");
  std::printf(
      "pilo_bot's own count over the whole run: %s; Damage reports since its window"
      " appeared: %lld\n",
      p.own_count.empty() ? "none printed" : p.own_count.c_str(), p.damage_reports_total);

  std::printf(
      "The same polls with no work: a process of four threads that only sleep as the"
      " program's\nthreads do at the prompt (10 ms, 10 ms, 16 ms, 12 + 4 ms), measured"
      " over the same span.\n");

  print_stages(p);
  print_threads("pilo_bot", p);
  if (have_x) print_threads("xterm", x);

  std::printf("\npilo_bot, resident memory by mapping (largest first):\n");
  long long shown_kb = 0, total_kb = 0;
  for (const Mapping& m : p.memory)
    total_kb += m.rss_kb;
  for (size_t i = 0; i < p.memory.size() && i < 16; ++i) {
    const Mapping& m = p.memory[i];
    shown_kb += m.rss_kb;
    std::printf("  %-36s %8.1f MB resident of %8.1f MB%s\n", m.name.c_str(), m.rss_kb / 1024.0,
                m.size_kb / 1024.0,
                m.count > 1 ? (" in " + std::to_string(m.count) + " mappings").c_str() : "");
  }
  std::printf("  %-36s %8.1f MB\n  %-36s %8.1f MB\n", "the rest", (total_kb - shown_kb) / 1024.0,
              "total", total_kb / 1024.0);
  return p.ending == "exit code 0" ? 0 : 1;
}

// One line per desktop and program: the figures the desktops are compared by.
void print_summary(const std::vector<std::pair<std::string, Figures>>& rows) {
  std::printf(
      "\nSide by side (idle CPU and X server CPU in %% of one core over %lld s; key to"
      " pixels in ms, random moments):\n",
      static_cast<long long>(idle_window.count()));
  std::printf("  %-30s %9s %9s %9s %8s %8s %8s %8s\n", "desktop / program", "idle CPU", "X server",
              "pics/s", "p50", "p90", "p99", "max");
  for (const auto& [name, f] : rows) {
    if (!f.failure.empty()) {
      std::printf("  %-30s %s\n", name.c_str(), f.failure.c_str());
      continue;
    }
    std::printf("  %-30s %9.2f %9.2f %9s %8.2f %8.2f %8.2f %8.2f\n", name.c_str(), f.cpu_percent,
                f.server_cpu_percent,
                f.redraws_per_second ? number(*f.redraws_per_second, 2).c_str() : "n/a",
                f.at_random.p50, f.at_random.p90, f.at_random.p99, f.at_random.max);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::vector<Desktop> desktops;
  std::string reference_path;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--desktops" && i + 1 < argc) {
      std::istringstream list(argv[++i]);
      std::string name;
      while (std::getline(list, name, ',')) {
        const std::optional<Desktop> desktop = desktop_named(name);
        if (!desktop) {
          std::fprintf(stderr, "%s: no desktop \"%s\"\n", argv[0], name.c_str());
          return 2;
        }
        desktops.push_back(*desktop);
      }
    } else if (argument == "--reference" && i + 1 < argc) {
      reference_path = argv[++i];
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.empty()) {
    std::fprintf(stderr,
                 "usage: %s <program> [presses] [xterm] [--desktops bare,openbox,i3,i3-tiled,...]"
                 " [--reference PROGRAM]\n",
                 argv[0]);
    return 2;
  }
  if (desktops.empty()) desktops.push_back(*desktop_named("bare"));
  const int presses = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 200;
  const std::string xterm_path = positional.size() > 2 ? positional[2] : "/usr/bin/xterm";

  std::printf("load average before: %s (%ld cores)\n", load_average().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<std::pair<std::string, Figures>> summary;
  int result = 0;
  for (const Desktop& desktop : desktops) {
    std::printf("\n==== %s ====\n", desktop.name.c_str());
    const Subject program{"pilo_bot", positional[0], {}, "Untitled", true};
    const Figures p = measure(program, presses, desktop);
    summary.emplace_back(desktop.name + " / pilo_bot", p);
    if (!reference_path.empty()) {
      const Subject reference{"reference", reference_path, {}, "Untitled", true};
      summary.emplace_back(desktop.name + " / reference", measure(reference, presses, desktop));
    }
    Figures x;
    if (access(xterm_path.c_str(), X_OK) != 0) {
      x.failure = xterm_path + " is not installed";
    } else {
      // `cat` in a cooked terminal: the key is echoed by the terminal driver, the shortest
      // path xterm has from a key to a glyph.
      const Subject xterm{
          "xterm",
          xterm_path,
          {"-geometry", "80x25", "-fn", "8x16", "-title", "figures-xterm", "-e", "cat"},
          "figures-xterm",
          false};
      x = measure(xterm, presses, desktop);
    }
    summary.emplace_back(desktop.name + " / xterm", x);
    std::printf("load average after:  %s\n\n", load_average().c_str());
    result |= print_report(p, x, presses);
  }
  print_summary(summary);
  return result;
}
