#pragma once
// The audit log: who changed what, one row per entity and flush window, written by a recorder in
// the transaction of the change; coarse rows for set-based statements; retention.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/json.h"

namespace db {
class Session;
class Recorder;
class Pool;
}  // namespace db
namespace jobs {
class Loop;
}

namespace history {

inline constexpr int kRetentionDaysDefault = 365;
inline constexpr int kRetentionMaxRowsDefault = 0;

// Sets the audit actor for the lifetime of the object. Fields the new actor leaves empty are
// taken from the outer one, except actor_kind (a tool call inside a request keeps its request id).
class ActorScope {
 public:
  explicit ActorScope(core::ActorContext actor);
  ~ActorScope();
  ActorScope(const ActorScope&) = delete;
  ActorScope& operator=(const ActorScope&) = delete;

 private:
  std::unique_ptr<core::OperationScope> scope_;
};

std::shared_ptr<db::Recorder> audit_recorder();
void register_audit_recorder();

// One coarse row for a write that bypasses change capture; added to the session, not committed,
// so it stands or falls with the statement. Nothing for a count of 0 or less; never throws.
void record_bulk_write(db::Session& session, std::string_view entity_type, std::string_view action,
                       std::int64_t count, std::string_view summary,
                       std::optional<std::int64_t> scenario_id = std::nullopt,
                       const std::vector<std::int64_t>& entity_ids = {},
                       std::optional<std::string> scope = std::nullopt);

// The audit rows of a scenario's deletion, which runs as one untracked cascade: the scenario's own
// row and one coarse row per type it holds. Called before the delete; never throws.
void record_scenario_deletion(db::Session& session, std::int64_t scenario_id);

struct PurgeResult {
  std::int64_t deleted_by_age = 0;
  std::int64_t deleted_by_cap = 0;
};
// Deletes rows older than the retention days and beyond the row cap; the caller commits.
PurgeResult purge_expired_audit_rows(db::Session& session);
int retention_days(db::Session& session);
int retention_max_rows(db::Session& session);

// The daily retention loop ("audit-retention"): waits while a restore holds the maintenance
// gate, purges on its own session, then sleeps a day. Started by the caller.
std::unique_ptr<jobs::Loop> make_audit_retention_loop(std::shared_ptr<db::Pool> pool);

// Reading the log (the audit routes).
struct AuditFilter {
  std::optional<std::string> from;  // first UTC day, YYYY-MM-DD (already validated)
  std::optional<std::string> to;    // last UTC day, inclusive
  std::optional<std::string> entity_type;
  std::optional<std::int64_t> entity_id;
  std::optional<std::string> actor_kind;
  std::optional<std::string> chat_session_id;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string> q;
  int limit = 100;
  std::int64_t offset = 0;
};

// A row as listed (times as audit_time shows them).
struct AuditLogRow {
  std::int64_t id = 0;
  std::optional<std::string> created_at;
  std::string entity_type;
  std::optional<std::int64_t> entity_id;
  std::string action;
  std::string summary;
  std::string actor_kind;
  std::optional<std::string> chat_session_id;
  std::optional<std::int64_t> chat_message_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_use_id;
  std::optional<std::string> user_prompt;
  std::optional<std::string> reasoning;
  std::optional<std::int64_t> destructive_op_id;
  std::optional<std::string> request_id;
  std::optional<std::int64_t> scenario_id;
};

struct AuditPage {
  std::vector<AuditLogRow> items;  // newest first
  std::int64_t total = 0;       // rows matching the filter
  std::int64_t returned = 0;
  std::int64_t offset = 0;
  int limit = 0;
  bool has_more = false;
};

// A summary of a message's provider blocks.
struct ChatBlocks {
  Json provider;  // as stored
  Json model;     // as stored
  std::int64_t count = 0;
};

// A message of the chat a row was written in. The chat tables belong to the chat agent, so their
// columns are shown as stored.
struct AuditChatMessage {
  Json id;
  Json seq;
  Json role;
  std::optional<std::string> content;  // cut to 2000 characters
  Json tool_calls_json;                // parsed; the raw text when it does not parse
  Json tool_use_id;
  std::optional<ChatBlocks> provider_blocks;
  std::optional<std::string> created_at;
};

// One row with what it changed: the stored JSON of any table's columns, parsed (the raw text when
// it does not parse, null when empty).
struct AuditLogRowDetail : AuditLogRow {
  Json changes_json;
  Json entity_snapshot_json;
  std::vector<AuditChatMessage> chat_messages;  // at most 50, by sequence
};

struct AuditStats {
  std::int64_t count = 0;
  std::optional<std::string> oldest_created_at;
  int retention_days = 0;
  int retention_max_rows = 0;
  int retention_days_default = kRetentionDaysDefault;
  int retention_max_rows_default = kRetentionMaxRowsDefault;
};

AuditPage list_audit_rows(db::Session& session, const AuditFilter& filter);
std::optional<AuditLogRowDetail> get_audit_row(db::Session& session, std::int64_t id);
AuditStats audit_stats(db::Session& session);

// Storage time as the audit responses show it: ISO 8601 with "+00:00".
std::string audit_time(std::string_view stored);

}  // namespace history
