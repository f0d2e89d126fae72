#include "scheduling/successor_index.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "db/pool.h"
#include "db/session.h"
#include "model/tasks.h"

namespace scheduling::detail {

namespace {

struct Cached {
  const db::Pool* pool = nullptr;
  std::uint64_t generation = 0;
  std::shared_ptr<const SuccessorMap> map;
};

std::mutex g_mu;
Cached g_cached;

}  // namespace

std::shared_ptr<const SuccessorMap> successor_index(db::Session& s) {
  const db::Pool* pool = &s.pool();
  // Read before the lists: a change made while they are read leaves the new map stale at once.
  const std::uint64_t generation = db::Pool::watch_generation();
  {
    std::lock_guard lock(g_mu);
    if (g_cached.map && g_cached.pool == pool && g_cached.generation == generation) return g_cached.map;
  }
  auto map = std::make_shared<SuccessorMap>();
  model::tasks::each_dependency_list(s, [&](std::int64_t id, std::string_view deps) {
    for (std::int64_t pred : parse_dependency_ids(deps)) (*map)[pred].push_back(id);
  });
  // Rows come in id order; sorting keeps the order if a plan ever reads them otherwise.
  for (auto& [pred, succ] : *map) std::stable_sort(succ.begin(), succ.end());
  std::lock_guard lock(g_mu);
  g_cached = Cached{pool, generation, map};
  return map;
}

}  // namespace scheduling::detail
