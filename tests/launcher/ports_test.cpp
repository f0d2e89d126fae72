/*
 * Tests the launcher's port choice, from plain list building up to real sockets on loopback.
 * Candidate lists, ladder settings and identity bodies are checked as values. The resolver is
 * first driven by lambdas over a pretend machine, so fixed ports such as 8001 need not really be
 * free; later it gets the real bind test and the real probe, against listeners on ports the kernel
 * picked. An answering process counts as ours only when both its app name and its instance key
 * match, and most cases vary one of the two.
 */
#include "launcher/ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "support/test_server.h"

namespace {

using launcher::Identity;
using launcher::PortChoice;

// Spliced unescaped into the JSON bodies below, so it must hold no quotes or backslashes. It must
// also differ from the all-f key that stands for another database.
const std::string kKey = "0123456789abcdef";

TEST(LauncherPorts, CandidatesPutTheStickyPortFirstWithoutDuplicates) {
  std::vector<int> ladder = {8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8010};
  EXPECT_EQ(launcher::candidate_ports(std::nullopt), ladder);
  // 8005 moves to the front and is dropped from its old place, so ten candidates stay ten. 9000
  // below is on no rung and makes eleven.
  EXPECT_EQ(launcher::candidate_ports(8005),
            (std::vector<int>{8005, 8001, 8002, 8003, 8004, 8006, 8007, 8008, 8009, 8010}));
  std::vector<int> with_foreign = ladder;
  with_foreign.insert(with_foreign.begin(), 9000);
  EXPECT_EQ(launcher::candidate_ports(9000), with_foreign);
  // A moved ladder: its own rungs, the sticky port still first.
  EXPECT_EQ(launcher::candidate_ports(40002, {40001, 3}), (std::vector<int>{40002, 40001, 40003}));
  EXPECT_EQ(launcher::candidate_ports(std::nullopt, {65535, 1}), std::vector<int>{65535});
}

TEST(LauncherPorts, LadderSettingsKeepTheDefaultWhenInvalid) {
  using Ladder = launcher::PortLadder;
  // An absent setting (nullopt) and an empty string are separate inputs, though both give the
  // default. Each setting falls back on its own: first "40001" without a count gives 40001 with 10
  // rungs. Text with spaces around the number is refused, not trimmed. Where the ladder would pass
  // the last port, only the count shrinks: from 65530 there are 65535 - 65530 + 1 = 6 rungs.
  struct Case {
    std::optional<std::string> first;
    std::optional<std::string> count;
    Ladder ladder;
  } cases[] = {
      {std::nullopt, std::nullopt, {8001, 10}},
      {"40001", "3", {40001, 3}},
      {"40001", std::nullopt, {40001, 10}},
      {std::nullopt, "2", {8001, 2}},
      {"0", "0", {8001, 10}},
      {"65536", "-1", {8001, 10}},
      {" 40001", "3 ", {8001, 10}},
      {"abc", "", {8001, 10}},
      {"999999", "99999", {8001, 10}},
      {"65530", "10", {65530, 6}},  // cut at the last port there is
      {"65535", "1", {65535, 1}},
  };
  for (const auto& c : cases) {
    Ladder got = launcher::port_ladder(c.first, c.count);
    EXPECT_EQ(got, c.ladder) << c.first.value_or("(unset)") << " / " << c.count.value_or("(unset)") << " gave "
                             << got.first << "+" << got.count;
  }
}

// Built through the parser, so the resolver sees identities as a real answer would yield them. The
// two below each get one field wrong, the key or the app name, so a match on the other field alone
// would show up as a wrong Attach.
Identity ours() { return *launcher::identity_from_body(R"({"app":"quorvin","instance_key":")" + kKey + R"(","pid":7})"); }
Identity other_db() { return *launcher::identity_from_body(R"({"app":"quorvin","instance_key":"ffffffffffffffff"})"); }
Identity other_app() { return *launcher::identity_from_body(R"({"app":"grafana","instance_key":")" + kKey + R"("})"); }

// A machine: which ports are taken, and what the taken ones answer (absent: silence).
struct Machine {
  std::set<int> taken;
  // A port listed here must be in taken too, or the resolver would never ask it.
  std::map<int, Identity> answers;
  // Filled by the probe lambda during resolution and read afterwards.
  std::vector<int> probed;
};

TEST(LauncherPorts, ResolutionAttachesServesOrGivesUp) {
  struct Case {
    const char* name;
    std::optional<int> sticky;
    Machine machine;
    PortChoice::Kind kind;
    // 0 when the kind is Exhausted, as no port was chosen.
    int port;
  };
  // A free port does not end the search: with only 8003 taken, and by us, 8001 is free and comes
  // first, yet the result is Attach to 8003. Serving is the choice only when no candidate turns
  // out to be ours.
  std::vector<Case> cases = {
      {"all free: the first rung", std::nullopt, {}, PortChoice::Kind::Serve, 8001},
      {"the sticky port when free", 8007, {}, PortChoice::Kind::Serve, 8007},
      {"sticky taken by a foreign process, 8001 free", 8005, {{8005}, {}}, PortChoice::Kind::Serve, 8001},
      {"our instance after a free port wins", std::nullopt, {{8003}, {{8003, ours()}}}, PortChoice::Kind::Attach, 8003},
      {"our instance on the last rung", 8001, {{8010}, {{8010, ours()}}}, PortChoice::Kind::Attach, 8010},
      {"same app, other database is foreign", std::nullopt, {{8001}, {{8001, other_db()}}}, PortChoice::Kind::Serve, 8002},
      {"other app with our key is foreign", std::nullopt, {{8001}, {{8001, other_app()}}}, PortChoice::Kind::Serve, 8002},
      {"every rung foreign", std::nullopt,
       {{8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8010}, {{8004, other_db()}}},
       PortChoice::Kind::Exhausted, 0},
  };
  // Not const, because the probe lambda writes to the machine.
  for (auto& c : cases) {
    Machine& m = c.machine;
    PortChoice got = launcher::resolve_port_choice(
        launcher::candidate_ports(c.sticky), kKey, [&](int p) { return m.taken.count(p) == 0; },
        [&](int p) -> std::optional<Identity> {
          // Noted before the lookup, so that silent ports are recorded as well.
          m.probed.push_back(p);
          auto it = m.answers.find(p);
          if (it == m.answers.end()) return std::nullopt;
          return it->second;
        });
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.port, c.port) << c.name;
    // Only occupied ports are ever asked who they are.
    for (int p : m.probed) EXPECT_TRUE(m.taken.count(p)) << c.name << ": probed free port " << p;
  }
}

TEST(LauncherPorts, IdentityBodyMustBeAJsonObject) {
  EXPECT_EQ(launcher::identity_from_body("not json"), std::nullopt);
  EXPECT_EQ(launcher::identity_from_body("[1,2]"), std::nullopt);
  EXPECT_EQ(launcher::identity_from_body("\"quorvin\""), std::nullopt);
  EXPECT_EQ(launcher::identity_from_body(""), std::nullopt);
  // A key of the wrong type does not spoil the whole identity: it just never matches, while the
  // numeric pid still arrives as text.
  auto id = launcher::identity_from_body(R"({"app":"quorvin","instance_key":12,"pid":42,"version":"3.3.3"})");
  ASSERT_TRUE(id);
  EXPECT_FALSE(id->is_instance("12"));  // a number is not the key text
  EXPECT_EQ(id->pid_text, "42");
  EXPECT_EQ(id->version_text, "3.3.3");
  EXPECT_TRUE(ours().is_instance(kKey));
}

// A loopback HTTP server answering /health with a fixed status and body.
class FakeHealth {
 public:
  FakeHealth(int status, std::string body, std::string type = "application/json") {
    // The handler runs on the server's thread after this constructor has returned, so it holds
    // copies of the arguments.
    svr_.Get("/health", [status, body, type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
    // Bound before the thread starts, so port() is valid as soon as the object exists.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~FakeHealth() {
    // Stop must come before join: it makes the listen call return, and join would otherwise wait
    // forever.
    svr_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
};

// A socket that accepts connections (the kernel completes them) but never answers.
class SilentListener {
 public:
  explicit SilentListener(bool reuse_address = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    // Takes effect only if set before bind. Accepted connections inherit it, which the
    // lingering-close test relies on.
    if (reuse_address) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    // The port was left 0 for the kernel to pick, so the number has to be read back.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(LauncherPorts, ProbeReadsOnlyAProperHealthAnswer) {
  FakeHealth own(200, R"({"status":"ok","app":"quorvin","version":"3.3.3","instance_key":")" + kKey + R"(","pid":99})");
  FakeHealth foreign(200, R"({"status":"ok","app":"quorvin","instance_key":"ffffffffffffffff"})");
  FakeHealth html(200, "<html>hello</html>", "text/html");
  FakeHealth failing(500, R"({"app":"quorvin","instance_key":")" + kKey + R"("})");
  // Connecting succeeds but no reply follows, so the probe has to give up by itself.
  SilentListener silent;

  auto id = launcher::probe_identity(own.port());
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->is_instance(kKey));
  EXPECT_EQ(id->pid_text, "99");
  id = launcher::probe_identity(foreign.port());
  ASSERT_TRUE(id);
  EXPECT_FALSE(id->is_instance(kKey));
  // The HTML page fails on its body despite status 200; the next server fails on status 500
  // despite a body that carries our key.
  EXPECT_EQ(launcher::probe_identity(html.port()), std::nullopt);
  EXPECT_EQ(launcher::probe_identity(failing.port()), std::nullopt);
  EXPECT_EQ(launcher::probe_identity(silent.port()), std::nullopt);

  // Every occupied candidate is probed: a silent port and a foreign one before ours.
  PortChoice c = launcher::resolve_port_choice({silent.port(), foreign.port(), html.port(), own.port()}, kKey,
                                               launcher::port_is_free, [](int p) { return launcher::probe_identity(p); });
  EXPECT_EQ(c.kind, PortChoice::Kind::Attach);
  EXPECT_EQ(c.port, own.port());
}

TEST(LauncherPorts, TheRealServerIsRecognisedByItsDatabaseKey) {
  qvtest::TestServer server;
  std::string key = server.app().instance_key();
  PortChoice c = launcher::resolve_port_choice({server.port()}, key, launcher::port_is_free,
                                               [](int p) { return launcher::probe_identity(p); });
  EXPECT_EQ(c.kind, PortChoice::Kind::Attach);
  // Same server, other key: the only candidate is occupied and not ours, so nothing is left to
  // serve on.
  c = launcher::resolve_port_choice({server.port()}, "ffffffffffffffff", launcher::port_is_free,
                                    [](int p) { return launcher::probe_identity(p); });
  EXPECT_EQ(c.kind, PortChoice::Kind::Exhausted);
}

TEST(LauncherPorts, BindTestRefusesALiveListenerButNotALingeringClose) {
  // The second listener sets SO_REUSEADDR itself: even then, a port that is being listened on must
  // count as taken.
  SilentListener live, live_reusing(true);
  EXPECT_FALSE(launcher::port_is_free(live.port()));
  EXPECT_FALSE(launcher::port_is_free(live_reusing.port()));

  // Leave the port in TIME_WAIT the way a previous run does: its server (which listens with
  // SO_REUSEADDR) closes an accepted connection first, then the process goes away.
  int port = 0;
  {
    // On Linux a new bind gets past a lingering connection only if the old socket had SO_REUSEADDR
    // as well.
    SilentListener previous(true);
    port = previous.port();
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The side that closes first keeps the TIME_WAIT state, so the server needs an accepted
    // connection of its own to close.
    int accepted = ::accept(previous.fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    // Blocks until the server's close arrives, which keeps the client from closing first.
    char buf[1];
    (void)::read(client, buf, 1);  // sees the close
    ::close(client);
  }
  // A plain bind fails here for about a minute; the app must still get its port back.
  int plain = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool plain_ok = ::bind(plain, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(plain);
  // If the plain bind worked, the port would simply be free and the last check would prove
  // nothing.
  ASSERT_FALSE(plain_ok) << "the port did not linger; the case is not set up";
  EXPECT_TRUE(launcher::port_is_free(port));
}

}  // namespace
