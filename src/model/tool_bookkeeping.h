#pragma once
// The assistant's bookkeeping tables: how often each tool was called (a counter that survives
// restarts) and one row per confirmation decision. Neither is undo-tracked or audited.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Session;
}

namespace model {

namespace table {
inline constexpr std::string_view kToolCallStats = "tool_call_stats";
inline constexpr std::string_view kDestructiveOpLog = "destructive_op_log";
}  // namespace table

void register_tool_bookkeeping_tables();

namespace tool_calls {

// Tool name → call count.
std::map<std::string, std::int64_t> counts(db::Session& s);
// Adds each count to its tool's row (created when absent) and stamps last_called_at with `now`.
void add(db::Session& s, const std::map<std::string, std::int64_t>& counts, std::string_view now);

}  // namespace tool_calls

namespace destructive_ops {

struct Decision {
  std::optional<std::string> trace_id;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> scenario_id;
  std::string tool_name;
  std::optional<std::string> arguments_json;  // cut to its first 8000 characters
  std::optional<bool> approved;
  bool timed_out = false;
  std::optional<std::string> decided_at;
};

// The new row's id.
std::int64_t record(db::Session& s, const Decision& d, std::string_view now);
void set_executed(db::Session& s, std::int64_t id, bool ok);

}  // namespace destructive_ops

}  // namespace model
