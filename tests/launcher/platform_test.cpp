/*
 * Checks the launcher's platform-dependent parts. The choices of data directory, window flags and
 * browser paths take the platform as an argument, so the macOS and Windows rules can be tested on
 * any machine. The remaining tests touch the real system: they create directories, search PATH and
 * start child processes. Those rely on POSIX shell scripts, and the descriptor test also needs
 * /proc.
 */
#include "launcher/platform.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using launcher::Platform;
using launcher::ScreenSize;

// The last argument matters on Windows only, and an empty string there counts the same as none.
// Both sides of each comparison join their paths through fs::path, so the backslashes need no
// Windows machine.
TEST(LauncherPlatform, DataDirectoryPerPlatform) {
  fs::path home = "/home/ana";
  EXPECT_EQ(launcher::data_directory_for(Platform::Other, home, std::nullopt), home / ".quorvin");
  EXPECT_EQ(launcher::data_directory_for(Platform::Other, home, "/ignored"), home / ".quorvin");
  EXPECT_EQ(launcher::data_directory_for(Platform::MacOS, home, std::nullopt),
            home / "Library" / "Application Support" / "quorvin");
  EXPECT_EQ(launcher::data_directory_for(Platform::Windows, home, std::string("C:\\Users\\ana\\AppData\\Roaming")),
            fs::path("C:\\Users\\ana\\AppData\\Roaming") / "quorvin");
  EXPECT_EQ(launcher::data_directory_for(Platform::Windows, home, std::string()), home / "quorvin");
  EXPECT_EQ(launcher::data_directory_for(Platform::Windows, home, std::nullopt), home / "quorvin");
}

TEST(LauncherPlatform, NewDataDirectoryIsPrivate) {
  qvtest::TempDir tmp;
  fs::path dir = tmp.path() / "a" / "b" / ".quorvin";
  launcher::create_private_directory(dir);
  ASSERT_TRUE(fs::is_directory(dir));
  // Equality with owner_all means more than access for the owner: any bit for the group or others
  // would fail the test.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  launcher::create_private_directory(dir);  // already there: fine
}

// On macOS the expected x centres the window: (1280 - 1200) / 2 = 40 and (3000 - 1440) / 2 = 780.
// For a width of 1000 the sum would be -12, so it becomes 0. A missing screen size, or one with a
// zero or negative side, gives the fixed 1280 by 800. A profile already sized gets no flags on any
// platform listed.
TEST(LauncherPlatform, WindowFlagsPerPlatform) {
  struct Case {
    Platform platform;
    bool sized;
    std::optional<ScreenSize> screen;
    std::vector<std::string> flags;
  } cases[] = {
      {Platform::Other, false, std::nullopt, {"--start-maximized"}},
      {Platform::Windows, false, std::nullopt, {"--start-maximized"}},
      {Platform::Other, true, std::nullopt, {}},
      {Platform::MacOS, true, ScreenSize{1280, 800}, {}},
      {Platform::MacOS, false, ScreenSize{1280, 800}, {"--window-size=1200,700", "--window-position=40,40"}},
      {Platform::MacOS, false, ScreenSize{3000, 2000}, {"--window-size=1440,900", "--window-position=780,40"}},
      // Smaller than the minimum: the minimum, pinned to the left edge.
      {Platform::MacOS, false, ScreenSize{1000, 600}, {"--window-size=1024,700", "--window-position=0,40"}},
      {Platform::MacOS, false, std::nullopt, {"--window-size=1280,800", "--window-position=0,40"}},
      {Platform::MacOS, false, ScreenSize{0, 900}, {"--window-size=1280,800", "--window-position=0,40"}},
      {Platform::MacOS, false, ScreenSize{1600, -1}, {"--window-size=1280,800", "--window-position=0,40"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher::window_flags(c.platform, c.sized, c.screen), c.flags)
        << static_cast<int>(c.platform) << " sized=" << c.sized;
  }
}

TEST(LauncherPlatform, ChromiumCandidatesKeepOrderAndOnlyExistingFiles) {
  // The set sorts the "(x86)" path ahead of the Edge path, while the result expected below has
  // Edge first. The order must therefore come from the launcher's own list and not from what is
  // found.
  std::set<std::string> files = {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                                 R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
                                 R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)"};
  auto is_file = [&](const std::string& p) { return files.count(p) > 0; };
  auto on_path = [](const std::string& name) -> std::optional<std::string> {
    if (name == "chromium" || name == "google-chrome-stable") return "/usr/bin/" + name;
    return std::nullopt;
  };
  EXPECT_EQ(launcher::chromium_app_candidates(Platform::MacOS, is_file, on_path),
            std::vector<std::string>{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"});
  EXPECT_EQ(launcher::chromium_app_candidates(Platform::Windows, is_file, on_path),
            (std::vector<std::string>{R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
                                      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)"}));
  EXPECT_EQ(launcher::chromium_app_candidates(Platform::Other, is_file, on_path),
            (std::vector<std::string>{"/usr/bin/google-chrome-stable", "/usr/bin/chromium"}));
}

TEST(LauncherPlatform, FindOnPathWantsAnExecutableFile) {
  qvtest::TempDir tmp;
  fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  { std::ofstream(a / "tool") << "#!/bin/sh\n"; }  // not executable
  // A directory normally carries execute permission too, so a check of the permission bits alone
  // would accept this one.
  fs::create_directory(a / "dirtool");
  { std::ofstream(b / "tool") << "#!/bin/sh\n"; }
  fs::permissions(b / "tool", fs::perms::owner_all);
  // Directory a comes first, so its tool without execute permission is met before the usable one
  // in b; the search has to go on instead of giving up.
  qvtest::ScopedEnv path("PATH", a.string() + ":" + b.string());
  EXPECT_EQ(launcher::find_on_path("tool"), (b / "tool").string());
  EXPECT_EQ(launcher::find_on_path("dirtool"), std::nullopt);
  EXPECT_EQ(launcher::find_on_path("absent"), std::nullopt);
}

TEST(LauncherPlatform, PopupTextEndsWithTheLogPath) {
  EXPECT_EQ(launcher::popup_text("It broke.", "/home/ana/.quorvin/quorvin.log"),
            "It broke.\n\nSee log for details:\n/home/ana/.quorvin/quorvin.log");
}

TEST(LauncherPlatform, SpawnPassesArgvVerbatimWithoutAShell) {
  qvtest::TempDir tmp;
  fs::path out = tmp.path() / "args";
  fs::path script = tmp.path() / "record";
  {
    // The inner block closes the stream before the script runs. Otherwise its text might not be
    // written yet, and Linux refuses to execute a file that is still open for writing.
    std::ofstream s(script);
    // The quoted "$@" keeps each argument whole and leaves out the script's own name, so the file
    // holds one line for each argument after argv[0].
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  std::vector<std::string> argv = {script.string(), "--app=http://127.0.0.1:8001", "$(touch pwned)", "a b;c", "*"};
  // Waiting for the exit first makes sure the script has finished writing before its output is
  // read.
  EXPECT_EQ(launcher::wait_process(launcher::spawn_process(argv, false)), 0);

  std::ifstream in(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"--app=http://127.0.0.1:8001", "$(touch pwned)", "a b;c", "*"}));
  // A shell would have run the touch command inside the argument and left this file behind.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  // A program that cannot be started is reported by spawn_process itself, so the launcher can go
  // on to the next browser without waiting for an exit status.
  EXPECT_THROW(launcher::spawn_process({(tmp.path() / "missing").string()}, false), std::system_error);
}

// A browser that outlives the launcher must not keep the server's listening socket open, or the
// next launch would find the port taken by a process that never answers.
TEST(LauncherPlatform, SpawnedProcessKeepsOnlyTheStandardDescriptors) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);  // inheritable on purpose
  // A listener numbered 0 to 2 would fall among the descriptors the child may keep, and the test
  // would prove nothing.
  ASSERT_GE(listener, 3);
  launcher::ProcessId pid = launcher::spawn_process({"/bin/sleep", "30"}, false);
  std::set<std::string> fds;
  // The child must still be running here, since its descriptors can no longer be listed once it
  // has ended; the long sleep gives the time for that.
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) fds.insert(e.path().filename());
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Collects the killed child before the checks, so a failing one leaves neither a running process
  // nor a zombie.
  launcher::wait_process(pid);
  ::close(listener);
  for (const auto& fd : fds) EXPECT_LE(std::stoi(fd), 2) << "descriptor " << fd << " leaked into the child";
  EXPECT_EQ(fds.count(std::to_string(listener)), 0u);
}

}  // namespace
