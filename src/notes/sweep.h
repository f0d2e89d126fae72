#pragma once
// The start-up attachment sweep (orphan-blob-sweep): once, shortly after the server has started,
// a bounded pass of the blob store's orphan sweep in a session of its own. The only reclaim path
// for bytes orphaned by project or scenario deletes, coarse restores and crashes between a flush
// and its commit.
#include <memory>

#include "jobs/loop.h"

namespace db {
class Pool;
}

namespace notes {

struct SweepOptions {
  double delay_seconds = 1.0;     // so the server has bound its port first
  double deadline_seconds = 2.0;  // wall-clock budget of the pass
  int limit = 1000;               // deletions per pass
  jobs::Loop::Wait wait;          // jobs::sleep_for when empty
};

// A one-shot loop, not yet started. A failure is rolled back and logged; it never escapes.
std::unique_ptr<jobs::Loop> make_orphan_sweep(std::shared_ptr<db::Pool> pool, SweepOptions options = {});

}  // namespace notes
