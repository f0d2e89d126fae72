/*
 * Keeps two process-wide lists of callbacks, each entry stored under its owner's name, and runs
 * them when entities are removed or a scenario is cleared. One mutex guards registering,
 * forgetting and copying the lists. The callbacks themselves run from a copy, in list order, after
 * the mutex is released.
 */
#include "model/linked_rows.h"

#include <mutex>
#include <utility>

namespace model::linked_rows {

namespace {

struct Hooks {
  std::mutex mu;
  std::vector<std::pair<std::string, EntityHook>> entity;
  std::vector<std::pair<std::string, ScenarioHook>> scenario;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

template <class H>
void put(std::vector<std::pair<std::string, H>>& list, std::string owner, H hook) {
  for (auto& [o, h] : list)
    if (o == owner) {
      // Assigning in place keeps the owner's position in the call order; forgetting and
      // registering again would move it to the end.
      h = std::move(hook);
      return;
    }
  list.emplace_back(std::move(owner), std::move(hook));
}

template <class H>
std::vector<H> copy_of(std::vector<std::pair<std::string, H>>& list) {
  std::vector<H> out;
  for (auto& [o, h] : list) out.push_back(h);
  return out;
}

}  // namespace

void on_entities_removed(std::string owner, EntityHook hook) {
  std::lock_guard lock(hooks().mu);
  put(hooks().entity, std::move(owner), std::move(hook));
}

void on_scenario_cleared(std::string owner, ScenarioHook hook) {
  std::lock_guard lock(hooks().mu);
  put(hooks().scenario, std::move(owner), std::move(hook));
}

void forget(std::string_view owner) {
  std::lock_guard lock(hooks().mu);
  std::erase_if(hooks().entity, [&](const auto& e) { return e.first == owner; });
  std::erase_if(hooks().scenario, [&](const auto& e) { return e.first == owner; });
}

std::int64_t entities_removed(db::Session& s, std::string_view kind, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return 0;
  std::vector<EntityHook> list;
  {
    // The lock covers just the copy. std::mutex is not recursive, so a hook that registers or
    // forgets during its call would otherwise block on itself.
    std::lock_guard lock(hooks().mu);
    list = copy_of(hooks().entity);
  }
  std::int64_t removed = 0;
  for (const auto& h : list) removed += h(s, kind, ids);
  return removed;
}

void scenario_cleared(db::Session& s, std::int64_t scenario_id) {
  std::vector<ScenarioHook> list;
  {
    std::lock_guard lock(hooks().mu);
    list = copy_of(hooks().scenario);
  }
  for (const auto& h : list) h(s, scenario_id);
}

}  // namespace model::linked_rows
