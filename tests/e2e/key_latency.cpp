// Figures of the running program, measured as a person would see them: the time from a key
// press to the changed pixels in the window, idle CPU use and resident memory.
//
//   key_latency <program> [presses]
//
// Run by tools/measure_figures.sh; prints p50/p90/p99 latency, CPU % of one core over 10 s
// of idling at the prompt, and VmRSS.
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/screen_reader.h"
#include "tests/e2e/x_session.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with ')': utime and stime are the 12th and 13th.
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stoull(field);
    if (i == 13) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string resident_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
  }
  return "unknown";
}

bool cell_has_ink(const XSession& session, Window window, int column, int row) {
  const auto pixels = session.capture(window, (column - 1) * 8, (row - 1) * 16, 8, 13);
  return std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [presses]\n", argv[0]);
    return 2;
  }
  const int presses = argc > 2 ? std::atoi(argv[2]) : 200;
  XSession session;
  ProgramProcess program(argv[1], session);
  Window window = 0;
  wait_until([&] { return (window = session.find_window("Untitled")) != 0; },
             std::chrono::seconds(20));
  if (window == 0) return 1;
  session.place_on_screen(window);
  session.focus(window);

  auto screen = [&] { return decode_screen(session.capture(window, 640, 400)); };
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
  wait_until([&] { return screen().row(3) == ">"; }, std::chrono::seconds(10));

  std::vector<double> latencies_ms;
  for (int i = 0; i < presses; ++i) {
    const auto start = Clock::now();
    session.press_keysym(XK_a, true);
    session.press_keysym(XK_a, false);
    // Poll the one cell every millisecond, so the polling adds little to what is measured.
    wait_until([&] { return cell_has_ink(session, window, 4, 3); }, std::chrono::seconds(5),
               std::chrono::milliseconds(1));
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    session.tap_keysym(XK_BackSpace);
    wait_until([&] { return !cell_has_ink(session, window, 4, 3); }, std::chrono::seconds(5));
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto percentile = [&](double p) {
    return latencies_ms[static_cast<size_t>(p * (latencies_ms.size() - 1))];
  };

  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu_before = cpu_seconds(program.pid());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpu_after = cpu_seconds(program.pid());

  std::printf("key-to-pixel latency over %d presses: p50 %.1f ms, p90 %.1f ms, p99 %.1f ms\n",
              presses, percentile(0.50), percentile(0.90), percentile(0.99));
  std::printf("idle CPU over 10 s at the prompt: %.2f %% of one core\n",
              (cpu_after - cpu_before) * 10.0);
  std::printf("resident memory:%s\n", resident_memory(program.pid()).c_str());
  session.request_close(window);
  program.wait_exit(std::chrono::seconds(10));
  return 0;
}
