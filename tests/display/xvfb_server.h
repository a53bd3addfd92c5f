// A private Xvfb for tests that need a real window: started on a display number the server
// picks itself (-displayfd), so tests running side by side never race for one.
#pragma once

#include <sys/types.h>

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

  // Starts the server and points DISPLAY at it. False when it did not come up.
  bool start(const std::string& screen = default_screen,
             XvfbSharedMemory shared_memory = XvfbSharedMemory::offered);
  void stop();
  // Ends the server at once, as a crash or a dropped session would (SIGKILL), and clears
  // the lock file and socket it leaves.
  void kill();
  const std::string& display_name() const { return display_name_; }

 private:
  pid_t pid_ = -1;
  std::string display_name_;
};

// The environment every window test binary installs from its main().
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static XvfbServer& server();
};
