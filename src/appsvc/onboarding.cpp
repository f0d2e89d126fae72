/*
 * Reads and writes two first-start markers as raw settings rows; freshness ignores the onboarding
 * marker, so mark_pending may run before or after seed_marker_if_fresh.
 */
#include "appsvc/onboarding.h"

#include <string>

#include "appsvc/release_notes.h"
#include "db/session.h"
#include "settings/keys.h"
#include "settings/store.h"

namespace appsvc {

// An absent row equals no string, so it is not pending, yet complete_onboarding still writes
// "done" over it.
bool onboarding_pending(db::Session& s) { return settings::get_raw(s, kOnboardingKey) == std::string("pending"); }

void complete_onboarding(db::Session& s) {
  if (settings::get_raw(s, kOnboardingKey) == std::string("done")) return;
  settings::put_raw(s, kOnboardingKey, "done");
}

bool is_fresh_database(db::Session& s) {
  if (settings::get_raw(s, kSeenVersionKey)) return false;
  for (const auto& def : settings::allowed_keys())
    if (settings::get_raw(s, def.key)) return false;
  return true;
}

bool seed_marker_if_fresh(db::Session& s, const std::string& version) {
  if (!is_fresh_database(s)) return false;
  settings::put_raw(s, kSeenVersionKey, version);
  return true;
}

void mark_pending(db::Session& s) { settings::put_raw(s, kOnboardingKey, "pending"); }

}  // namespace appsvc
