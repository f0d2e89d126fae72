#pragma once
// The demo scenario: a complete, internally consistent plan built around an anchor date so a new
// user can explore every view at once. Everything is written through the ordinary persistence
// layer in the caller's transaction, so the audit log and the undo stack see it like any write.
#include <cstdint>
#include <optional>
#include <string>

#include "core/date.h"
#include "model/rows.h"

namespace db {
class Session;
}

namespace demo {

inline constexpr const char* kDefaultName = "Test Data";
inline constexpr const char* kDefaultColor = "#0891b2";
inline constexpr const char* kDefaultDescription = "Auto-generated test data scenario.";
inline constexpr const char* kBaselineName = "Baseline -- committed plan";
inline constexpr const char* kHardeningTaskName = "Hardening sprint (added after baseline)";
inline constexpr const char* kAnchorWarning =
    "demo_data: ignoring malformed SEED_TODAY; anchoring on date.today()";

struct DemoRequest {
  std::optional<std::string> name;  // trimmed; empty counts as absent
  std::optional<std::string> description;
  std::optional<std::string> color;  // empty counts as absent
};

struct DemoCounts {
  std::int64_t scenarios = 1;
  std::int64_t projects = 0;
  std::int64_t employees = 0;
  std::int64_t labels = 0;
  std::int64_t epics = 0;
  std::int64_t tasks = 0;  // every task, subtasks and the task added after the baseline included
  std::int64_t subtasks = 0;
  std::int64_t assignments = 0;
  std::int64_t project_allocations = 0;
  std::int64_t tasks_with_estimate = 0;
  std::int64_t assignment_pd_rows = 0;
  std::int64_t project_notes = 0;
  std::int64_t baseline_snapshot_id = 0;
  std::int64_t baseline_late = 0;
  std::int64_t baseline_early = 0;
  std::int64_t baseline_new = 0;
  std::int64_t baseline_epic_late = 0;
  std::int64_t scenario_id = 0;
};

struct DemoOutcome {
  model::Scenario scenario;
  bool created = false;
  std::optional<DemoCounts> counts;  // only when this call built it
};

// SEED_TODAY when it holds an ISO date, else today; a malformed value logs the anchor warning.
core::Date resolve_anchor();

struct BuildOptions {
  // Off only where many anchors are built in a row just to see the plan and its drift come out
  // (storing and pinning the document is most of a build and does not depend on the anchor).
  bool baseline_snapshot = true;
};

// Builds the demo into the caller's transaction (nothing is committed) around the anchor, with
// the scenario's is_demo flag set. A drift rule without an eligible row is an Internal error.
DemoCounts build_demo_scenario(db::Session& s, core::Date anchor, const DemoRequest& in,
                               const BuildOptions& options = {});

// Opens the demo scenario, or builds and commits it (builds in one process are serialised). The
// session must hold the write lock. BadRequest "Scenario name already in use" for a requested name
// another scenario has while no demo exists. A build that loses the single-demo index to another
// writer rolls back and answers with the winner.
DemoOutcome ensure_demo_scenario(db::Session& s, const DemoRequest& in, std::optional<core::Date> anchor = {});

}  // namespace demo
