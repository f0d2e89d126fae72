#pragma once
// Choosing the loopback port: the sticky port first, then a ladder of consecutive ports. Every
// occupied candidate is asked who it is, so a running instance of this database is found on any
// candidate and attaching always wins over starting a second server.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

inline constexpr double kProbeTimeoutS = 0.6;

// 8001-8010 unless the launcher's environment moves it (QUORVIN_LAUNCHER_FIRST_PORT,
// QUORVIN_LAUNCHER_PORT_COUNT), so a test can run the built launcher on ports nobody else uses.
struct PortLadder {
  int first = 8001;
  int count = 10;
  int last() const { return first + count - 1; }
  bool operator==(const PortLadder&) const = default;
};

// The ladder from those two values as given: a missing or invalid one keeps its default (a first
// port in 1..65535, a count of at least 1), and the ladder is cut at 65535.
PortLadder port_ladder(const std::optional<std::string>& first, const std::optional<std::string>& count);

// What a server said about itself on /health. Non-text fields are kept as their JSON text.
struct Identity {
  std::optional<std::string> app;           // only when a string
  std::optional<std::string> instance_key;  // only when a string
  std::string app_text = "None";            // for the log
  std::string instance_key_text = "None";
  std::string pid_text = "None";
  std::string version_text = "None";

  bool is_instance(const std::string& key) const { return app == "quorvin" && instance_key == key; }
};

// A /health body: a JSON object, else nothing.
std::optional<Identity> identity_from_body(std::string_view body);

// GET http://127.0.0.1:<port>/health with connect and read time-outs and no proxy. Nothing on any
// failure: refused, timed out, a status other than 200, not JSON, not an object.
std::optional<Identity> probe_identity(int port, double timeout_s = kProbeTimeoutS);

// Whether a TCP socket can be bound to 127.0.0.1:<port> right now (no listen).
bool port_is_free(int port);

std::vector<int> candidate_ports(std::optional<int> sticky_port, const PortLadder& ladder = {});

struct PortChoice {
  enum class Kind { Serve, Attach, Exhausted };
  Kind kind = Kind::Exhausted;
  int port = 0;
};

using BindTest = std::function<bool(int port)>;
using IdentityProbe = std::function<std::optional<Identity>(int port)>;

// Never fails: serve on the first free candidate, attach to our own instance, or exhausted.
PortChoice resolve_port_choice(const std::vector<int>& candidates, const std::string& instance_key,
                               const BindTest& is_free, const IdentityProbe& probe);

}  // namespace launcher
