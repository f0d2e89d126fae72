// Whole-scenario undo steps: the entry holds the scenario's document from before the operation,
// and undo and redo swap the document in and keep the one they replaced.
#include <mutex>

#include "core/log.h"
#include "db/session.h"
#include "history/detail.h"
#include "history/undo.h"

namespace history {

namespace {

const core::log::Logger kLog("history.undo");

// Guards the registered writer and applier. Callers copy the pair while holding it and run the
// functions after release, so a long document write or apply never blocks a registration.
std::mutex io_mu;
DocumentIo& io() {
  static DocumentIo value;
  return value;
}

}  // namespace

void register_document_io(DocumentIo value) {
  std::lock_guard lock(io_mu);
  io() = std::move(value);
}

std::optional<std::string> scenario_document(db::Session& s, std::int64_t scenario_id) {
  DocumentIo copy;
  {
    std::lock_guard lock(io_mu);
    copy = io();
  }
  if (!copy.write) return std::nullopt;
  return copy.write(s, scenario_id);
}

namespace detail {

std::string document_step_ops(const std::string& document) {
  // The document goes in unquoted, so it has to be valid JSON text already; a document {"a":1}
  // becomes [{"op":"document","document":{"a":1}}].
  return "[{\"op\":\"document\",\"document\":" + document + "}]";
}

bool apply_document(db::Session& s, std::int64_t scenario_id, const std::string& document) {
  DocumentIo copy;
  {
    std::lock_guard lock(io_mu);
    copy = io();
  }
  if (!copy.apply) return false;
  copy.apply(s, scenario_id, document);
  return true;
}

}  // namespace detail

void record_document_step(db::Session& s, std::int64_t scenario_id, const std::string& before,
                          std::string_view summary) {
  core::UndoGroup* g = core::current_undo_group();
  if (!g) return;
  pin_group_scenario(scenario_id);
  // The entry starts as a barrier and becomes undoable further down, so the early returns leave a
  // barrier and not a step without its document.
  mark_group_non_undoable("coarse_restore");
  g->dirty = true;
  s.flush();
  detail::persist_active_group(s);
  if (!g->entry_id) {
    kLog.warning("no undo entry was written for the whole-scenario step of scenario {}", scenario_id);
    return;
  }
  // The limit applies to the bare document, while bytes_size below counts the wrapped operation
  // list. A document of exactly the limit is still stored.
  if (before.size() > kDocumentStepMaxBytes) {
    s.exec("UPDATE undo_entries SET reason = 'too_large' WHERE id = ?", *g->entry_id);
    return;
  }
  const std::string ops = detail::document_step_ops(before);
  s.exec("UPDATE undo_entries SET ops_json = ?, undoable = 1, reason = NULL, summary = ?, bytes_size = ? WHERE id = ?",
         ops, std::string(summary), static_cast<std::int64_t>(ops.size()), *g->entry_id);
  // The id comparison spares the entry just made undoable; entries that are already barriers keep
  // their own reason.
  s.exec("UPDATE undo_entries SET undoable = 0, reason = 'coarse_restore' WHERE scenario_id = ? AND id < ? AND "
         "undoable = 1",
         scenario_id, *g->entry_id);
  g->dirty = false;
}

}  // namespace history
