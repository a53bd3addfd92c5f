// The message-box routine when memory runs out while a box is being built.
//
// This binary replaces the global operator new with one that can be told to fail from the
// n-th allocation on: the seam through which a test makes the request's copies or the
// code-page conversion run dry. A box that cannot be built ends the process quietly with 0.
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/process.h"

namespace {

// Allocations still served before every further one fails; -1: never fail.
std::atomic<long> allocations_left{-1};

void* allocate(std::size_t size) {
  long left = allocations_left.load();
  while (left > 0 && !allocations_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

// Long enough that neither text fits a string's inline buffer, with bytes above 127 for the
// code-page conversion.
const std::string long_text =
    "Line: 22 (in main module)\nIllegal function call \x9b\x9c\nContinue?";
const std::string long_title = "Unhandled Error #5 \xe1\xe2\xe3";

// Exit code of a child that got past the box: the box was built after all.
constexpr int box_was_built = 3;

// Runs `body` in a child process with `served` allocations left; its exit status.
template <typename Body>
int status_of_child(long served, Body body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    allocations_left = served;
    body();
    allocations_left = -1;
    exit_process(box_was_built);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(MessageBoxMemory, ABoxThatCannotBeBuiltEndsQuietlyWithZero) {
  // The real box, with no display to show it on: SDL fails and the routine says the box on
  // stderr. Every allocation on the way fails in turn, first the request's text, last the
  // code-page conversion, until there are enough for the whole box.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  set_message_box_handler(nullptr);
  long served = 0;
  for (; served < 64; ++served) {
    const int status = status_of_child(
        served, [] { show_message_box(long_text, long_title, BoxButtons::yes_no, true); });
    ASSERT_TRUE(WIFEXITED(status))
        << "ended by signal " << WTERMSIG(status) << " with " << served << " allocations served";
    if (WEXITSTATUS(status) == box_was_built) break;
    ASSERT_EQ(WEXITSTATUS(status), 0) << served << " allocations served";
  }
  // The text, the title and both conversions each need at least one.
  EXPECT_GE(served, 4);
  EXPECT_LT(served, 64) << "the box was never built";
}

TEST(MessageBoxMemoryWithHandler, AFailingHandlerEndsQuietlyWithZero) {
  // A test's handler that runs out of memory too: the same quiet end.
  EXPECT_EXIT(
      {
        set_message_box_handler([](const BoxRequest&) -> BoxAnswer { throw std::bad_alloc(); });
        show_message_box("text", "title", BoxButtons::ok);
        exit_process(box_was_built);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
