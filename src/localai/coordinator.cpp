/*
 * Finds the projects whose note digest is out of date and rebuilds them one after another. The
 * loop from make_loop() calls tick(), which asks the source for a summariser, lets
 * stale_projects() order the work within a read session, then closes that session and builds.
 * Other threads reach in through nudge(), whose set is guarded by nudge_mu_. The loop holds a
 * plain pointer to the coordinator, so the coordinator must outlive it.
 */
#include "localai/coordinator.h"

#include <algorithm>
#include <map>

#include "core/clock.h"
#include "core/gate.h"
#include "core/log.h"
#include "db/pool.h"
#include "db/session.h"
#include "model/note_digests.h"

namespace localai {

namespace {
const core::log::Logger kLog("localai.digests");
namespace nd = model::note_digests;
}  // namespace

DigestCoordinator::DigestCoordinator(std::shared_ptr<db::Pool> pool, Source source, std::function<void()> idle_unload)
    : pool_(std::move(pool)), source_(std::move(source)), idle_unload_(std::move(idle_unload)) {}

void DigestCoordinator::nudge(std::int64_t project_id) {
  std::lock_guard lock(nudge_mu_);
  nudged_.insert(project_id);
}

std::vector<std::int64_t> DigestCoordinator::stale_projects(db::Session& s, const std::string& model_id,
                                                            std::chrono::system_clock::time_point now) {
  std::set<std::int64_t> nudged;
  {
    std::lock_guard lock(nudge_mu_);
    // Swapping empties the set in one step and frees the lock before the queries; a nudge that
    // arrives meanwhile waits for the next call.
    nudged.swap(nudged_);
  }
  std::map<std::int64_t, nd::Fingerprint> with_notes;
  for (auto& p : nd::all_fingerprints(s)) with_notes.emplace(p.project_id, std::move(p.fingerprint));
  std::map<std::int64_t, model::NoteDigestRow> rows;
  for (auto& r : nd::all(s)) rows.emplace(r.project_id, std::move(r));

  std::vector<std::pair<const nd::Fingerprint*, std::int64_t>> noted;
  std::vector<std::int64_t> bare;
  const std::optional<std::string> installed = model_id;
  static const nd::Fingerprint kNone;
  // The loops below skip ids an earlier one took, so a project is not listed twice. A project
  // without notes is compared with the empty fingerprint, and error back-off holds for nudged
  // projects too.
  auto consider = [&](std::int64_t id) {
    auto fp = with_notes.find(id);
    auto row = rows.find(id);
    std::optional<model::NoteDigestRow> r;
    if (row != rows.end()) r = row->second;
    const nd::Fingerprint& live = fp != with_notes.end() ? fp->second : kNone;
    if (notes::is_current(r, live, installed)) return;
    if (r && notes::in_error_backoff(*r, now)) return;
    if (fp != with_notes.end())
      noted.emplace_back(&fp->second, id);
    else
      bare.push_back(id);
  };
  for (const auto& [id, fp] : with_notes) consider(id);
  for (const auto& [id, row] : rows)
    if (!with_notes.count(id)) consider(id);
  std::vector<std::int64_t> extra;
  // A nudge changes the outcome just for a project with neither notes nor a digest row; the others
  // were considered above anyway.
  for (auto id : nudged)
    if (!with_notes.count(id) && !rows.count(id)) extra.push_back(id);
  for (auto id : nd::existing_projects(s, extra)) consider(id);

  // A missing latest counts as empty text and sorts first: project 5 without one, then 3 and 7
  // with equal values, come out as 5, 3, 7.
  std::sort(noted.begin(), noted.end(), [](const auto& a, const auto& b) {
    const auto& la = a.first->latest.value_or("");
    const auto& lb = b.first->latest.value_or("");
    if (la != lb) return la < lb;
    return a.second < b.second;
  });
  std::sort(bare.begin(), bare.end());
  std::vector<std::int64_t> out;
  out.reserve(noted.size() + bare.size());
  for (const auto& [fp, id] : noted) out.push_back(id);
  out.insert(out.end(), bare.begin(), bare.end());
  return out;
}

DigestCoordinator::TickReport DigestCoordinator::tick(const std::stop_token& stop) {
  TickReport report;
  auto& gate = core::maintenance_gate();
  if (gate.is_closed()) return report;
  if (idle_unload_) idle_unload_();
  std::optional<DigestContext> ctx;
  {
    db::Session s(*pool_, db::Access::Read);
    ctx = source_(s);
    // Returning here leaves the nudges in place, since stale_projects() has not taken them yet.
    if (!ctx || !ctx->summariser) return report;
    report.ran = true;
    report.order = stale_projects(s, ctx->summariser->model_id(), core::clock().now());
  }
  for (auto id : report.order) {
    if (stop.stop_requested() || gate.is_closed()) break;
    // Each build has its own try, so a failing project is counted and the rest still get their
    // turn.
    try {
      auto outcome = notes::build_digest(*pool_, id, *ctx->summariser, {.language_hint = ctx->language_hint});
      if (outcome == notes::BuildOutcome::Built) ++report.built;
      if (outcome == notes::BuildOutcome::Error) ++report.errors;
      if (outcome == notes::BuildOutcome::Aborted && gate.is_closed()) break;
    } catch (const std::exception& e) {
      ++report.errors;
      kLog.exception("Building the note digest of project " + std::to_string(id) + " failed", e);
    }
  }
  return report;
}

std::unique_ptr<jobs::Loop> DigestCoordinator::make_loop(jobs::Loop::Wait wait) {
  jobs::Loop::Options o;
  o.name = "note-digest-coordinator";
  o.initial_delay = kDigestTick;
  o.interval = kDigestTick;
  // Builds take their own gate passes per write: a restore must not wait for a model to finish.
  o.gate_aware = false;
  o.wait = std::move(wait);
  return std::make_unique<jobs::Loop>(o, [this](const std::stop_token& stop) {
    // tick() lets errors from the source and the stale query through, so they are caught and
    // logged here instead of reaching the loop.
    try {
      tick(stop);
    } catch (const std::exception& e) {
      kLog.exception("The note digest tick failed", e);
    }
  });
}

}  // namespace localai
