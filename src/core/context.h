#pragma once
// Per-operation context values: the trace id, the audit actor and the undo group. They live in a
// thread-local slot; a scope installs them and restores the previous values when it ends. Work handed
// to another thread captures them with current_context() and re-installs them with a ContextScope.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace core {

// Who is changing the data, copied onto every audit row.
struct ActorContext {
  std::string actor_kind = "system";
  std::optional<std::string> chat_session_id;  // the browser-made id of the chat session
  std::optional<std::int64_t> chat_message_id;
  std::optional<std::string> user_prompt;
  std::optional<std::string> reasoning;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_use_id;
  std::optional<std::int64_t> destructive_op_id;
  std::optional<std::string> request_id;
  std::optional<std::int64_t> scenario_id;
};

// State the undo recorder keeps for the entry in the making; defined by the recorder.
struct UndoGroupState;

// One undoable operation in the making (one HTTP request, one tool call, one draft apply).
struct UndoGroup {
  std::string group_key;  // at most 64 characters
  std::string actor_kind = "user";
  std::optional<std::string> tool_name;
  std::optional<std::int64_t> scenario_id;
  bool scenario_pinned = false;
  bool is_undo = false;
  std::string mode = "capture";  // capture, undo or redo
  std::optional<std::int64_t> target_entry_id;
  bool undoable = true;
  std::string reason;  // the first barrier reason
  std::optional<std::int64_t> entry_id;
  bool dirty = false;
  std::shared_ptr<UndoGroupState> state;  // operations and labels, owned by the recorder

  // Once false, stays false; the first reason wins.
  void mark_non_undoable(const std::string& why);
};

struct OperationContext {
  std::string trace_id = "-";
  std::shared_ptr<const ActorContext> actor;  // null: the default actor ("system")
  std::shared_ptr<UndoGroup> undo;            // null: no undo scope
};

// The values installed on this thread (defaults outside any scope).
const OperationContext& current_context();
const std::string& current_trace_id();
// The current actor, or the default one when none is set.
const ActorContext& current_actor();
UndoGroup* current_undo_group();

// Installs values for the lifetime of the scope and restores the previous ones afterwards.
class ContextScope {
 public:
  explicit ContextScope(OperationContext ctx);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  OperationContext saved_;
};

// Replaces only the trace id for the lifetime of the scope.
class TraceScope {
 public:
  explicit TraceScope(std::string trace_id);
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  std::string saved_;
};

// Replaces the actor and the undo group for the lifetime of the scope.
class OperationScope {
 public:
  OperationScope(std::shared_ptr<const ActorContext> actor, std::shared_ptr<UndoGroup> undo);
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  std::shared_ptr<const ActorContext> saved_actor_;
  std::shared_ptr<UndoGroup> saved_undo_;
};

// A random UUID (version 4) in its canonical text form.
std::string uuid4();

}  // namespace core
