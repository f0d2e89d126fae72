// The start-up attachment sweep as the server schedules it: one pass in a session of its own that
// commits, a failure that is logged and never escapes, and no pass at all when start-up database
// work is switched off.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/server_app.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/session.h"
#include "history/tables.h"
#include "jobs/loop.h"
#include "model/notes.h"
#include "model/tables.h"
#include "notes/attachments.h"
#include "notes/sweep.h"
#include "support/temp_db.h"

namespace {

// Collects the messages of one logger while it lives.
class LogCapture {
 public:
  LogCapture() {
    id_ = core::log::add_capture([this](core::log::Level, std::string_view logger, std::string_view, std::string_view m) {
      if (logger != "notes.attachments") return;
      std::lock_guard lock(mu_);
      messages_.emplace_back(m);
    });
  }
  ~LogCapture() { core::log::remove_capture(id_); }
  std::vector<std::string> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  int id_ = 0;
  std::mutex mu_;
  std::vector<std::string> messages_;
};

// Runs the one-shot loop at once and waits for it to end.
void run_once(std::unique_ptr<jobs::Loop> loop) {
  loop->start();
  for (int i = 0; i < 3000 && !loop->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(loop->finished());
}

jobs::Loop::Wait no_wait() {
  return [](const std::stop_token& stop, std::chrono::duration<double>) { return !stop.stop_requested(); };
}

TEST(NotesSweep, OnePassCommitsItsDeletionsAndAFailureIsOnlyLogged) {
  model::register_core_tables();
  history::register_history_tables();
  model::register_note_tables();
  qvtest::TempDb tdb;
  LogCapture log;
  {
    // No tables yet: the pass fails, is rolled back and logged; the loop still ends normally.
    run_once(notes::make_orphan_sweep(tdb.pool_ptr(), {.wait = no_wait()}));
    auto m = log.messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().rfind("Attachment GC: sweep failed — retrying on the next boot", 0), 0u) << m.back();
  }
  db::run_migrations(tdb.pool());
  {
    auto s = tdb.session();
    for (std::string bytes : {"one", "two", "three"})
      notes::ensure_blob(s, notes::sha256_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                         std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    s.commit();
  }
  run_once(notes::make_orphan_sweep(tdb.pool_ptr(), {.limit = 2, .wait = no_wait()}));
  auto s = tdb.session();
  EXPECT_EQ(s.query_value("SELECT COUNT(*) FROM note_attachment_blobs")->as_int(), 1);
  EXPECT_EQ(log.messages().back(), "Attachment GC: removed 2 orphan blob(s)");
}

TEST(NotesSweep, StartsWithTheServerUnlessStartUpWorkIsSkipped) {
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skipped" : "run");
    qvtest::TempDir dir;
    app::ServerOptions o;
    o.database_url = "sqlite:///" + (dir.path() / "quorvin.db").string();
    o.static_dir = std::string(QV_SOURCE_DIR) + "/static";
    o.skip_migrations = skip;
    app::ServerApp server(o);
    server.start();
    EXPECT_EQ(server.context().loops.count("orphan-blob-sweep"), skip ? 0u : 1u);
    server.stop();
    if (!skip) EXPECT_TRUE(server.context().loops.at("orphan-blob-sweep")->finished());
  }
}

}  // namespace
