#pragma once
// The background worker that keeps every project's note digest current for the installed model:
// every tick it finds the stale projects with one grouped query over the notes and builds them
// one at a time, each in sessions of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/loop.h"
#include "notes/digests.h"

namespace db {
class Pool;
class Session;
}  // namespace db

namespace localai {

inline constexpr std::chrono::seconds kDigestTick{10};

struct DigestContext {
  std::shared_ptr<notes::Summariser> summariser;
  std::string language_hint;
};

class DigestCoordinator {
 public:
  // What the tick works with: nullopt when nothing is to be done (the choice is "digest_only",
  // no model is installed, or the runtime does not load).
  using Source = std::function<std::optional<DigestContext>(db::Session&)>;
  DigestCoordinator(std::shared_ptr<db::Pool> pool, Source source, std::function<void()> idle_unload = {});

  // Asks the next tick to look at the project; any thread.
  void nudge(std::int64_t project_id);

  struct TickReport {
    bool ran = false;  // a model was there to build with
    std::vector<std::int64_t> order;  // the stale projects, in build order
    int built = 0;
    int errors = 0;
  };
  TickReport tick(const std::stop_token& stop = {});

  // The projects whose digest is not current for the model and not in error back-off: projects
  // with notes first (oldest latest change first, then id), then those without (by id). Takes the
  // nudges.
  std::vector<std::int64_t> stale_projects(db::Session& s, const std::string& model_id,
                                           std::chrono::system_clock::time_point now);

  std::unique_ptr<jobs::Loop> make_loop(jobs::Loop::Wait wait = {});

 private:
  std::shared_ptr<db::Pool> pool_;
  Source source_;
  std::function<void()> idle_unload_;
  std::mutex nudge_mu_;
  std::set<std::int64_t> nudged_;
};

}  // namespace localai
