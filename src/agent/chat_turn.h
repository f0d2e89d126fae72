#pragma once
// One chat turn: the user's message is stored, then the model is called in a loop, each tool call
// it asks for is checked, gated (approval, cascade preview, name pick, clarification) and run on
// the tool workers, until the model answers in text or a limit stops the turn. Progress goes to
// the client as events; every message is stored as soon as it exists.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/chat_history.h"
#include "agent/pending_waits.h"
#include "core/json.h"

namespace db {
class Pool;
}
namespace tools {
class Registry;
}

namespace agent {

// Where a turn's events go (the server-sent event stream of the request).
class TurnEvents {
 public:
  virtual ~TurnEvents() = default;
  // false when the client has gone.
  virtual bool send(std::string_view event, const Json& data) = 0;
  // Asks whether the client is still there (may write a comment line to find out).
  virtual bool connected() = 0;
};

inline constexpr int kMaxIterations = 25;
inline constexpr int kRepeatCacheThreshold = 3;
inline constexpr double kQwenDefaultTemperature = 0.15;
inline constexpr int kMaxPreGatePicks = 6;

struct TurnLimits {
  int max_iterations = kMaxIterations;
  double turn_timeout_s = 300.0;  // measured on the process clock's monotonic time
  WaitTimeouts waits;
  // Every tool call's deadline instead of the tool's own (tests).
  std::optional<double> tool_deadline_s;
  // How often a wait for the user asks whether the client is still there.
  std::chrono::milliseconds probe_every{std::chrono::seconds(2)};
};

// The limits new turns run with: the defaults above unless a test installed others.
TurnLimits turn_limits();
void set_turn_limits(const TurnLimits& limits);

struct TurnDeps {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const tools::Registry> registry;
  std::filesystem::path data_dir;  // where the provider keys' protection lives
  TurnLimits limits;
};

struct ChatTurnRequest {
  std::string message;
  std::int64_t scenario_id = 0;
  std::string session_id;
  std::vector<MentionRef> mentions;
};

// Runs the whole turn on the calling thread. Never throws: failures are events.
void run_chat_turn(const TurnDeps& deps, const ChatTurnRequest& request, TurnEvents& events);

// The arguments after the user picked `chosen_id` for the ambiguous `argument` (named `query`).
Json rewrite_after_pick(const Json& arguments, const std::string& argument, std::int64_t chosen_id,
                        const std::string& query);

// The dependency list of a task without the given blockers: "4, x, 7" less [7] is "4,x".
std::string remove_blocker_ids(const std::string& dependencies, const std::vector<std::int64_t>& blockers);

// The event names of a turn's stream, in the API description.
const std::vector<std::string>& turn_event_names();

}  // namespace agent
