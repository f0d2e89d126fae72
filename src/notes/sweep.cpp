/*
 * Packages one bounded orphan-blob pass as a one-shot background loop.
 */
#include "notes/sweep.h"

#include <chrono>
#include <utility>

#include "core/log.h"
#include "db/pool.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "notes/attachments.h"

namespace notes {

namespace {
const core::log::Logger kLog("notes.attachments");
}

std::unique_ptr<jobs::Loop> make_orphan_sweep(std::shared_ptr<db::Pool> pool, SweepOptions options) {
  jobs::Loop::Options o;
  o.name = "orphan-blob-sweep";
  o.initial_delay = std::chrono::duration<double>(options.delay_seconds);
  o.one_shot = true;
  // The lambda below copies `options` after this move, so it may rely only on the limit and
  // deadline in its copy.
  o.wait = std::move(options.wait);
  // The closure owns a share of the pool, which keeps it alive as long as the loop may run.
  return std::make_unique<jobs::Loop>(o, [pool = std::move(pool), options](const std::stop_token&) {
    try {
      db::run(*pool, {}, [&](db::Session& s) { sweep_orphan_blobs(s, options.limit, options.deadline_seconds); });
    } catch (const std::exception& e) {
      // The session's end rolls back whatever the pass did.
      kLog.exception("Attachment GC: sweep failed — retrying on the next boot", e);
    }
  });
}

}  // namespace notes
