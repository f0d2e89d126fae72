#pragma once
// What a recompute of a project's Plan lane reports back: the plan pins it cleared because the
// derivation no longer honours them. Its own header, since every writer that recomputes passes it on.
#include <cstdint>
#include <string>

namespace scheduling {

// A pin that a recompute cleared (task, employee, how many months, why).
struct PlanPinCleared {
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::int64_t count = 0;
  std::string reason;
};

}  // namespace scheduling
