/*
 * Feeds api::Presence made-up times in seconds, so no test waits on a real clock. A parameterized
 * test replays beats and byes after enable, then probes the instant of the deadline and one just
 * past it. Plain tests cover the off state, the tab limit and resume. Three deadlines show up: 300
 * s after the start while no tab has beaten, 30 s after the last live tab's bye, and 28800 s after
 * the newest beat while a tab is live.
 */
#include "api/presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using api::Presence;

// One scripted sequence of presence calls, then the instants at which the process must still
// live and the first at which it must end.
struct Step {
  enum Kind { Beat, Bye } kind;
  std::string tab;
  double at;
};

struct ExitCase {
  const char* name;
  std::vector<Step> steps;  // after enable(0)
  double last_alive;
  double first_dead;
};

class PresenceExitRule : public ::testing::TestWithParam<ExitCase> {};

TEST_P(PresenceExitRule, EndsExactlyAfterItsDeadline) {
  const ExitCase& c = GetParam();
  Presence p;
  p.enable(0.0);
  for (const auto& s : c.steps) {
    // The result tells whether presence is on, not whether the tab was known: the bye for "ghost"
    // must return true as well.
    if (s.kind == Step::Beat) EXPECT_TRUE(p.beat(s.tab, s.at));
    else EXPECT_TRUE(p.bye(s.tab, s.at));
  }
  // The deadline itself still counts as alive. A bye at 50 gives 50 + 30 = 80, so 80.0 lives and
  // 80.001 ends.
  EXPECT_FALSE(p.should_exit(c.last_alive)) << c.name;
  EXPECT_TRUE(p.should_exit(c.first_dead)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PresenceExitRule,
    ::testing::Values(
        ExitCase{"no tab ever beats: the start-up grace", {}, 300.0, 300.001},
        ExitCase{"one tab beats then leaves: 30 s after the bye",
                 {{Step::Beat, "a", 10.0}, {Step::Bye, "a", 50.0}}, 80.0, 80.001},
        ExitCase{"a bye for an unknown tab moves no deadline",
                 {{Step::Beat, "a", 10.0}, {Step::Bye, "a", 50.0}, {Step::Bye, "ghost", 70.0}}, 80.0, 80.001},
        ExitCase{"a tab still live: only the 8-hour idle limit",
                 {{Step::Beat, "a", 10.0}}, 10.0 + 28800.0, 10.0 + 28800.001},
        ExitCase{"one of two tabs leaves: the other keeps it up",
                 {{Step::Beat, "a", 10.0}, {Step::Beat, "b", 20.0}, {Step::Bye, "a", 30.0}}, 20.0 + 28800.0,
                 20.0 + 28800.001},
        ExitCase{"grace after the bye counts from the bye, not the last beat",
                 {{Step::Beat, "a", 10.0}, {Step::Beat, "b", 20.0}, {Step::Bye, "a", 30.0}, {Step::Bye, "b", 40.0}},
                 70.0, 70.001}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Presence, OffTracksNothingAndNeverEnds) {
  Presence p;
  EXPECT_FALSE(p.enabled());
  EXPECT_FALSE(p.beat("a", 1.0));
  EXPECT_FALSE(p.bye("a", 2.0));
  EXPECT_FALSE(p.should_exit(1e9));
  p.enable(5.0);
  // Had this call moved the start, the deadline would be 800 and the check at 305.001 would fail;
  // 5 + 300 = 305 holds.
  p.enable(500.0);  // keeps the first start
  EXPECT_TRUE(p.should_exit(305.001));
  p.reset();
  EXPECT_FALSE(p.enabled());
  EXPECT_FALSE(p.should_exit(1e9));
}

TEST(Presence, TabBeyondTheLimitIsNotTrackedButStillCountsAsLife) {
  Presence p;
  p.enable(0.0);
  for (std::size_t i = 0; i < api::kMaxTabs; ++i) ASSERT_TRUE(p.beat("tab" + std::to_string(i), 1.0));
  EXPECT_TRUE(p.beat("tab-257", 5000.0));
  EXPECT_EQ(p.live_tabs(), api::kMaxTabs);
  // A known tab still beats normally at the limit.
  EXPECT_TRUE(p.beat("tab0", 5000.0));
  // The 257th beat refreshed the idle deadline.
  EXPECT_FALSE(p.should_exit(5000.0 + 28800.0));
  // Its bye is for an unknown tab: nothing changes.
  EXPECT_TRUE(p.bye("tab-257", 5001.0));
  EXPECT_EQ(p.live_tabs(), api::kMaxTabs);
}

TEST(Presence, ResumeRestartsOnlyTheDeadlinesThatAreSet) {
  Presence before_beat;
  before_beat.enable(0.0);
  before_beat.resume(1000.0);
  EXPECT_FALSE(before_beat.should_exit(1300.0));
  EXPECT_TRUE(before_beat.should_exit(1300.001));

  Presence after_bye;
  after_bye.enable(0.0);
  after_bye.beat("a", 10.0);
  after_bye.bye("a", 20.0);
  // The 30 s now run from the resume, 1000 + 30 = 1030, instead of ending at 20 + 30 = 50.
  after_bye.resume(1000.0);
  EXPECT_FALSE(after_bye.should_exit(1030.0));
  EXPECT_TRUE(after_bye.should_exit(1030.001));

  Presence off;
  off.resume(1000.0);
  EXPECT_FALSE(off.enabled());
}

}  // namespace
