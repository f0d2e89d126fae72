/*
 * Keeps a mutex-guarded, process-wide list of refusals that registration fills and lookup scans in
 * order, turning a constraint failure into the error of the first entry that matches.
 */
#include "db/refusals.h"

#include <mutex>
#include <vector>

#include "db/error.h"

namespace db {

namespace {

std::mutex& mu() {
  static std::mutex m;
  return m;
}

std::vector<ConstraintRefusal>& table() {
  static std::vector<ConstraintRefusal> t;
  return t;
}

bool matches(const ConstraintRefusal& r, const DbError& e) {
  if (!e.constraint().empty()) return e.constraint() == r.constraint;
  // Reached only when the failure carries no constraint name; an empty hint would be found in
  // every message, so it must not match.
  return !r.columns_hint.empty() && e.driver_message().find(r.columns_hint) != std::string::npos;
}

}  // namespace

void register_refusal(ConstraintRefusal refusal) {
  std::lock_guard lock(mu());
  for (auto& r : table())
    if (r.constraint == refusal.constraint) {
      // Overwriting in place keeps the entry's position, which decides between overlapping hints.
      r = std::move(refusal);
      return;
    }
  table().push_back(std::move(refusal));
}

std::optional<core::Error> refusal_for(const core::Error& e, std::string_view message) {
  const auto* db = dynamic_cast<const DbError*>(&e);
  if (!db || !db->is_constraint()) return std::nullopt;
  std::lock_guard lock(mu());
  for (const auto& r : table())
    if (matches(r, *db)) return core::Error(r.kind, message.empty() ? r.message : std::string(message));
  return std::nullopt;
}

}  // namespace db
