// The built launcher, end to end: a fake browser on PATH, a fresh home directory, the real server,
// and a port ladder of free ephemeral ports so nothing else on the machine is in the way.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "db/url.h"
#include "launcher/ports.h"
#include "support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds only what never happens; each wait ends as soon as its event does.
constexpr std::chrono::seconds kDeadline{60};

fs::path launcher_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "quorvin";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A port the kernel hands out for loopback right now.
int ephemeral_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("no ephemeral port could be bound on 127.0.0.1");
  return ntohs(addr.sin_port);
}

// Three consecutive free ports from the ephemeral range: the launcher's ladder for the test.
launcher::PortLadder free_ladder() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int p = ephemeral_port();
    if (p + 2 <= 65535 && launcher::port_is_free(p + 1) && launcher::port_is_free(p + 2)) return {p, 3};
  }
  throw std::runtime_error("no three consecutive free ports on 127.0.0.1");
}

class LauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(launcher_binary())) << "build the quorvin target first";
    bin = tmp.path() / "bin";
    home = tmp.path() / "home";
    fs::create_directories(bin);
    fs::create_directories(home);
    browser_log = tmp.path() / "browser.log";
    // Each browser start also writes a line to this pipe, so the test wakes when one happens. The
    // test holds a write end itself: the read end then never reports a hang-up, only data.
    fs::path started = tmp.path() / "browser-started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    started_read = ::open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    started_hold = ::open(started.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(started_read, 0);
    ASSERT_GE(started_hold, 0);
    // Records its pid and arguments, then stays up until killed, like a browser window.
    fs::path browser = bin / "microsoft-edge";
    {
      std::ofstream s(browser);
      s << "#!/bin/sh\necho \"$$ $*\" >> '" << browser_log.string() << "'\necho started > '" << started.string()
        << "'\nexec /bin/sleep 600\n";
    }
    fs::permissions(browser, fs::perms::owner_all);
    ladder = free_ladder();
  }

  void TearDown() override {
    for (pid_t pid : launchers) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::istringstream lines(read_file(browser_log));
    for (std::string line; std::getline(lines, line);) {
      pid_t pid = static_cast<pid_t>(std::stol(line.substr(0, line.find(' '))));
      ::kill(pid, SIGKILL);
    }
    if (started_read >= 0) ::close(started_read);
    if (started_hold >= 0) ::close(started_hold);
  }

  pid_t start_launcher(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv = {launcher_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs = {"HOME=" + home.string(), "PATH=" + bin.string(), "QUORVIN_LOG_LEVEL=INFO",
                                     "QUORVIN_LAUNCHER_FIRST_PORT=" + std::to_string(ladder.first),
                                     "QUORVIN_LAUNCHER_PORT_COUNT=" + std::to_string(ladder.count)};
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = (tmp.path() / (name + ".out")).string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    launchers.push_back(pid);
    return pid;
  }

  std::vector<std::string> browser_calls() {
    std::vector<std::string> out;
    std::istringstream lines(read_file(browser_log));
    for (std::string line; std::getline(lines, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

  // True once the fake browser has been started n times in all.
  bool await_browser_calls(std::size_t n) {
    auto deadline = Clock::now() + kDeadline;
    while (browser_calls().size() < n) {
      pollfd p{started_read, POLLIN, 0};
      if (::poll(&p, 1, milliseconds_left(deadline)) <= 0) return browser_calls().size() >= n;
      char drain[256];
      while (::read(started_read, drain, sizeof drain) > 0) {
      }
    }
    return true;
  }

  // The exit status once the process has ended; nothing when it is still running at the deadline.
  std::optional<int> exit_status(pid_t pid) {
    // A process descriptor becomes readable when the process ends: no polling of waitpid.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) throw std::runtime_error("pidfd_open failed");
    pollfd p{pidfd, POLLIN, 0};
    int ready = ::poll(&p, 1, milliseconds_left(Clock::now() + kDeadline));
    ::close(pidfd);
    int status = 0;
    if (ready <= 0 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
    std::erase(launchers, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  qvtest::TempDir tmp;
  fs::path bin, home, browser_log;
  int started_read = -1, started_hold = -1;
  launcher::PortLadder ladder;
  std::vector<pid_t> launchers;
};

TEST_F(LauncherEndToEnd, ServesOnceAndASecondLaunchAttaches) {
  pid_t first = start_launcher({}, "first");
  ASSERT_TRUE(await_browser_calls(1)) << read_file(tmp.path() / "first.out");

  fs::path data = home / ".quorvin";
  std::string profile = (data / "browser-data").string();
  std::string call = browser_calls().at(0);
  const std::string prefix = "--app=http://127.0.0.1:";
  ASSERT_EQ(call.rfind(prefix, 0), 0u) << call;
  int port = std::stoi(call.substr(prefix.size()));
  // Nothing else was on the ladder: the first rung.
  EXPECT_EQ(port, ladder.first);
  EXPECT_EQ(call, prefix + std::to_string(port) + " --user-data-dir=" + profile + " --start-maximized");

  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(5, 0);
  auto health = cli.Get("/health");
  ASSERT_TRUE(health);
  ASSERT_EQ(health->status, 200);
  Json h = Json::parse(health->body);
  EXPECT_EQ(h["app"], "quorvin");
  EXPECT_EQ(h["instance_key"], db::instance_key("sqlite:///" + (data / "quorvin.db").string()));
  EXPECT_EQ(h["pid"], first);
  EXPECT_EQ(read_file(data / "last-port"), std::to_string(port));
  EXPECT_TRUE(fs::exists(data / "quorvin.log"));
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);

  // Managed: the launcher told the server where it runs and that a window browser exists.
  auto state = cli.Get("/api/launcher");
  ASSERT_TRUE(state);
  Json s = Json::parse(state->body);
  EXPECT_EQ(s["managed"], true);
  EXPECT_EQ(s["lifetime"], "window");
  EXPECT_EQ(s["app_window_available"], true);
  EXPECT_EQ(s["url"], "http://127.0.0.1:" + std::to_string(port));

  // The second launch finds the first and only opens a window onto it; this profile was sized.
  pid_t second = start_launcher({}, "second");
  EXPECT_EQ(exit_status(second), 0) << read_file(tmp.path() / "second.out");
  ASSERT_TRUE(await_browser_calls(2));
  EXPECT_EQ(browser_calls().at(1), prefix + std::to_string(port) + " --user-data-dir=" + profile);

  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first launcher must still serve";
  auto again = cli.Get("/health");
  ASSERT_TRUE(again);
  EXPECT_EQ(Json::parse(again->body)["pid"], first);
}

}  // namespace
