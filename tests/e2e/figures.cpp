// Figures of the running program beside xterm, measured as a person would see them, each in
// a private Xvfb of the same size, one after the other:
//
//   figures <program> [presses] [xterm] [--desktops LIST] [--reference PROGRAM]
//           [--history-figures] [--history-pastes N] [--scale-figures]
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
// idle figure.
//
// --history-figures adds, on each desktop, the figures of the history of rows that scrolled
// off: in one program with the default history, the time from Shift+PgUp and from Shift+End
// to their pixels, taking turns with a typed key timed the same way, `presses` rounds; that
// program's idle CPU at the bottom and scrolled back a page, two 10 s spans of each in turn;
// and the resident memory of three programs, --history 0, the default 2000 rows and --history
// 100000, each after its sign-up and after each of N pastes (6 by default, --history-pastes)
// of 681 Morse commands, about 19,000 rows and 45 s a paste: six fill the largest history.
// The rows held are read off the history's marker. That adds about a quarter of an hour.
//
// --scale-figures adds, on each desktop, the program at --scale 1, 2 and 3, one after the
// other, each in its own Xvfb of 2560x1600x24 (room for the 1920 x 1200 window, so that no
// scale is lowered to fit): the same idle and key-to-pixel figures, read at the scaled size,
// with the ratios of 2 and 3 to 1, the stages of the program's own trace and the CPU of each
// thread side by side.
//
// Run by tools/measure_figures.sh; not a test.
// Before Xlib: the session header brings GoogleTest in, which Xlib's macros would break.
#include "tests/e2e/x_session.h"

#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

// Resident KB of each mapping by its address range, with the mapping's name (or perms).
struct MappingRss {
  std::string name;
  long long size_kb = 0;
  long long rss_kb = 0;
};
using MappingsByRange = std::map<std::string, MappingRss>;

MappingsByRange mappings_by_range(pid_t pid) {
  std::istringstream smaps(read_file("/proc/" + std::to_string(pid) + "/smaps"));
  MappingsByRange mappings;
  MappingRss* current = nullptr;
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
      current = &mappings[first];
      current->name = path.empty() ? "anonymous " + perms : path.substr(path.rfind('/') + 1);
    } else if (current != nullptr && (first == "Size:" || first == "Rss:")) {
      long long kb = 0;
      words >> kb;
      (first == "Size:" ? current->size_kb : current->rss_kb) = kb;
    }
  }
  return mappings;
}

// The same, file mappings summed by file name.
std::vector<Mapping> resident_by_mapping(pid_t pid) {
  std::map<std::string, Mapping> files;
  std::vector<Mapping> all;
  for (const auto& [range, mapping] : mappings_by_range(pid)) {
    if (mapping.name.starts_with("anonymous ")) {
      all.push_back({mapping.name, mapping.size_kb, mapping.rss_kb, 1});
      continue;
    }
    Mapping& file = files[mapping.name];
    file.name = mapping.name;
    file.size_kb += mapping.size_kb;
    file.rss_kb += mapping.rss_kb;
    ++file.count;
  }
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

// The program's screen as its window shows it now. At scale N each frame pixel is an N x N
// block; its top-left pixel stands for it.
std::function<ScreenText()> screen_of(const XSession& session, Window window, DamageWatch& damage,
                                      int scale = 1) {
  return [&session, window, &damage, scale] {
    damage.drain();
    const std::vector<uint32_t> shown = session.capture(window, 640 * scale, 400 * scale);
    if (scale == 1 || shown.empty()) return decode_screen(shown);
    std::vector<uint32_t> frame(640 * 400);
    for (size_t y = 0; y < 400; ++y) {
      for (size_t x = 0; x < 640; ++x)
        frame[y * 640 + x] = shown[(y * 640 * scale + x) * static_cast<size_t>(scale)];
    }
    return decode_screen(frame);
  };
}

// Signs up as Ann and waits for the list of commands; false when a step does not show.
bool sign_up(const XSession& session, const std::function<ScreenText()>& screen) {
  const std::pair<const char*, const char*> steps[] = {
      {"Enter Username", "Ann\n"}, {"Enter Password", "pw\n"}, {"Press Enter to Continue", "\n"}};
  const auto shows = [&](const std::string& text) {
    return wait_until([&] { return screen().contains(text); }, std::chrono::seconds(20));
  };
  for (const auto& [wanted, answer] : steps) {
    if (!shows(wanted)) return false;
    session.type_text(answer);
  }
  return shows("<Pilo-Bot> CMDS");
}

struct Subject {
  std::string name;
  std::string path;
  std::vector<std::string> arguments;
  std::string title;
  bool is_program = false;  // pilo_bot: log in first, and its cursor blinks below the glyph
  int scale = 1;            // pilo_bot: the --scale among its arguments, 1 without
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

Figures measure(const Subject& subject, int presses, const Desktop& desktop,
                const std::string& screen_size = XvfbServer::default_screen) {
  Figures figures;
  XSession session(desktop.window_manager, screen_size);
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
  // A window of another size than the scale's would be read wrong; one lowered to fit the
  // screen, or scaled by GDK_SCALE in this environment, is said so. A tile holds it larger.
  const int scale = subject.scale;
  if (subject.is_program && !desktop.tiled) {
    const XSession::Geometry shown = session.geometry(window);
    if (shown.width != 640 * scale || shown.height != 400 * scale) {
      figures.failure = "its window is " + std::to_string(shown.width) + " x " +
                        std::to_string(shown.height) + ", not " + std::to_string(640 * scale) +
                        " x " + std::to_string(400 * scale);
      return figures;
    }
  }
  DamageWatch damage(session.display(), window);

  // The cell that the typed key changes, and the part of it that shows the change. The
  // program's cursor blinks on row 14 of its cell, so only rows 0 to 12 are looked at.
  int cell_x = 0, cell_y = 0, cell_width = 8, cell_height = 16;
  if (subject.is_program) {
    const std::function<ScreenText()> screen = screen_of(session, window, damage, scale);
    // The prompt ">  " stands on row 3; typed characters land from column 4.
    if (!sign_up(session, screen) ||
        !wait_until([&] { return screen().row(3) == ">"; }, std::chrono::seconds(10))) {
      figures.failure = "the prompt did not appear";
      return figures;
    }
    cell_x = 3 * 8 * scale;
    cell_y = 2 * 16 * scale;
    cell_width = 8 * scale;
    cell_height = 13 * scale;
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
    return session.capture(window, cell_x, cell_y, cell_width, cell_height);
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

const char* const stage_names[trace_stages] = {
    "X event read -> key_down",          "key_down -> read_key",
    "read_key -> echo printed",          "echo printed -> frame published",
    "frame published -> redraw took it", "redraw took it -> swapped"};

// The time each press spent in one stage, ms.
std::vector<double> stage_spans(const std::vector<KeyTrace>& traces, int stage) {
  std::vector<double> spans;
  for (const KeyTrace& trace : traces)
    spans.push_back(trace[stage] - (stage > 0 ? trace[stage - 1] : 0.0));
  return spans;
}

// Where the time of a key press goes inside the program, stage by stage, beside the
// end-to-end figure of the same presses.
void print_stages(const Figures& figures) {
  const std::vector<KeyTrace>& traces = figures.traces_at_random;
  std::printf("\npilo_bot, key press stage by stage, random moments (%zu of the presses traced):\n",
              traces.size());
  if (traces.empty()) return;
  std::printf("  %-40s %9s %9s\n", "stage", "p50 ms", "p99 ms");
  for (int stage = 0; stage < trace_stages; ++stage) {
    const std::vector<double> spans = stage_spans(traces, stage);
    std::printf("  %-40s %9.2f %9.2f\n", stage_names[stage], percentile(spans, 0.5),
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

// ---- The window's scale (--scale-figures) -------------------------------------------------

// A screen with room for the window at scale 3, 1920 x 1200, so that none is lowered to fit.
constexpr const char* scale_screen = "2560x1600x24";
constexpr int scales[] = {1, 2, 3};

// The program at each scale, with the ratios to scale 1; then the program's own stages and
// its threads, by scale, to show where any extra time goes.
void print_scale_report(const std::vector<Figures>& by_scale, int presses) {
  std::printf("\n---- the window's scale (--scale-figures) ----\n");
  std::printf(
      "The program at --scale 1, 2 and 3, one after the other, each in its own Xvfb %s; idle"
      " span\n%lld s, %d key presses at random moments. CPU in %% of one core, key to pixels"
      " in ms.\n",
      scale_screen, static_cast<long long>(idle_window.count()), presses);
  const Figures& one = by_scale.front();
  for (size_t i = 0; i < by_scale.size(); ++i) {
    if (!by_scale[i].failure.empty()) {
      std::printf("  --scale %d: %s\n", scales[i], by_scale[i].failure.c_str());
      return;
    }
  }
  std::printf("  %-8s %9s %7s %9s %7s %7s %8s %7s %8s %7s\n", "", "idle CPU", "ratio", "X server",
              "ratio", "pics/s", "p50", "ratio", "p99", "ratio");
  for (size_t i = 0; i < by_scale.size(); ++i) {
    const Figures& f = by_scale[i];
    std::printf("  %-8s %9.2f %7s %9.2f %7s %7s %8.2f %7s %8.2f %7s\n",
                ("scale " + std::to_string(scales[i])).c_str(), f.cpu_percent,
                ratio(f.cpu_percent, one.cpu_percent).c_str(), f.server_cpu_percent,
                ratio(f.server_cpu_percent, one.server_cpu_percent).c_str(),
                f.redraws_per_second ? number(*f.redraws_per_second, 2).c_str() : "n/a",
                f.at_random.p50, ratio(f.at_random.p50, one.at_random.p50).c_str(), f.at_random.p99,
                ratio(f.at_random.p99, one.at_random.p99).c_str());
  }

  std::printf("\nThe program's own stages of the same presses, p50 / p99 ms, by scale:\n");
  std::printf("  %-40s", "stage");
  for (const int scale : scales)
    std::printf(" %15s", ("scale " + std::to_string(scale)).c_str());
  std::printf("\n");
  const auto stage_row = [&](const char* name,
                             const std::function<std::vector<double>(const Figures&)>& spans_of) {
    std::printf("  %-40s", name);
    for (const Figures& f : by_scale) {
      const std::vector<double> spans = spans_of(f);
      std::printf(
          " %15s",
          (number(percentile(spans, 0.5), 2) + " / " + number(percentile(spans, 0.99), 2)).c_str());
    }
    std::printf("\n");
  };
  for (int stage = 0; stage < trace_stages; ++stage) {
    stage_row(stage_names[stage],
              [stage](const Figures& f) { return stage_spans(f.traces_at_random, stage); });
  }
  stage_row("X event read -> swapped (inside)", [](const Figures& f) {
    std::vector<double> inside;
    for (const KeyTrace& trace : f.traces_at_random)
      inside.push_back(trace[trace_stages - 1]);
    return inside;
  });

  std::printf("\nCPU by thread over the idle span, %% of one core, by scale:\n");
  std::map<std::string, std::vector<double>> by_thread;
  for (size_t i = 0; i < by_scale.size(); ++i) {
    for (const ThreadShare& share : by_scale[i].threads) {
      std::vector<double>& row = by_thread[share.name];
      row.resize(by_scale.size());
      row[i] = share.percent;
    }
  }
  for (const auto& [name, percents] : by_thread) {
    std::printf("  %-40s", name.c_str());
    for (const double percent : percents)
      std::printf(" %15.2f", percent);
    std::printf("\n");
  }
}

// ---- The history (--history-figures) ------------------------------------------------------

// Pastes of Morse commands into each program for its memory: six fill the largest history.
constexpr int default_history_pastes = 6;

// The program's history options measured against each other: none, the default and the most.
struct HistorySize {
  std::string name;
  std::vector<std::string> arguments;
  int64_t rows = 0;
};

const HistorySize history_sizes[] = {
    {"--history 0", {"--history", "0"}, 0},
    {"default (2000 rows)", {}, 2000},
    {"--history 100000", {"--history", "100000"}, 100000},
};

// How each mapping of `after` grew since `before`. A mapping is the same one when it starts or
// ends at the same address: the heap grows at its end, mmap regions downwards.
struct MappingGrowth {
  std::string range;
  MappingRss mapping;
  long long grown_kb = 0;
  bool is_new = false;
};

std::vector<MappingGrowth> mapping_growth(const MappingsByRange& before,
                                          const MappingsByRange& after) {
  std::map<std::string, const MappingRss*> by_start, by_end;
  for (const auto& [range, mapping] : before) {
    by_start[range.substr(0, range.find('-'))] = &mapping;
    by_end[range.substr(range.find('-') + 1)] = &mapping;
  }
  std::vector<MappingGrowth> growth;
  for (const auto& [range, mapping] : after) {
    const MappingRss* earlier = nullptr;
    if (const auto same_start = by_start.find(range.substr(0, range.find('-')));
        same_start != by_start.end()) {
      earlier = same_start->second;
    } else if (const auto same_end = by_end.find(range.substr(range.find('-') + 1));
               same_end != by_end.end()) {
      earlier = same_end->second;
    }
    growth.push_back(
        {range, mapping, mapping.rss_kb - (earlier ? earlier->rss_kb : 0), earlier == nullptr});
  }
  return growth;
}

// The memory of a program at one point of the fill.
struct MemoryPoint {
  int pastes = 0;
  double paste_seconds = 0;  // how long the last paste took to be typed
  int64_t rows_held = -1;    // as the marker says; -1 without a history
  long long rss_kb = 0;
  long long anonymous_kb = 0;  // RssAnon: the heap and the anonymous mappings, no files
  MappingsByRange mappings;
};

struct HistoryMemory {
  std::string name;
  int64_t capacity = 0;
  std::string failure;
  std::vector<MemoryPoint> points;  // after the sign-up, then after each paste
};

struct IdleSpan {
  double cpu_percent = 0;
  double pictures_per_second = 0;
  std::vector<ThreadShare> threads;
};

struct HistoryFigures {
  std::string failure;
  int64_t rows_kept = 0;  // before the presses, as the marker said
  std::vector<double> typed_ms, page_up_ms, to_bottom_ms;
  std::vector<IdleSpan> at_bottom, scrolled_back;  // spans taken in turn
  std::vector<HistoryMemory> memory;
};

long long status_kb(pid_t pid, const std::string& field) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return 0;
}

// xclip holding the clipboard with a text until it is ended by its pid; the program pastes
// from it at Shift+Insert.
class ClipboardText {
 public:
  ClipboardText(const std::string& display, const std::string& text) {
    // Close-on-exec, or a later child would hold the write end and xclip would wait forever.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"xclip", "-quiet", "-i", "-selection", "clipboard"};
    std::vector<std::string> env = environment_on_display(display);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, argument_array(argv).data(),
                     argument_array(env).data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    for (size_t done = 0; pid_ > 0 && done < text.size();) {
      const ssize_t n = write(in[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
  }
  ~ClipboardText() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ClipboardText(const ClipboardText&) = delete;
  ClipboardText& operator=(const ClipboardText&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

bool clipboard_owned(Display* display) {
  return XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)) != 0;
}

// What a full paste types: as many Morse commands as the paste's 4,096 characters hold, then
// a command whose answer shows that the paste has been typed to its end. Two such answers
// take turns, so that the last paste's does not count for this one.
struct Fill {
  std::string text;
  std::string answer;
};

constexpr int morse_per_paste = (4096 - 5) / 6;

Fill fill_text(int paste) {
  Fill fill{"", paste % 2 == 0 ? "Why, Hello There, Ann!" : "Aa Bb Cc"};
  for (int i = 0; i < morse_per_paste; ++i)
    fill.text += "Morse\n";
  fill.text += paste % 2 == 0 ? "Hi\n" : "Alph\n";
  return fill;
}

// The top row as the marker shows it: the marker is drawn black on grey, which the screen
// decoder reads once the row's pixels are turned the other way round.
std::string top_row_inverted(const XSession& session, Window window) {
  const std::vector<uint32_t> row = session.capture(window, 0, 0, 640, 16);
  if (row.size() != 640 * 16) return {};
  std::vector<uint32_t> pixels(640 * 400, 0);
  for (size_t i = 0; i < row.size(); ++i)
    pixels[i] = row[i] == 0 ? 0xAAAAAA : 0;
  return decode_screen(pixels).row(1);
}

// "[UP/HELD]" at the end of the top row: HELD, or -1 when there is no marker.
int64_t marker_rows_held(const std::string& row) {
  const size_t open = row.rfind('[');
  const size_t slash = row.rfind('/');
  if (open == std::string::npos || slash == std::string::npos || slash < open ||
      row.back() != ']') {
    return -1;
  }
  try {
    return std::stoll(row.substr(slash + 1, row.size() - slash - 2));
  } catch (const std::exception&) {
    return -1;
  }
}

// The marker's top-right cell, which Shift+PgUp and Shift+End change.
constexpr int marker_cell_x = 79 * 8;

// Shift+PgUp, reads the rows held off the marker, and Shift+End: -1 when no marker showed.
int64_t rows_held(const XSession& session, Window window, DamageWatch& damage) {
  session.tap_keysym(XK_Prior, {XK_Shift_L});
  int64_t held = -1;
  wait_until(
      [&] {
        damage.drain();
        held = marker_rows_held(top_row_inverted(session, window));
        return held >= 0;
      },
      std::chrono::seconds(5));
  session.tap_keysym(XK_End, {XK_Shift_L});
  wait_until(
      [&] {
        damage.drain();
        return marker_rows_held(top_row_inverted(session, window)) < 0;
      },
      std::chrono::seconds(5));
  return held;
}

IdleSpan measure_idle(pid_t pid, DamageWatch& damage) {
  damage.drain_until(Clock::now() + std::chrono::seconds(2));
  const long long reports_before = damage.reports();
  const ThreadTimes threads_before = thread_times(pid);
  const long long before = process_cpu_ns(pid);
  const auto start = Clock::now();
  damage.drain_until(start + idle_window);
  const long long after = process_cpu_ns(pid);
  const ThreadTimes threads_after = thread_times(pid);
  const std::chrono::duration<double> span = Clock::now() - start;
  return {percent_of_core(after - before, span),
          static_cast<double>(damage.reports() - reports_before) / span.count(),
          thread_shares(pid, threads_before, threads_after, span)};
}

// Fills the history of one program by pasting Morse commands and takes its memory after the
// sign-up and after each paste.
HistoryMemory measure_history_memory(const std::string& program, const HistorySize& size,
                                     int pastes, const Desktop& desktop) {
  HistoryMemory memory{size.name, size.rows, {}, {}};
  XSession session(desktop.window_manager);
  ProgramProcess process(program, session, size.arguments);
  const Window window = session.wait_for_window(process, "Untitled", std::chrono::seconds(20));
  if (window == 0) {
    memory.failure = "its window did not appear";
    return memory;
  }
  DamageWatch damage(session.display(), window);
  const std::function<ScreenText()> screen = screen_of(session, window, damage);
  if (!sign_up(session, screen)) {
    memory.failure = "the sign-up did not show";
    return memory;
  }
  const auto take = [&](int pasted, double seconds) {
    damage.drain_until(Clock::now() + std::chrono::seconds(2));
    MemoryPoint point{pasted,
                      seconds,
                      -1,
                      status_kb(process.pid(), "VmRSS"),
                      status_kb(process.pid(), "RssAnon"),
                      mappings_by_range(process.pid())};
    // After the memory is read: with no history the keys are the program's.
    if (size.rows > 0) point.rows_held = std::max<int64_t>(0, rows_held(session, window, damage));
    memory.points.push_back(point);
  };
  take(0, 0);
  for (int paste = 0; paste < pastes; ++paste) {
    const Fill fill = fill_text(paste);
    ClipboardText clipboard(session.display_name(), fill.text);
    if (!clipboard.started() ||
        !wait_until([&] { return clipboard_owned(session.display()); }, std::chrono::seconds(10))) {
      memory.failure = "xclip did not take the clipboard";
      return memory;
    }
    const auto start = Clock::now();
    session.tap_keysym(XK_Insert, {XK_Shift_L});
    // Typed to its end: the last command's answer stands just above the prompt.
    const bool typed = wait_until(
        [&] {
          if (!process.running()) return true;
          const ScreenText now = screen();
          const int prompt = now.prompt_row(">");
          return prompt > 1 && now.row(prompt - 1).find(fill.answer) != std::string::npos;
        },
        std::chrono::minutes(10), std::chrono::milliseconds(250));
    if (!process.running()) {
      const std::optional<int> code = process.wait_exit(std::chrono::seconds(0));
      std::string errors = process.error_output();
      if (errors.size() > 400) errors = "..." + errors.substr(errors.size() - 400);
      memory.failure = "the program ended during paste " + std::to_string(paste + 1) +
                       ", exit code " + (code ? std::to_string(*code) : "?") +
                       " (128 + N: signal N); stderr: \"" + errors + "\"";
      return memory;
    }
    if (!typed) {
      memory.failure = "paste " + std::to_string(paste + 1) + " was not typed to its end";
      return memory;
    }
    take(paste + 1, std::chrono::duration<double>(Clock::now() - start).count());
  }
  session.request_close(window);
  process.wait_exit(std::chrono::seconds(10));
  return memory;
}

// One program with the default history: Shift+PgUp and Shift+End timed like a typed key,
// the three taking turns at random moments; then idle CPU at the bottom and scrolled back,
// span by span in turn.
HistoryFigures measure_history(const std::string& program, int presses, int pastes,
                               const Desktop& desktop) {
  HistoryFigures figures;
  {
    XSession session(desktop.window_manager);
    ProgramProcess process(program, session, {});
    const Window window = session.wait_for_window(process, "Untitled", std::chrono::seconds(20));
    if (window == 0) {
      figures.failure = "its window did not appear";
      return figures;
    }
    DamageWatch damage(session.display(), window);
    const std::function<ScreenText()> screen = screen_of(session, window, damage);
    if (!sign_up(session, screen)) {
      figures.failure = "the sign-up did not show";
      return figures;
    }
    // Three Morse tables: rows enough for a page up, and the prompt on the bottom row.
    session.type_text("Morse\nMorse\nMorse\n");
    int prompt = 0;
    const auto settled = [&] {
      const ScreenText now = screen();
      prompt = now.prompt_row(">");
      return prompt > 1 && now.row(prompt - 1) == "Z = --..";
    };
    damage.drain_until(Clock::now() + std::chrono::seconds(1));
    if (!wait_until(settled, std::chrono::seconds(10))) {
      figures.failure = "the Morse table did not show";
      return figures;
    }
    figures.rows_kept = rows_held(session, window, damage);
    if (figures.rows_kept < 24) {
      figures.failure =
          "the history held " + std::to_string(figures.rows_kept) + " rows, not a page";
      return figures;
    }

    // The typed key's cell at the prompt (rows 0 to 12 of it, above the blinking cursor) and
    // the top-right cell, where the marker's "]" comes and goes.
    struct Region {
      int x, y, width, height;
    };
    const Region typed_cell{3 * 8, (prompt - 1) * 16, 8, 13};
    const Region marker_cell{marker_cell_x, 0, 8, 16};
    const auto capture = [&](const Region& r) {
      damage.drain();
      return session.capture(window, r.x, r.y, r.width, r.height);
    };
    std::mt19937 random(9);
    std::uniform_int_distribution<int> pause_ms(0, 63);
    // Times one key from its press until the region shows something else.
    const auto timed = [&](unsigned long keysym, bool shift, const Region& region,
                           std::vector<double>& into) {
      damage.drain_until(Clock::now() + std::chrono::milliseconds(pause_ms(random)));
      const auto before = capture(region);
      const auto start = Clock::now();
      if (shift) session.press_keysym(XK_Shift_L, true);
      session.press_keysym(keysym, true);
      session.press_keysym(keysym, false);
      if (shift) session.press_keysym(XK_Shift_L, false);
      if (!wait_until([&] { return capture(region) != before; }, std::chrono::seconds(5),
                      std::chrono::milliseconds(1))) {
        return false;
      }
      into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      return true;
    };
    for (int i = 0; i < presses; ++i) {
      const auto idle = capture(typed_cell);
      if (!timed(XK_a, false, typed_cell, figures.typed_ms)) {
        figures.failure = "a typed key did not show";
        return figures;
      }
      session.tap_keysym(XK_BackSpace);
      wait_until([&] { return capture(typed_cell) == idle; }, std::chrono::seconds(5));
      if (!timed(XK_Prior, true, marker_cell, figures.page_up_ms)) {
        figures.failure = "Shift+PgUp did not show";
        return figures;
      }
      if (!timed(XK_End, true, marker_cell, figures.to_bottom_ms)) {
        figures.failure = "Shift+End did not show";
        return figures;
      }
    }

    // Idle at the bottom and scrolled back a page, two spans each, in turn.
    for (int round = 0; round < 2; ++round) {
      figures.at_bottom.push_back(measure_idle(process.pid(), damage));
      session.tap_keysym(XK_Prior, {XK_Shift_L});
      if (!wait_until([&] { return marker_rows_held(top_row_inverted(session, window)) >= 0; },
                      std::chrono::seconds(5))) {
        figures.failure = "Shift+PgUp did not scroll back before the idle span";
        return figures;
      }
      figures.scrolled_back.push_back(measure_idle(process.pid(), damage));
      session.tap_keysym(XK_End, {XK_Shift_L});
      if (!wait_until([&] { return marker_rows_held(top_row_inverted(session, window)) < 0; },
                      std::chrono::seconds(5))) {
        figures.failure = "Shift+End did not come back before the idle span";
        return figures;
      }
    }
    session.request_close(window);
    process.wait_exit(std::chrono::seconds(10));
  }
  for (const HistorySize& size : history_sizes)
    figures.memory.push_back(measure_history_memory(program, size, pastes, desktop));
  return figures;
}

Latency latency_of(const std::vector<double>& ms) {
  if (ms.empty()) return {};
  return {percentile(ms, 0.50), percentile(ms, 0.90), percentile(ms, 0.99),
          *std::max_element(ms.begin(), ms.end())};
}

double mean_of(const std::vector<IdleSpan>& spans, double IdleSpan::*field) {
  double sum = 0;
  for (const IdleSpan& span : spans)
    sum += span.*field;
  return spans.empty() ? 0 : sum / static_cast<double>(spans.size());
}

void print_history_report(const HistoryFigures& h, int presses) {
  std::printf("\n---- the history (--history-figures) ----\n");
  if (!h.failure.empty()) {
    std::printf("pilo_bot with its history: %s\n", h.failure.c_str());
    return;
  }
  std::printf(
      "One program with the default history, %lld rows kept (three Morse tables). %d rounds"
      " of a\ntyped key, Shift+PgUp and Shift+End, each at a random moment, in turn; key"
      " press to pixels, ms:\n",
      static_cast<long long>(h.rows_kept), presses);
  const Latency typed = latency_of(h.typed_ms);
  const Latency up = latency_of(h.page_up_ms);
  const Latency down = latency_of(h.to_bottom_ms);
  std::printf("  %-6s %10s %11s %13s %11s %13s\n", "", "typed key", "Shift+PgUp", "to typed key",
              "Shift+End", "to typed key");
  const std::pair<const char*, double Latency::*> rows[] = {{"p50", &Latency::p50},
                                                            {"p90", &Latency::p90},
                                                            {"p99", &Latency::p99},
                                                            {"max", &Latency::max}};
  for (const auto& [name, field] : rows) {
    std::printf("  %-6s %10.2f %11.2f %13s %11.2f %13s\n", name, typed.*field, up.*field,
                ratio(up.*field, typed.*field).c_str(), down.*field,
                ratio(down.*field, typed.*field).c_str());
  }

  std::printf(
      "\nIdle, the same program: %lld s spans at the bottom and scrolled back a page, in"
      " turn\n(CPU in %% of one core):\n",
      static_cast<long long>(idle_window.count()));
  std::printf("  %-28s %14s %14s %9s\n", "", "at the bottom", "scrolled back", "ratio");
  for (size_t i = 0; i < h.at_bottom.size() && i < h.scrolled_back.size(); ++i) {
    std::printf("  %-28s %14.2f %14.2f %9s\n", ("CPU, span " + std::to_string(i + 1)).c_str(),
                h.at_bottom[i].cpu_percent, h.scrolled_back[i].cpu_percent,
                ratio(h.scrolled_back[i].cpu_percent, h.at_bottom[i].cpu_percent).c_str());
  }
  const double cpu_bottom = mean_of(h.at_bottom, &IdleSpan::cpu_percent);
  const double cpu_back = mean_of(h.scrolled_back, &IdleSpan::cpu_percent);
  std::printf("  %-28s %14.2f %14.2f %9s\n", "CPU, mean", cpu_bottom, cpu_back,
              ratio(cpu_back, cpu_bottom).c_str());
  const double pictures_bottom = mean_of(h.at_bottom, &IdleSpan::pictures_per_second);
  const double pictures_back = mean_of(h.scrolled_back, &IdleSpan::pictures_per_second);
  std::printf("  %-28s %14.2f %14.2f %9s\n", "pictures per s, mean", pictures_bottom, pictures_back,
              ratio(pictures_back, pictures_bottom).c_str());
  // Each thread's share, summed over the spans of each kind.
  std::map<std::string, std::pair<double, double>> by_thread;
  for (const IdleSpan& span : h.at_bottom) {
    for (const ThreadShare& share : span.threads)
      by_thread[share.name].first += share.percent / static_cast<double>(h.at_bottom.size());
  }
  for (const IdleSpan& span : h.scrolled_back) {
    for (const ThreadShare& share : span.threads)
      by_thread[share.name].second += share.percent / static_cast<double>(h.scrolled_back.size());
  }
  for (const auto& [name, percents] : by_thread) {
    std::printf("  %-28s %14.2f %14.2f\n", ("  " + name).c_str(), percents.first, percents.second);
  }

  std::printf(
      "\nResident memory (KB) after the sign-up, then after each paste of %d Morse commands;"
      " each\nprogram alone, one after the other. A row kept costs 160 bytes of ring (its"
      " own mapping, or\npart of a larger one) and a byte of wrap flag in the heap. Beyond"
      " none: the growth of RssAnon\nbeyond --history 0's over the same pastes. The growth"
      " is also split by where it lies: the\nheap, mappings made since the sign-up (1 MB"
      " picture buffers among them), and the anonymous\nmappings the program had at its"
      " sign-up, where the ring lies.\n",
      morse_per_paste);
  const HistoryMemory* none = nullptr;
  for (const HistoryMemory& m : h.memory) {
    if (m.capacity == 0 && m.failure.empty()) none = &m;
  }
  std::printf("  %-20s %6s %7s %9s %8s %8s %8s %8s %8s %8s %8s %10s\n", "program", "pastes",
              "paste s", "rows held", "VmRSS", "RssAnon", "+RssAnon", "beyond", "+heap", "+new",
              "+others", "rows x 160");
  std::printf("  %-20s %6s %7s %9s %8s %8s %8s %8s %8s %8s %8s %10s\n", "", "", "", "", "", "", "",
              "none", "", "mappings", "", "B, KB");
  for (const HistoryMemory& m : h.memory) {
    if (!m.failure.empty()) {
      std::printf("  %-20s %s\n", m.name.c_str(), m.failure.c_str());
      continue;
    }
    const MemoryPoint& first = m.points.front();
    for (const MemoryPoint& point : m.points) {
      const long long grown = point.anonymous_kb - first.anonymous_kb;
      std::string beyond = "";
      if (none != nullptr && &m != none &&
          static_cast<size_t>(point.pastes) < none->points.size()) {
        const MemoryPoint& control = none->points[static_cast<size_t>(point.pastes)];
        beyond = std::to_string(grown - (control.anonymous_kb - none->points.front().anonymous_kb));
      }
      long long heap_kb = 0, new_kb = 0, others_kb = 0;
      for (const MappingGrowth& g : mapping_growth(first.mappings, point.mappings)) {
        if (g.mapping.name == "[heap]") {
          heap_kb += g.grown_kb;
        } else if (g.mapping.name.rfind("anonymous", 0) == 0) {
          (g.is_new ? new_kb : others_kb) += g.grown_kb;
        }
      }
      std::printf("  %-20s %6d %7.1f %9s %8lld %8lld %8lld %8s %8lld %8lld %8lld %10s\n",
                  m.name.c_str(), point.pastes, point.paste_seconds,
                  point.rows_held < 0 ? "-" : std::to_string(point.rows_held).c_str(), point.rss_kb,
                  point.anonymous_kb, grown, beyond.c_str(), heap_kb, new_kb, others_kb,
                  point.rows_held < 0
                      ? "-"
                      : number(static_cast<double>(point.rows_held) * 160 / 1024, 0).c_str());
    }
  }
  // Past the first paste, which is also the first time the program takes a paste and prints
  // fast enough to fill its third frame record: the growth per row kept from there on.
  for (const HistoryMemory& m : h.memory) {
    if (!m.failure.empty() || m.points.size() < 3) continue;
    const MemoryPoint& from = m.points[1];
    const MemoryPoint& to = m.points.back();
    const long long grown = to.anonymous_kb - from.anonymous_kb;
    std::printf("  %-20s pastes 1 to %d: RssAnon %+lld KB", m.name.c_str(), to.pastes, grown);
    if (m.capacity > 0 && to.rows_held > from.rows_held) {
      std::printf(
          " for %lld more rows held, %.0f B a row",
          static_cast<long long>(to.rows_held - from.rows_held),
          1024.0 * static_cast<double>(grown) / static_cast<double>(to.rows_held - from.rows_held));
    } else if (m.capacity > 0) {
      std::printf(" with the history full");
    }
    std::printf("\n");
  }

  std::printf("\nMappings that grew by 64 KB or more from the sign-up to the last paste:\n");
  for (const HistoryMemory& m : h.memory) {
    if (!m.failure.empty() || m.points.size() < 2) continue;
    for (const MappingGrowth& g :
         mapping_growth(m.points.front().mappings, m.points.back().mappings)) {
      if (g.grown_kb < 64) continue;
      std::printf("  %-20s %-26s %-16s %8lld KB of %8lld KB, +%lld KB%s\n", m.name.c_str(),
                  g.range.c_str(), g.mapping.name.c_str(), g.mapping.rss_kb, g.mapping.size_kb,
                  g.grown_kb, g.is_new ? " (new)" : "");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::vector<Desktop> desktops;
  std::string reference_path;
  bool history_figures = false;
  int history_pastes = default_history_pastes;
  bool scale_figures = false;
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
    } else if (argument == "--history-figures") {
      history_figures = true;
    } else if (argument == "--history-pastes" && i + 1 < argc) {
      history_pastes = std::max(0, std::atoi(argv[++i]));
    } else if (argument == "--scale-figures") {
      scale_figures = true;
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.empty()) {
    std::fprintf(stderr,
                 "usage: %s <program> [presses] [xterm] [--desktops bare,openbox,i3,i3-tiled,...]"
                 " [--reference PROGRAM] [--history-figures] [--history-pastes N]"
                 " [--scale-figures]\n",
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
    if (history_figures) {
      const HistoryFigures h = measure_history(positional[0], presses, history_pastes, desktop);
      print_history_report(h, presses);
      if (!h.failure.empty()) result = 1;
    }
    if (scale_figures) {
      std::vector<Figures> by_scale;
      for (const int scale : scales) {
        const Subject scaled{"pilo_bot", positional[0], {"--scale", std::to_string(scale)},
                             "Untitled", true,          scale};
        by_scale.push_back(measure(scaled, presses, desktop, scale_screen));
        summary.emplace_back(desktop.name + " / --scale " + std::to_string(scale), by_scale.back());
        if (!by_scale.back().failure.empty()) result = 1;
      }
      print_scale_report(by_scale, presses);
    }
  }
  print_summary(summary);
  return result;
}
