#pragma once
// Snapshots of a scenario (stored scenario documents, manual or automatic), restoring one, and
// the baseline pin whose dates the client compares the live plan against. Takes the open
// session, never commits.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "documents/document.h"
#include "planning/scenario_compare.h"

namespace db {
class Session;
}

namespace documents {

inline constexpr int kAutoSnapshotsKept = 20;
inline constexpr const char* kScenarioNotFound = "Scenario not found";
inline constexpr const char* kSnapshotNotFound = "Snapshot not found";
inline constexpr const char* kBaselinePinnedCode = "baseline_pinned";
inline constexpr const char* kBaselinePinnedMessage =
    "This snapshot is the baseline. Unpin it first (Scenario \u25B8 Snapshots).";

struct SnapshotInfo {
  std::int64_t id = 0;
  std::int64_t scenario_id = 0;
  std::string name;
  std::string created_at;
  std::string kind;
  bool is_baseline = false;
};

// UTC now as snapshots, pins and templates store it: "YYYY-MM-DDTHH:MM:SSZ".
std::string stored_now();

// Newest first. NotFound "Not found" for an unknown scenario.
std::vector<SnapshotInfo> list_snapshots(db::Session& s, std::int64_t scenario_id);

// Adds a snapshot of the scenario's current content in the caller's transaction (a kind other
// than "manual" or "auto" is stored as "manual"); an automatic one prunes the scenario's
// automatic snapshots to the newest 20, never the pinned one. Returns the new id.
std::int64_t create_snapshot_row(db::Session& s, std::int64_t scenario_id, const std::string& name,
                                 const std::string& kind);
// The same behind the route: NotFound "Not found" for an unknown scenario.
SnapshotInfo create_snapshot(db::Session& s, std::int64_t scenario_id, const std::string& name,
                             const std::string& kind);

struct RestoreResult {
  ApplyResult applied;
  bool baseline_cleared = false;
};
// Applies the snapshot over its scenario and drops the scenario's pin (every id changed).
// NotFound "Scenario not found" / "Snapshot not found"; BadRequest "Snapshot data is corrupted"
// and the apply's refusals; any other failure Internal "Failed to restore snapshot: <kind>: <text>".
RestoreResult restore_snapshot(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id);

// NotFound "Not found" unless the snapshot belongs to the scenario; Conflict with
// {code: "baseline_pinned", message} for the pinned one.
void delete_snapshot(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id);

struct BaselineDates {
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
};
struct Baseline {
  std::optional<SnapshotInfo> snapshot;
  std::optional<std::string> pinned_at;
  std::map<std::string, BaselineDates> epics;  // keyed by the snapshot's epic id as text
  std::map<std::string, BaselineDates> tasks;
  std::int64_t missing_count = 0;  // snapshot epics and tasks no longer in the scenario
};

// The pinned snapshot's epic and task dates. NotFound "Not found" for an unknown scenario;
// BadRequest "Snapshot data is corrupted" when the pinned document does not read.
Baseline get_baseline(db::Session& s, std::int64_t scenario_id);
// Pins the snapshot (the same one again keeps its pinned_at). The snapshot is read before
// anything is written, so a corrupt one is refused with nothing pinned. NotFound "Not found"
// for the scenario, "Snapshot not found" unless the snapshot belongs to it.
Baseline set_baseline(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id);
// The same write without building the answer (for callers that do not read it).
void pin_baseline(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id);
// Drops the pin, if any. NotFound "Not found" for an unknown scenario.
void clear_baseline(db::Session& s, std::int64_t scenario_id);

// A snapshot laid out as the scenario it was taken of, for comparing: the document is applied to a
// scratch scenario inside a savepoint that is rolled back, so its figures come from the same code
// as a live scenario's and nothing stays behind. Needs a write session.
planning::ScenarioFigures snapshot_figures(db::Session& s, std::int64_t snapshot_id);

}  // namespace documents
