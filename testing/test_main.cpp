// The main of every test program. It runs the tests in a home of their own:
// HOME, the XDG folders and the usbmux socket point into a fresh temporary
// folder (removed at the end), so no test reads or writes the user's files or
// reaches the system's usbmux daemon. Tests that talk to the simulator point
// TOBRIN_USBMUXD_SOCKET at it themselves.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class TestHome {
 public:
  TestHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tobrin-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("test main: mkdtemp");
      std::exit(2);
    }
    root_ = pattern;
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CACHE_HOME", "home/.cache");
    set("XDG_STATE_HOME", "home/.local/state");
    ::setenv("TOBRIN_USBMUXD_SOCKET", (root_ / "no-usbmuxd.sock").c_str(), 1);
    ::unsetenv("TOBRIN_PAIR_RECORD_DIR");
  }
  ~TestHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  void set(const char* name, const char* relative) {
    std::filesystem::path p = root_ / relative;
    std::filesystem::create_directories(p);
    ::setenv(name, p.c_str(), 1);
  }
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  TestHome home;
  return RUN_ALL_TESTS();
}
