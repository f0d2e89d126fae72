#pragma once
// The registry of tool implementations and the single way a tool call runs: execute_tool checks
// the model's arguments against the catalogue, runs the tool and turns every outcome into one
// result envelope; execute_tool_with_timeout does that on the worker pool in a session of the
// call's own under the tool's deadline, and commits only a call that succeeded in time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include <nlohmann/json.hpp>  // ToolResult holds values

#include "core/json.h"

namespace db {
class Pool;
class Session;
enum class SessionKind;
}  // namespace db

namespace tools {

// What a tool returns: plain data, or data with the diff of an update and the dates the change
// moved elsewhere (a diff-carrying result).
struct ToolResult {
  Json data;
  std::optional<Json> diff;
  Json envelope_changes = nullptr;   // list; null: none
  Json dependency_shifts = nullptr;  // list; null: none
  ToolResult(Json value) : data(std::move(value)) {}  // NOLINT: plain data converts
  ToolResult(Json value, Json diff_block, Json envelopes, Json shifts)
      : data(std::move(value)), diff(std::move(diff_block)), envelope_changes(std::move(envelopes)),
        dependency_shifts(std::move(shifts)) {}
};

// A tool implementation: the session, the scenario and the (checked, coerced) arguments. It never
// commits; it fails by throwing (ToolError, MultipleMatchError or anything else).
using ToolFn = std::function<ToolResult(db::Session&, std::int64_t scenario_id, const Json& arguments)>;

class Registry {
 public:
  // Refuses (std::logic_error) a name that is not a registry tool of the catalogue, or one
  // already added.
  void add(std::string_view name, ToolFn fn);
  const ToolFn* find(std::string_view name) const;
  std::size_t size() const { return tools_.size(); }
  // The catalogue's registry tools that have no implementation yet, in catalogue order; the
  // composition root refuses to start with any once the catalogue's tools are all built.
  std::vector<std::string> missing() const;

 private:
  std::map<std::string, ToolFn, std::less<>> tools_;
};

// Runs one call in the caller's session. A failed call leaves none of its writes (they run in a
// savepoint that a failure rolls back); an ambiguity rolls back too and answers the picker envelope.
Json execute_tool(const Registry& registry, std::string_view name, const Json& arguments,
                        db::Session& session, std::int64_t scenario_id);

struct CallOptions {
  // Default: the tool's own deadline (timeout_for).
  std::optional<std::chrono::duration<double>> deadline;
  // Who the call runs as; default: the caller's context, with actor "llm" and a fresh undo group
  // for the tool when the caller has none.
  std::function<core::OperationContext()> context;
};

// The form the chat loop uses: the call runs on the worker pool in a session of its own, opened
// and closed there. It commits when the envelope is a success and the deadline has not passed;
// otherwise it rolls back. When the deadline passes first the caller gets the timeout envelope
// at once, the call's session is cancelled (its statements fail, so it lets go of the write lock)
// and it rolls back when it ends. A failure of the commit itself is rethrown to the caller.
Json execute_tool_with_timeout(const Registry& registry, db::Pool& pool, std::string_view name,
                                     const Json& arguments, std::int64_t scenario_id, CallOptions options = {});

namespace detail {
// Runs `body` on the worker pool in a session of its own until `until`. The session commits when
// `keep` (asked under the call's lock, so never after the deadline fired) says so and rolls back
// otherwise. Nothing when the deadline passed first: the session is cancelled and rolls back
// when the body ends.
std::optional<Json> run_on_worker(db::Pool& pool, db::SessionKind kind, core::OperationContext ctx,
                                        std::chrono::steady_clock::time_point until,
                                        std::function<Json(db::Session&)> body,
                                        std::function<bool(const Json&)> keep);
std::chrono::steady_clock::time_point deadline_after(double seconds);
}  // namespace detail

// The context a tool call runs as when the caller gives none (see CallOptions::context).
core::OperationContext llm_context(std::string_view tool, std::int64_t scenario_id);

}  // namespace tools
