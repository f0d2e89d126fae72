#pragma once
// Applying undo entries: the stack state of a scenario, undo of the newest done entry and redo of
// the oldest undone one. The applier writes exactly the recorded columns after checking every
// fingerprint first; it never runs scheduling or derivation services (their effects were recorded
// as operations of their own).
#include <cstdint>
#include <exception>
#include <string>

#include "core/json.h"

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

// {"can_undo", "can_redo", "undo": head or null, "redo": head or null}
Json undo_state(db::Session& session, std::int64_t scenario_id);

// Applies the head of the direction: {"ok": true, "applied", "summary", "state"}; the caller
// commits. Throws UndoRefusal; on a conflict or a failed apply the apply is rolled back and the
// entry is marked a barrier and committed before the refusal is thrown.
Json apply_undo(db::Session& session, std::int64_t scenario_id);
Json apply_redo(db::Session& session, std::int64_t scenario_id);

}  // namespace history
