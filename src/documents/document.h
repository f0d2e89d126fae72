#pragma once
// The scenario document: a whole scenario's content as one JSON object (labels, employees,
// projects with their epics, tasks and notes, allocation rows), written out and applied back
// over a scenario. Clone, snapshots and templates all travel in it. Takes the open session,
// never commits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/rows.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace documents {

inline constexpr const char* kDocumentDateViolations = "Snapshot contains date-range violations and was not imported.";
inline constexpr const char* kDocumentMissingDates = "Snapshot contains a task with missing start_date or end_date.";
inline constexpr const char* kSnapshotCorrupted = "Snapshot data is corrupted";
// The longest Base64 text an inlined attachment may have: the Base64 length of the file cap, plus 4.
inline constexpr std::size_t kMaxAttachmentBase64 = 13981020;

struct ApplyResult {
  std::int64_t skipped_attachments = 0;
  std::int64_t allocation_tasks_from_planned_pd = 0;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
};

// The document of the scenario. Attachments carry their digest; with include_attachment_bytes
// their bytes too (Base64), so the document stands on its own outside this database.
Json serialize_scenario(db::Session& s, std::int64_t scenario_id, bool include_attachment_bytes = false);

// Replaces everything the scenario holds by the document's content; every row gets a new id.
// Links the routes would refuse (a parent that is no task of the sub-task's project that may
// have sub-tasks, an epic of another project) are left out, and names are cut to the widths the
// routes allow. BadRequest with a {detail, violations} or {detail, task_name} object for dates
// the document cannot stand by, "Allocation row N has week W; ..." for a week outside 0 to 53,
// and "Snapshot data is corrupted" for a document without the keys every row needs, with an id
// no 64-bit integer holds, or repeating a unique pair (one employee twice on a task, two
// allocation rows for one cell). After a refusal the caller must discard the transaction.
ApplyResult apply_data(db::Session& s, const model::Scenario& scenario, const Json& document);

// One allocation row of a document, already read: its project and employee are the document's
// own ids.
struct AllocationRow {
  std::int64_t project_id = 0;
  std::int64_t employee_id = 0;
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t week = 0;
  double planned_pd = 0.0;
  double actual_pd = 0.0;
  double issue_actual_pd = 0.0;
  std::optional<double> preliminary_pd;
};

// The same, with allocation rows given beside the document: they follow the document's own
// allocation rows, numbered on from them, and are read exactly as those are. A large import
// need not hold its rows as a JSON tree.
ApplyResult apply_data(db::Session& s, const model::Scenario& scenario, const Json& document,
                       const std::vector<AllocationRow>& allocations);

// Registers the scenario document as the undo stack's whole-scenario step: written out before an
// operation the row recorder cannot describe, applied back by its undo. Idempotent.
void register_document_steps();

// The copy's name: "<name> (Copy)", then "<name> (Copy) 2", "<name> (Copy) 3", ... — the first
// one no scenario has.
std::string clone_name(db::Session& s, const std::string& source_name);

// A new scenario with the source's description and colour and a copy of its whole content.
// NotFound "Not found" for an unknown source.
model::Scenario clone_scenario(db::Session& s, std::int64_t scenario_id);

// Standard Base64 (with padding) of the bytes, and its strict reading: every character consumed,
// nothing ignored; nothing when the text is not exactly that.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
bool base64_decode_strict(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace documents
