#pragma once
// Applying undo entries: the stack state of a scenario, undo of the newest done entry and redo of
// the oldest undone one. The applier writes exactly the recorded columns after checking every
// fingerprint first; it never runs scheduling or derivation services (their effects were recorded
// as operations of their own).
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace db {
class Session;
}

namespace history {

// The refusals of undo and redo.
class UndoRefusal : public std::exception {
 public:
  enum class Kind { NothingToDo, NotUndoable, Conflict };
  UndoRefusal(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const noexcept { return kind_; }
  // NotUndoable: the reason; Conflict: the conflict text.
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  std::string text_;
};

// The entry at the head of one side of a scenario's stack.
struct UndoHead {
  std::int64_t id = 0;
  std::optional<std::string> summary;
  std::optional<std::string> actor_kind;
  std::optional<std::string> tool_name;
  std::optional<std::string> created_at;  // ISO 8601, UTC without offset
  bool undoable = false;
  std::optional<std::string> reason;  // why it cannot be undone (a barrier)
};

struct UndoState {
  bool can_undo = false;
  bool can_redo = false;
  std::optional<UndoHead> undo;  // the newest done entry
  std::optional<UndoHead> redo;  // the oldest undone entry
};

struct UndoApplied {
  bool ok = true;
  std::int64_t applied = 0;  // operations written
  std::string summary;       // the entry's, "" when none
  UndoState state;           // after the apply
};

UndoState undo_state(db::Session& session, std::int64_t scenario_id);

// Applies the head of the direction; the caller commits. Throws UndoRefusal; on a conflict or a
// failed apply the apply is rolled back and the entry is marked a barrier and committed before the
// refusal is thrown.
UndoApplied apply_undo(db::Session& session, std::int64_t scenario_id);
UndoApplied apply_redo(db::Session& session, std::int64_t scenario_id);

}  // namespace history
