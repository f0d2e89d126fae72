#pragma once
// The undo stack of a scenario: operation scopes, the recorder that turns captured row changes
// into one entry of exact reverse operations per scope, and the barriers that end a stack.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"

namespace db {
class Session;
class Recorder;
}  // namespace db

namespace history {

inline constexpr std::size_t kUndoMaxBytes = 262144;
inline constexpr int kUndoMaxEntries = 50;
inline constexpr std::string_view kUpgradeBarrier = "upgrade_barrier";

struct UndoScopeOptions {
  std::optional<std::string> group_key;  // missing: a fresh random key
  std::string actor_kind = "user";
  std::optional<std::string> tool_name;
  std::optional<std::int64_t> scenario_id;  // given: pinned
  bool is_undo = false;
  std::string mode = "capture";  // capture, undo or redo
  std::optional<std::int64_t> target_entry_id;
};

// A fresh operation for the lifetime of the object. It replaces the active one rather than
// merging with it (a tool call inside a request is its own entry); the actor stays as it is.
class UndoGroupScope {
 public:
  explicit UndoGroupScope(UndoScopeOptions options = {});
  ~UndoGroupScope();
  UndoGroupScope(const UndoGroupScope&) = delete;
  UndoGroupScope& operator=(const UndoGroupScope&) = delete;
  core::UndoGroup& group() { return *group_; }

 private:
  std::shared_ptr<core::UndoGroup> group_;
  std::unique_ptr<core::OperationScope> scope_;
};

// A new group as UndoGroupScope would install it (key cut to 64, fresh key when missing).
std::shared_ptr<core::UndoGroup> make_undo_group(const UndoScopeOptions& options);

// Turns the active operation into a barrier; the first reason wins. Every site that changes
// tracked rows with a set-based statement calls it.
void mark_group_non_undoable(std::string_view reason);
// Binds the active operation to a scenario's stack, overriding one already resolved. Ignored
// outside an operation or for a null id.
void pin_group_scenario(std::optional<std::int64_t> scenario_id);

// A barrier entry on another scenario's stack, for operations that write into two scenarios.
// Nothing for a null id or the active operation's own scenario. Never commits; errors are logged.
void write_barrier_entry(db::Session& session, std::optional<std::int64_t> scenario_id, std::string_view reason,
                         std::string_view summary);

// Every undoable entry of every scenario, in both states, becomes a barrier with the reason.
// Returns the number of entries changed (0 while the table does not exist). Does not commit.
std::int64_t barrier_all_undo_entries(db::Session& session, std::string_view reason = kUpgradeBarrier);

// ---- whole-scenario steps ----
// An operation that rewrites a scenario by paths the row recorder cannot describe (an import
// replacing or merging into its content) can still be one step of the stack: it keeps the
// scenario's document from before; its undo applies that document back (every row under a new
// id) and keeps the document it replaced for the redo. The documents layer provides both ends.
struct DocumentIo {
  std::function<std::string(db::Session&, std::int64_t scenario_id)> write;  // the document as JSON text
  std::function<void(db::Session&, std::int64_t scenario_id, const std::string& document)> apply;
};
void register_document_io(DocumentIo io);
// The scenario's document as the registered writer gives it; nothing without a writer.
std::optional<std::string> scenario_document(db::Session& session, std::int64_t scenario_id);
// A stored document above this size leaves the step a barrier ("too_large").
inline constexpr std::size_t kDocumentStepMaxBytes = 16u << 20;
// Called after the operation's last write, before its commit: the active operation's entry on the
// scenario's stack becomes the step that restores `before`, with the summary; the older entries of
// that stack become barriers (their rows are gone). Nothing outside an operation.
void record_document_step(db::Session& session, std::int64_t scenario_id, const std::string& before,
                          std::string_view summary);

// The recorder (one per process) and its registration with the database layer; idempotent.
std::shared_ptr<db::Recorder> undo_recorder();
void register_undo_recorder();

}  // namespace history
