#pragma once
// The one-time decision about Plan typed into allocation rows by earlier versions: convert it into
// allocation tasks or discard it; and, for a database an earlier version converted silently at
// start-up, the offer to remove the allocation tasks that conversion created while nobody has
// touched them since. Every data-changing action is non-undoable and ends every undo stack.
// Services never commit; the caller commits only when an action applied.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace imports::legacy {

inline constexpr std::string_view kConversionMarker = "planned_pd_conversion_v1";
inline constexpr std::string_view kReviewMarker = "legacy_plan_review_v1";

struct Status {
  std::string state = "none";  // none, pending, converted_review
  std::int64_t pairs = 0;
  std::int64_t resources = 0;
  std::int64_t projects = 0;
  std::int64_t scenarios = 0;
  double total_pd = 0.0;
  std::int64_t allocation_tasks = 0;
  std::int64_t edited_tasks = 0;
};

struct ActionResult {
  std::string action;
  bool applied = false;
  std::int64_t allocation_tasks = 0;
  std::int64_t skipped = 0;
  std::int64_t rows_zeroed = 0;
  double booked_pd = 0.0;
  double covered_pd = 0.0;
  std::int64_t undo_barriered = 0;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
  Status status;  // filled by the caller after its commit
};

// What the review offer finds (empty when it does not apply).
struct ReviewFindings {
  bool applies = false;
  std::vector<std::int64_t> removable;  // task ids, ascending
  std::int64_t edited = 0;              // candidates kept because they were touched
};
ReviewFindings review_findings(db::Session& s);

Status status(db::Session& s);
ActionResult convert(db::Session& s);
ActionResult discard(db::Session& s);
ActionResult remove_converted(db::Session& s);
ActionResult keep(db::Session& s);

}  // namespace imports::legacy
