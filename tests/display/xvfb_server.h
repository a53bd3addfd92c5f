// A private Xvfb for tests that need a real window: started on a display number the server
// picks itself (-displayfd), so tests running side by side never race for one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

// Whether the server offers MIT-SHM, through which a client hands it images in shared memory.
// A remote display (ssh -X) or a client in a container with an IPC namespace of its own has
// none: then the OpenGL driver sends every picture over the connection with XPutImage.
enum class XvfbSharedMemory { offered, absent };

// The window-test binaries run on a server without MIT-SHM when this is set to 1 in their
// environment.
XvfbSharedMemory shared_memory_wanted();

class XvfbServer {
 public:
  static constexpr const char* default_screen = "1280x1024x24";
  // How long a server may take to name its display before it is taken for stuck.
  static constexpr std::chrono::seconds ready_timeout{30};

  // Starts the server and points DISPLAY at it. False when it did not come up; one that
  // named no display within ready_timeout is killed and started once more.
  bool start(const std::string& screen = default_screen,
             XvfbSharedMemory shared_memory = XvfbSharedMemory::offered);
  void stop();
  // Ends the server at once, as a crash or a dropped session would (SIGKILL), and clears
  // the socket file it leaves. Its display number stays taken until stop(): a client of the
  // test that connects afterwards finds no server, never the next test's server that
  // -displayfd would have given the freed number to.
  void kill();
  const std::string& display_name() const { return display_name_; }
  pid_t pid() const { return pid_; }

  // How the server stands: "still running", "exited with code N", "killed by signal N (...)",
  // as the test left it.
  std::string state() const;
  // What the server wrote on its stderr so far (kept in a file until stop()), without the
  // lines of its search for a free number.
  std::string error_output() const;
  // Both, for the output of a test that failed.
  std::string report() const;

 private:
  enum class Started { ready, failed, never_ready };
  Started start_once(const std::string& screen, XvfbSharedMemory shared_memory);

  pid_t pid_ = -1;
  std::string display_name_;
  std::string stderr_path_;
  bool killed_ = false;   // by kill(): the state says so instead of asking a reaped pid
  int held_number_ = -1;  // the killed server's display name, bound to nobody's listener
};

// The server's report after each test that failed, in the window test binaries, whose one
// server runs through all their tests.
class XvfbReportOnFailure : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& test) override;
};

// The environment every window test binary installs from its main().
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static XvfbServer& server();
};
