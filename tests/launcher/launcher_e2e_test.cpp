// The built launcher, end to end: a fake browser on PATH, a fresh home directory, the real server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "db/url.h"
#include "support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path launcher_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "quorvin";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls cond every 50 ms until it holds or the deadline passes.
template <class F>
bool wait_for(F cond, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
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
    // Records its pid and arguments, then stays up until killed, like a browser window.
    fs::path browser = bin / "microsoft-edge";
    {
      std::ofstream s(browser);
      s << "#!/bin/sh\necho \"$$ $*\" >> '" << browser_log.string() << "'\nexec /bin/sleep 600\n";
    }
    fs::permissions(browser, fs::perms::owner_all);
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
  }

  pid_t start_launcher(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv = {launcher_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs = {"HOME=" + home.string(), "PATH=" + bin.string(), "QUORVIN_LOG_LEVEL=INFO"};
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

  // The exit status once the process has ended within the limit.
  std::optional<int> exit_status(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    bool done = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!done) return std::nullopt;
    std::erase(launchers, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  qvtest::TempDir tmp;
  fs::path bin, home, browser_log;
  std::vector<pid_t> launchers;
};

TEST_F(LauncherEndToEnd, ServesOnceAndASecondLaunchAttaches) {
  pid_t first = start_launcher({}, "first");
  ASSERT_TRUE(wait_for([&] { return !browser_calls().empty(); }, std::chrono::seconds(30)))
      << read_file(tmp.path() / "first.out");

  fs::path data = home / ".quorvin";
  std::string profile = (data / "browser-data").string();
  std::string call = browser_calls().at(0);
  const std::string prefix = "--app=http://127.0.0.1:";
  ASSERT_EQ(call.rfind(prefix, 0), 0u) << call;
  int port = std::stoi(call.substr(prefix.size()));
  EXPECT_GE(port, 8001);
  EXPECT_LE(port, 8010);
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
  EXPECT_EQ(exit_status(second, std::chrono::seconds(20)), 0) << read_file(tmp.path() / "second.out");
  ASSERT_TRUE(wait_for([&] { return browser_calls().size() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(browser_calls().at(1), prefix + std::to_string(port) + " --user-data-dir=" + profile);

  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first launcher must still serve";
  auto again = cli.Get("/health");
  ASSERT_TRUE(again);
  EXPECT_EQ(Json::parse(again->body)["pid"], first);
}

}  // namespace
