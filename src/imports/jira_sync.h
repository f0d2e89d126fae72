#pragma once
// The issue tracker sync of one project: its saved queries fetched, epics and tasks created or
// updated through the key → row map, assignees matched by e-mail, worklogs booked as monthly
// direct actuals. The network calls happen outside any transaction; each filter's writes, the
// booking and the status are write phases of their own, counted into the maintenance gate so a
// restore never runs under them, and each phase re-reads the map from the database it writes.
// A run never throws: every failure ends in its result, the status and the log.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <stop_token>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imports/jira_client.h"
#include "scheduling/plan_pins.h"

namespace db {
class Pool;
}
namespace jobs {
class Loop;
}

namespace imports::jira {

inline constexpr double kSecondsPerPd = 28800.0;
inline constexpr const char* kNoEpicKey = "__no_epic__";
inline constexpr const char* kNoEpicName = "Imported (no epic)";

struct ImportResult {
  std::int64_t epics_created = 0;
  std::int64_t epics_updated = 0;
  std::int64_t tasks_created = 0;
  std::int64_t tasks_updated = 0;
  std::int64_t allocations_written = 0;
  std::optional<std::string> tempo_warning;
  bool used_story_points = false;
  std::optional<std::string> error;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
  // Besides the counts: what the run noted (fallbacks, skipped rows), for the history.
  std::vector<std::string> notes;
  bool skipped = false;  // not run at all (a restore was running)
};

struct SyncOptions {
  ClientOptions client;
  std::filesystem::path configured_data_dir;  // where the secrets key lives (see settings::secrets)
};

class SyncService {
 public:
  SyncService(std::shared_ptr<db::Pool> pool, std::shared_ptr<net::HttpClient> http, SyncOptions options);
  ~SyncService();
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // One run, on the calling thread. trigger: "manual" or "scheduled".
  ImportResult run_import(std::int64_t project_id, const std::string& trigger = "manual");
  // False when a sync of the project is already running; else starts one on its own thread.
  bool spawn_sync(std::int64_t project_id, const std::string& name, const std::string& trigger = "manual");
  bool is_running(std::int64_t project_id) const;
  // Waits until no sync runs (true) or the limit passed (false).
  bool wait_idle(std::chrono::milliseconds limit) const;
  // Cancels the running syncs (their calls end at once) and waits for them.
  void cancel_all();

  // One coordinator turn: starts the due scheduled syncs; returns the projects started.
  std::vector<std::int64_t> coordinator_tick();
  // The coordinator loop (every 60 s, skipped while the gate is closed).
  std::unique_ptr<jobs::Loop> make_coordinator(std::function<bool(const std::stop_token&, std::chrono::duration<double>)> wait = {});

  const SyncOptions& options() const { return options_; }
  std::filesystem::path data_dir() const;
  std::shared_ptr<net::HttpClient> http() const { return http_; }

 private:
  void finished(std::int64_t project_id);

  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<net::HttpClient> http_;
  SyncOptions options_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::set<std::int64_t> running_;
  std::map<std::int64_t, std::jthread> threads_;
  std::vector<std::jthread> done_;
};

// Due rule of the schedule: never synced; hourly after 55 minutes; daily after 23 hours.
bool is_due(const std::string& interval, const std::optional<std::string>& last_sync_at,
            std::chrono::system_clock::time_point now);

// The issue's dates (first usable sprint, else due date and created, else today) and estimate.
struct IssueFacts {
  std::string key;
  std::string name;
  std::string type;  // epic, story, task, bug, milestone, subtask
  std::optional<std::string> epic_key;
  std::optional<std::string> parent_key;
  std::string start;
  std::string end;
  std::optional<double> estimate;
  bool from_story_points = false;
  std::optional<std::string> assignee_email;  // lower-cased
};
IssueFacts read_issue(const Json& issue, const std::string& today);

}  // namespace imports::jira
