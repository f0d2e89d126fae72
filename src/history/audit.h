#pragma once
// The audit log: who changed what, one row per entity and flush window, written by a recorder in
// the transaction of the change; coarse rows for set-based statements; retention.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Deletes rows older than the retention days and beyond the row cap; commits only when it deleted.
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
Json list_audit_rows(db::Session& session, const AuditFilter& filter);
std::optional<Json> get_audit_row(db::Session& session, std::int64_t id);
Json audit_stats(db::Session& session);

// Storage time as the audit responses show it: ISO 8601 with "+00:00".
std::string audit_time(std::string_view stored);

}  // namespace history
