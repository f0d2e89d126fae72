#pragma once
// The first-start onboarding marker and the seeding of both first-start markers on a fresh
// database. The markers are settings rows outside the settings defaults: only these operations
// write them.
#include <string>
#include <string_view>

namespace db {
class Session;
}

namespace appsvc {

inline constexpr std::string_view kOnboardingKey = "onboarding_state";

// True exactly when the marker holds "pending".
bool onboarding_pending(db::Session& s);
// Sets the marker to "done" (no write when it already is). Does not commit.
void complete_onboarding(db::Session& s);

// A database nobody has opened yet: no notes marker and no row of any settings default (schema
// upkeep's own markers may exist already, so an empty table is not the test).
bool is_fresh_database(db::Session& s);
// On a fresh database writes the notes marker for this version, so a new installation never shows
// its own version's notes; returns whether it wrote. Does not commit.
bool seed_marker_if_fresh(db::Session& s, const std::string& version);
// Opens the welcome wizard on the next start of the client. Does not commit.
void mark_pending(db::Session& s);

}  // namespace appsvc
