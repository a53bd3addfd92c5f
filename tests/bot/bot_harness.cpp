#include "tests/bot/bot_harness.h"

#include <cstdio>
#include <thread>

#include "bot/bot.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "input/keyboard.h"
#include "platform/process.h"
#include "startup/startup.h"

namespace {

int buffered_keys() {
  const int head = load_relaxed(conventional_memory[0x041A]);
  const int tail = load_relaxed(conventional_memory[0x041C]);
  return ((tail - head + 32) % 32) / 2;
}

}  // namespace

std::string screen_line(int row) {
  std::string line = screen_row(*display_image(), row);
  return line.erase(line.find_last_not_of(' ') + 1);
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
  const uint32_t start = clock_ms();
  while (!condition()) {
    if (clock_ms() - start > static_cast<uint32_t>(timeout_ms)) return false;
    sleep_ms(2);
  }
  return true;
}

void BotTest::SetUp() {
  reset_runtime();
  set_message_box_handler([this](const BoxRequest& request) {
    // Death tests see only what the child writes: say the box and the screen on stderr.
    std::fprintf(stderr, "[%s] %s\n%s\n", request.title.c_str(), request.text.c_str(),
                 screen_text().c_str());
    std::lock_guard lock(boxes_mutex_);
    boxes_.push_back(request);
    return BoxAnswer::yes;
  });
}

void BotTest::TearDown() {
  // A conversation that did not reach its end is stopped, so that the next test starts with
  // no program thread at work.
  if (bot_started_) stop_bot();
  set_message_box_handler(nullptr);
}

void BotTest::stop_bot() {
  ProgramFlags& f = flags();
  f.stop_requested = 1;
  f.event_pending = 1;
  // The program thread's fetch_or on threads_finished publishes everything it wrote before.
  EXPECT_TRUE(wait_until([&f] { return (f.threads_finished & 1) != 0; }))
      << "the program thread did not stop";
}

void BotTest::reset_runtime() {
  reset_runtime_tables();
  create_first_screen();
}

void BotTest::start_bot() {
  // Without a main-loop thread nobody hands autodisplay back from -1; at 1 line input has
  // nothing to hand back.
  flags().autodisplay = 1;
  bot_started_ = true;
  std::thread([] { bot_main(); }).detach();
}

void BotTest::type(const std::string& keys) {
  for (const char key : keys) {
    ASSERT_TRUE(wait_until([] { return buffered_keys() < 12; })) << "the program reads no keys";
    const int32_t code = static_cast<uint8_t>(key);
    key_down(code);
    key_up(code);
  }
}

void BotTest::expect_screen(const std::string& written) {
  // Expectations may end a row in spaces (a prompt with an empty answer); the screen text
  // never does.
  std::string expected;
  for (size_t start = 0; start <= written.size();) {
    size_t end = written.find('\n', start);
    if (end == std::string::npos) end = written.size();
    std::string row = written.substr(start, end - start);
    row.erase(row.find_last_not_of(' ') + 1);
    expected += row + '\n';
    start = end + 1;
  }
  wait_until([&expected] { return screen_text() == expected; });
  EXPECT_EQ(screen_text(), expected);
}

void BotTest::wait_for_text(const std::string& text) {
  ASSERT_TRUE(wait_until([&text] { return screen_text().find(text) != std::string::npos; }))
      << "never showed \"" << text << "\"; the screen:\n"
      << screen_text();
}

void BotTest::sign_up(const std::string& name, const std::string& password) {
  wait_for_text("(ONLY LETTERS):");
  type(name + "\r");
  wait_for_text("Enter Password (ONLY LETTERS):");
  type(password + "\r");
  wait_for_text("Press Enter to Continue");
  type("\r");
  wait_for_text("Terminate\n>");
}

bool BotTest::press_keys_until_finished() {
  // The end drains keys pressed before its prompt showed; one pressed after it ends the
  // program within about 100 ms.
  for (int attempt = 0; attempt < 100; ++attempt) {
    type("x");
    if (wait_until([] { return flags().program_finished != 0; }, 300)) return true;
  }
  return false;
}

std::vector<BoxRequest> BotTest::boxes() const {
  std::lock_guard lock(boxes_mutex_);
  return boxes_;
}
