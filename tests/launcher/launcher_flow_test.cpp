/*
 * Runs the launcher's whole decision path in one process, with no real browser, port or server.
 * The fixture's deps() builds a set of callbacks that read their answers from the fixture's fields
 * and record what the launcher did in others. A test sets the fields, calls run_launcher and then
 * compares the records, the environment variables and the files in a temporary home. Time is a
 * plain number that moves only when the launcher sleeps or waits for a browser, so waits of
 * minutes or hours pass at once. The records add up over several runs within one test unless it
 * clears them.
 */
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "api/presence.h"
#include "app/server_app.h"
#include "db/url.h"
#include "launcher_fixtures.h"
#include "support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using launcher::Identity;
using launcher::LaunchResult;

// A server that opens no socket: start() only notes the port, through a pointer into the fixture,
// so the number can still be read after the launcher has destroyed this object.
class FakeServer final : public launcher::ServerThread {
 public:
  FakeServer(std::exception_ptr failure, int* started_on) : failure_(std::move(failure)), started_on_(started_on) {}
  void start(int port) override { *started_on_ = port; }
  std::exception_ptr error() const override { return failure_; }
  // Without a failure the server stays alive for good, so a run has to end through the launcher's
  // own decision, such as a closed window or missing presence. With one, it counts as dead from
  // the beginning.
  bool alive() const override { return !failure_; }
  void wait() override {}

 private:
  std::exception_ptr failure_;
  int* started_on_;
};

// The class name is part of the popup texts expected below, where it stands without its namespace;
// renaming the class means changing those texts too.
class StartFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened reads as an empty string, so a missing one shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Everything the launcher touches, faked: the machine's ports, browsers, clock and server.
class LauncherFlow : public ::testing::Test {
 protected:
  // The callbacks hold a pointer to the fixture and look up its fields when called, so a change
  // made after deps() still counts. A test that needs other arguments or another ladder edits the
  // returned value before the run.
  launcher::LauncherDeps deps() {
    launcher::LauncherDeps d;
    d.platform = launcher::Platform::Other;
    d.data_directory = [this] { return home.path() / ".quorvin"; };
    d.resource_dir = "/opt/quorvin";
    d.log_to_file = false;
    d.port_is_free = [this](int p) { return taken.count(p) == 0; };
    // A port without an entry in answers behaves like a program that does not reply. An entry goes
    // through the real identity_from_body, so the tests write the JSON a server would send.
    d.probe = [this](int p) -> std::optional<Identity> {
      auto it = answers.find(p);
      if (it == answers.end()) return std::nullopt;
      return launcher::identity_from_body(it->second);
    };
    d.chromium_candidates = [this] { return browsers; };
    d.screen_size = [] { return std::nullopt; };
    d.spawn_browser = [this](const std::vector<std::string>& argv) -> launcher::ProcessId {
      // Recorded before the possible throw, so spawned counts failed attempts as well as
      // successful ones.
      spawned.push_back(argv);
      if (broken_browsers.count(argv[0])) throw std::system_error(ENOENT, std::generic_category(), "no such file");
      // The id belongs to no process; wait_browser takes it without looking at it.
      return 4242;
    };
    d.wait_browser = [this](launcher::ProcessId) {
      // The window's whole life passes in one step of the fake clock. This is how the launcher can
      // tell a window that stayed open from a browser that returned at once.
      t += window_lives_s;
      return 0;
    };
    d.open_default_browser = [this](const std::string& url) {
      defaults.push_back(url);
      // Notes the tracker's state at the moment of opening, which lets a test prove the order of
      // the two steps and not just that both happened.
      presence_on_at_open.push_back(tracker.enabled());
      return true;
    };
    d.popup = [this](const std::string& message, const std::string&) { popups.push_back(message); };
    d.monotonic = [this] { return t; };
    d.sleep = [this](double s) { t += s; };
    d.presence = &tracker;
    d.load_server = [this] {
      ++loads;
      // What the server would start with, read from the environment the launcher prepared.
      server_options = app::options_from_env();
      return std::make_unique<FakeServer>(server_failure, &started_on);
    };
    d.say = [](const std::string&) {};
    return d;
  }

  // Built from the same URL the launcher puts into QUORVIN_DATABASE_URL when none was given, so an
  // answer carrying this key looks like the launcher's own instance.
  std::string own_key() const {
    return db::instance_key("sqlite:///" + (home.path() / ".quorvin" / "quorvin.db").string());
  }
  fs::path data() const { return home.path() / ".quorvin"; }

  // Declared first, so the variables are cleared before the other members are built and restored
  // after they are gone.
  qvtest::LauncherEnv env;
  qvtest::TempDir home;
  std::set<int> taken;
  std::map<int, std::string> answers;
  std::vector<std::string> browsers = {"/usr/bin/google-chrome", "/usr/bin/chromium"};
  std::set<std::string> broken_browsers;
  double window_lives_s = 3600.0;
  std::exception_ptr server_failure;
  std::optional<app::ServerOptions> server_options;
  api::Presence tracker;
  double t = 100.0;
  int loads = 0;
  int started_on = 0;
  std::vector<std::vector<std::string>> spawned;
  std::vector<std::string> defaults;
  std::vector<bool> presence_on_at_open;
  std::vector<std::string> popups;
};

// The default fields give the plain case: all ports free, two working browsers and a window that
// stays open for an hour. Presence must stay off here, because the end of the window ends the run.
TEST_F(LauncherFlow, ServesInAnAppWindowAndEndsWithIt) {
  LaunchResult r = launcher::run_launcher(deps());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.exit_now);
  ASSERT_EQ(loads, 1);
  EXPECT_EQ(started_on, 8001);

  EXPECT_TRUE(fs::is_directory(data() / "browser-data"));
  EXPECT_EQ(fs::status(data()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(env.get("QUORVIN_PACKAGED"), "1");
  EXPECT_EQ(env.get("QUORVIN_DATABASE_URL"), "sqlite:///" + (data() / "quorvin.db").string());
  EXPECT_EQ(env.get("STATIC_DIR"), "/opt/quorvin/static");
  EXPECT_EQ(env.get("QUORVIN_PORT"), "8001");
  EXPECT_EQ(env.get("QUORVIN_DATA_DIR"), data().string());
  EXPECT_EQ(env.get("QUORVIN_APP_WINDOW"), "1");
  EXPECT_EQ(read_file(data() / "last-port"), "8001");
  // The server reads exactly that: managed, on its port, packaged, over the data directory's database.
  ASSERT_TRUE(server_options);
  EXPECT_EQ(server_options->database_url, "sqlite:///" + (data() / "quorvin.db").string());
  EXPECT_EQ(server_options->static_dir, "/opt/quorvin/static");
  EXPECT_EQ(server_options->cors_port_value, "8001");
  EXPECT_EQ(server_options->data_dir, data().string());
  EXPECT_TRUE(server_options->app_window_available);
  EXPECT_TRUE(server_options->packaged);

  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"/usr/bin/google-chrome", "--app=http://127.0.0.1:8001",
                                                  "--user-data-dir=" + (data() / "browser-data").string(),
                                                  "--start-maximized"}));
  // This marker stays in the profile after a window has started; the next test relies on it to see
  // the sizing flag left out.
  EXPECT_TRUE(fs::exists(data() / "browser-data" / ".qv-window-sized-v1"));
  EXPECT_FALSE(tracker.enabled());
  EXPECT_TRUE(defaults.empty());
  EXPECT_TRUE(popups.empty());
}

TEST_F(LauncherFlow, SecondWindowStartSkipsSizingAndTriesTheNextBrowserOnFailure) {
  launcher::run_launcher(deps());
  spawned.clear();
  broken_browsers = {"/usr/bin/google-chrome"};
  launcher::run_launcher(deps());
  // Chrome's failed attempt is the first entry and Chromium's is the second, both from the second
  // run alone since the list was cleared.
  ASSERT_EQ(spawned.size(), 2u);
  EXPECT_EQ(spawned[1], (std::vector<std::string>{"/usr/bin/chromium", "--app=http://127.0.0.1:8001",
                                                  "--user-data-dir=" + (data() / "browser-data").string()}));
}

TEST_F(LauncherFlow, QuickWindowHandoffKeepsTheServerUnderPresence) {
  // One second on the fake clock is too short for a real window: the browser has handed the page
  // to a process that was already running. Its exit must not end the server.
  window_lives_s = 1.0;
  LaunchResult r = launcher::run_launcher(deps());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.exit_now);
  EXPECT_TRUE(tracker.enabled());
  // No tab ever beat: the watchdog ended it after the start-up grace, not at the browser's exit.
  EXPECT_GT(t, 100.0 + 2.5 + 1.0 + 300.0);
}

TEST_F(LauncherFlow, NoChromiumEnablesPresenceBeforeTheDefaultBrowserOpens) {
  browsers.clear();
  LaunchResult r = launcher::run_launcher(deps());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(env.get("QUORVIN_APP_WINDOW"), "0");
  EXPECT_EQ(defaults, std::vector<std::string>{"http://127.0.0.1:8001"});
  // The single true shows that presence was on before the page opened. The marker must also be
  // absent, as no window was ever sized.
  EXPECT_EQ(presence_on_at_open, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(data() / "browser-data" / ".qv-window-sized-v1"));
}

TEST_F(LauncherFlow, AllBrowsersFailingFallsBackToPresenceAndTheDefaultBrowser) {
  broken_browsers = {"/usr/bin/google-chrome", "/usr/bin/chromium"};
  launcher::run_launcher(deps());
  EXPECT_EQ(spawned.size(), 2u);
  EXPECT_EQ(presence_on_at_open, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(data() / "browser-data" / ".qv-window-sized-v1"));
}

TEST_F(LauncherFlow, BrowserModeFromTheFileOrTheCommandLine) {
  fs::create_directories(data());
  // Spaces, capitals and the line end must not matter when the mode is read from the file.
  std::ofstream(data() / "launch-mode") << " BROWSER \n";
  launcher::run_launcher(deps());
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(presence_on_at_open, std::vector<bool>{true});

  // The command line overrides the file for one launch.
  tracker.reset();
  defaults.clear();
  auto d = deps();
  // Two modes are given and the last one counts, so App wins over both --browser and the file.
  d.args = {"--browser", "--app-window"};
  launcher::run_launcher(d);
  EXPECT_EQ(spawned.size(), 1u);
  EXPECT_TRUE(defaults.empty());
}

TEST_F(LauncherFlow, AttachesToItsOwnInstanceWithoutServing) {
  // Port 8002 is free, yet the launcher must not serve there: its own instance on 8003 comes
  // first, even though 8001 is taken and silent.
  taken = {8001, 8003};
  answers[8003] = R"({"app":"quorvin","instance_key":")" + own_key() + R"(","pid":1,"version":"3.3.3"})";
  LaunchResult r = launcher::run_launcher(deps());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.exit_now);
  EXPECT_EQ(loads, 0);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0][1], "--app=http://127.0.0.1:8003");
  EXPECT_FALSE(tracker.enabled());
  // Attaching prepares no server, so neither the variables nor the port file may be written.
  EXPECT_FALSE(env.get("QUORVIN_PORT"));
  EXPECT_FALSE(env.get("QUORVIN_DATA_DIR"));
  EXPECT_FALSE(fs::exists(data() / "last-port"));

  auto d = deps();
  d.args = {"--browser"};
  launcher::run_launcher(d);
  EXPECT_EQ(defaults, std::vector<std::string>{"http://127.0.0.1:8003"});
}

TEST_F(LauncherFlow, ExhaustedLadderShowsTheNoPortTextAndExitsWith3) {
  // The empty ladder stands for the default range. The second case shows that the range in the
  // message follows the ladder in use.
  struct Case {
    launcher::PortLadder ladder;
    const char* tried;
  } cases[] = {{{}, "8001-8010"}, {{40001, 3}, "40001-40003"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tried);
    taken.clear();
    popups.clear();
    for (int p = c.ladder.first; p <= c.ladder.last(); ++p) taken.insert(p);
    // The second rung answers as the same program but with another key, so it serves other data
    // and must be treated like any foreign program.
    answers[c.ladder.first + 1] = R"({"app":"quorvin","instance_key":"ffffffffffffffff"})";
    auto d = deps();
    d.ladder = c.ladder;
    LaunchResult r = launcher::run_launcher(d);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(loads, 0);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0], "Quorvin could not find a free network port on this computer.\n\n"
                         "It tried ports " + std::string(c.tried) +
                             " on 127.0.0.1 and every one of them is in use by another program. Close the "
                             "other programs — or restart your computer — and start Quorvin again.");
  }
}

TEST_F(LauncherFlow, AMovedLadderServesOnItsFirstFreeRung) {
  taken = {40001};
  auto d = deps();
  d.ladder = {40001, 3};
  launcher::run_launcher(d);
  EXPECT_EQ(started_on, 40002);
  EXPECT_EQ(env.get("QUORVIN_PORT"), "40002");
}

TEST_F(LauncherFlow, ServerFailingAtStartIsReportedWithItsType) {
  server_failure = std::make_exception_ptr(StartFailure("could not listen on 127.0.0.1:8001"));
  LaunchResult r = launcher::run_launcher(deps());
  EXPECT_NE(r.status, 0);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0],
            "The local server stopped during startup.\n\nStartFailure: could not listen on 127.0.0.1:8001");
  // The port is remembered only for a server that came up; a failed start must leave no file and
  // open no browser.
  EXPECT_FALSE(fs::exists(data() / "last-port"));
  EXPECT_TRUE(spawned.empty());

  popups.clear();
  // With an empty message the text ends after the type name, without a dangling colon.
  server_failure = std::make_exception_ptr(StartFailure(""));
  launcher::run_launcher(deps());
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0], "The local server stopped during startup.\n\nStartFailure");
}

TEST_F(LauncherFlow, KeepsAGivenDatabaseUrlAndTheStickyPort) {
  ::setenv("QUORVIN_DATABASE_URL", "sqlite:////elsewhere/q.db", 1);
  fs::create_directories(data());
  // The remembered port is tried but found taken, so the launch falls back to the first rung,
  // 8001, and the file is rewritten to match.
  std::ofstream(data() / "last-port") << "8006";
  taken = {8006};  // foreign now
  launcher::run_launcher(deps());
  EXPECT_EQ(env.get("QUORVIN_DATABASE_URL"), "sqlite:////elsewhere/q.db");
  EXPECT_EQ(started_on, 8001);
  EXPECT_EQ(read_file(data() / "last-port"), "8001");
}

}  // namespace
