/*
 * Checks the order and failure rules of application start and stop by registering steps that write
 * to a list and comparing that list afterwards. Slots decide the order, whatever the order of
 * registration. At startup a throwing migration step ends the run and reaches the caller, while a
 * throwing working-week step is passed over. Shutdown carries on after a failure.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/lifecycle.h"

using app::AppContext;
using app::Lifecycle;
using app::StartupSlot;

namespace {
// The steps hold a reference to the caller's list, so it must outlive the returned object. "week"
// records itself before it throws, which proves that it ran.
Lifecycle sample(std::vector<std::string>& ran) {
  Lifecycle lc;
  // Registered out of order on purpose: slots decide the order.
  lc.on_startup(StartupSlot::Backups, "backups", [&](AppContext&) { ran.push_back("backups"); });
  lc.on_startup(StartupSlot::Recorders, "recorders", [&](AppContext&) { ran.push_back("recorders"); });
  lc.on_startup(StartupSlot::WorkingWeek, "week", [&](AppContext&) {
    ran.push_back("week");
    throw std::runtime_error("no settings");
  });
  lc.on_startup(StartupSlot::Migrations, "migrations", [&](AppContext&) { ran.push_back("migrations"); });
  return lc;
}
}  // namespace

TEST(Lifecycle, RunsSlotsInOrderAndSurvivesFailingSteps) {
  std::vector<std::string> ran;
  Lifecycle lc = sample(ran);
  AppContext ctx;
  lc.run_startup(ctx, false);
  EXPECT_EQ(ran, (std::vector<std::string>{"migrations", "week", "recorders", "backups"}));
}

TEST(Lifecycle, SkipFlagRunsOnlyTheRecorderSlot) {
  std::vector<std::string> ran;
  Lifecycle lc = sample(ran);
  AppContext ctx;
  lc.run_startup(ctx, true);
  EXPECT_EQ(ran, (std::vector<std::string>{"recorders"}));
}

TEST(Lifecycle, FailedSchemaUpkeepStopsTheStart) {
  Lifecycle lc;
  std::vector<std::string> ran;
  lc.on_startup(StartupSlot::Migrations, "migrations", [](AppContext&) { throw std::runtime_error("disk full"); });
  lc.on_startup(StartupSlot::Recorders, "recorders", [&](AppContext&) { ran.push_back("recorders"); });
  AppContext ctx;
  // The exception reaches the caller and the recorder step, which has a later slot, does not run.
  EXPECT_THROW(lc.run_startup(ctx, false), std::runtime_error);
  EXPECT_TRUE(ran.empty());
}

TEST(Lifecycle, ShutdownRunsEveryStepEvenAfterAFailure) {
  Lifecycle lc;
  std::vector<int> ran;
  lc.on_shutdown(app::ShutdownSlot::JiraImports, "jira", [&](AppContext&) { ran.push_back(5); });
  lc.on_shutdown(app::ShutdownSlot::OllamaClient, "ollama", [&](AppContext&) {
    ran.push_back(1);
    throw std::runtime_error("x");
  });
  AppContext ctx;
  lc.run_shutdown(ctx);
  // The step registered second runs first, and its exception does not keep step 5 from running.
  EXPECT_EQ(ran, (std::vector<int>{1, 5}));
}
