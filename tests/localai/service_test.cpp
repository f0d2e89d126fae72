// The on-device summaries' service and store with a pinned test catalogue: the recommendation,
// the status precedence, the refusals before a download, the installed model and the start-up
// sweep, and the worker switched off by the choice.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/error.h"
#include "db/migrations.h"
#include "db/session.h"
#include "history/tables.h"
#include "localai/service.h"
#include "model/note_digests.h"
#include "model/notes.h"
#include "model/tables.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/temp_db.h"

namespace {

namespace fs = std::filesystem;

// The two files add up to the given size: 20 becomes 1 + 19. A size of 0 would give the second
// file -1, so a caller passing it has to replace the files.
localai::Variant pinned(std::string id, std::vector<std::string> langs, std::int64_t size) {
  localai::Variant v;
  v.id = std::move(id);
  v.label = v.id + " label";
  v.revision = "r1";
  v.repo = "acme/models";
  v.languages = std::move(langs);
  v.files = {{"genai_config.json", "aa", 1}, {"model.onnx", "bb", size - 1}};
  return v;
}

// Folder and variant are separate so that a test can make them disagree. The directories come
// first because a file stream does not create them, and the temporary stream closes at the end of
// its statement, so the manifest is complete on return.
void manifest(const fs::path& root, const std::string& folder, const std::string& variant, const std::string& at) {
  fs::create_directories(localai::llm_dir(root) / folder);
  std::ofstream(localai::llm_dir(root) / folder / "manifest.json")
      << R"({"variant_id":")" << variant << R"(","revision":"r1","installed_at":")" << at << R"(","total_bytes":5})";
}

TEST(LocalAiCatalogue, TheSmallestAvailableVariantCoveringEverySelectedLanguageIsRecommended) {
  localai::Catalogue c;
  c.variants = {pinned("multi", {"de", "en", "fr"}, 20), pinned("small", {"en"}, 10), pinned("same", {"en"}, 10)};
  auto unpinned = pinned("tiny", {"en", "de"}, 1);
  // One unpinned file makes the whole variant unavailable. At size 1 it would otherwise win for
  // both German and English.
  unpinned.files[1].sha256 = "UNPINNED";
  c.variants.push_back(unpinned);
  // A null expected id means that nothing may be recommended.
  struct Case {
    std::vector<std::string> codes;
    const char* expected;
  };
  // For English two variants tie at 10 bytes and "same" wins although "small" is listed first.
  // Having no language selected gives no recommendation, not the smallest variant.
  for (const Case& k : {Case{{"de"}, "multi"}, Case{{"en"}, "same"}, Case{{"en", "fr"}, "multi"}, Case{{"pt"}, nullptr},
                        Case{{}, nullptr}}) {
    const auto* v = c.smallest_covering(k.codes);
    if (!k.expected)
      EXPECT_EQ(v, nullptr);
    else
      ASSERT_TRUE(v) << k.expected;
    if (v && k.expected) EXPECT_EQ(v->id, k.expected);
  }
  EXPECT_FALSE(localai::shipped_catalogue().any_available());
  auto missing = pinned("partial", {"en"}, 5);
  // Drops genai_config.json; the pinned weights alone do not make a variant available.
  missing.files.erase(missing.files.begin());
  EXPECT_FALSE(missing.available());

  c.allowed_hosts = {"models.example"};
  // The host is compared whole and without regard to case, and only over https. A name that merely
  // begins with an allowed host does not match.
  EXPECT_TRUE(c.url_allowed("https://Models.Example/a/b"));
  EXPECT_FALSE(c.url_allowed("http://models.example/a"));
  EXPECT_FALSE(c.url_allowed("https://models.example.evil/a"));
  EXPECT_FALSE(c.url_allowed("https://user@evil.example/a"));
  c.hub_base = "https://hub";
  auto hub = pinned("h", {"en"}, 2);
  hub.source = localai::Source::ModelHub;
  hub.subfolder = "cpu";
  // The address is built from the hub base, repo, revision, subfolder and file name, in that
  // order.
  EXPECT_EQ(c.url_for(hub, hub.files[0]), "https://hub/acme/models/resolve/r1/cpu/genai_config.json");
}

TEST(LocalAiStore, TheNewestManifestWinsAndTheStartUpSweepRemovesTheOthers) {
  qvtest::TempDir dir;
  fs::path root = dir.path();
  manifest(root, "a", "a", "2026-01-02T00:00:00");
  manifest(root, "b", "b", "2026-01-03T00:00:00");
  manifest(root, "c", "c", "2026-01-03T00:00:00");  // same time: the later name wins
  manifest(root, "d", "x", "2027-01-01T00:00:00");  // names another variant: not an install
  manifest(root, "e.partial", "e.partial", "2027-01-01T00:00:00");
  localai::Catalogue cat;
  // Only "b" is listed, so the winner "c" has no catalogue entry to take its label from.
  cat.variants = {pinned("b", {"en"}, 5)};
  auto won = localai::installed(root, cat);
  ASSERT_TRUE(won);
  EXPECT_EQ(won->variant_id, "c");
  EXPECT_EQ(won->label, "c");  // not in the catalogue: the folder name
  EXPECT_EQ(won->size_bytes, 5);
  // Counts a, b and c. The mismatched "d" and the ".partial" folder are not installs, though their
  // dates are the newest.
  EXPECT_EQ(localai::installed_folders(root).size(), 3u);  // the read deletes nothing

  // The sweep picks its winner by the same rule as the read above, and leaves the ".partial"
  // folder in place.
  localai::remove_all_but_winner(root, cat);
  EXPECT_FALSE(fs::exists(localai::llm_dir(root) / "a"));
  EXPECT_FALSE(fs::exists(localai::llm_dir(root) / "b"));
  EXPECT_TRUE(fs::exists(localai::llm_dir(root) / "c" / "manifest.json"));
  EXPECT_TRUE(fs::exists(localai::llm_dir(root) / "e.partial"));

  // The explicit folder wins and is used as it is; the data folder and then the database's folder
  // get "models" appended. An empty string counts as not set, and with nothing set there is no
  // root.
  EXPECT_EQ(localai::models_root("/m", "/d", fs::path("/db")), fs::path("/m"));
  EXPECT_EQ(localai::models_root(std::nullopt, "/d", fs::path("/db")), fs::path("/d/models"));
  EXPECT_EQ(localai::models_root("", std::nullopt, fs::path("/db")), fs::path("/db/models"));
  EXPECT_EQ(localai::models_root(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

class LocalAiService : public ::testing::Test {
 protected:
  // Every table is registered before the migrations run, since they work from the registered
  // definitions.
  LocalAiService() {
    model::register_core_tables();
    history::register_history_tables();
    model::register_note_tables();
    model::register_note_digest_tables();
    db::run_migrations(tdb.pool());
  }
  // A false runtime stands for a machine where the library did not load, and an empty root for a
  // database without a file.
  std::unique_ptr<localai::LocalAi> service(bool runtime, std::optional<fs::path> root) {
    localai::LocalAiOptions o;
    o.models_root = std::move(root);
    o.catalogue.variants = {pinned("small", {"en"}, 10), pinned("multi", {"de", "en"}, 20)};
    o.catalogue.allowed_hosts = {"models.example"};
    o.catalogue.release_base = "https://models.example";
    // The service gets the address of the fixture's own table, so it must not outlive the fixture.
    // No calls are filled in; what counts in these tests is whether the pointer is null.
    o.runtime = [this, runtime]() -> const localai::GenAiApi* { return runtime ? &api : nullptr; };
    return std::make_unique<localai::LocalAi>(tdb.pool_ptr(), std::move(o));
  }
  // Turns a refusal into its code so that it can be compared in one line. Any other exception type
  // passes through and fails the test.
  std::string refusal(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const core::Error& e) {
      return e.code();
    }
    return "(accepted)";
  }
  qvtest::TempDb tdb;
  localai::GenAiApi api;
};

TEST_F(LocalAiService, TheStatusFollowsItsPrecedenceAndDownloadsAreRefusedInOrder) {
  auto svc = service(false, tdb.dir() / "models");
  db::Session s(tdb.pool());
  auto st = svc->status(s);
  EXPECT_EQ(st.state, "not_installed");
  EXPECT_FALSE(st.runtime_available);
  EXPECT_FALSE(st.recommended);
  // The runtime is missing too, but the language check comes first. Once a language is set, the
  // same call is refused for the runtime.
  EXPECT_EQ(refusal([&] { svc->start_download(s); }), "no_languages");
  st = svc->set_languages(s, {"de"});
  ASSERT_TRUE(st.recommended);
  EXPECT_EQ(st.recommended->id, "multi");
  EXPECT_EQ(st.recommended->size_bytes, 20);
  EXPECT_EQ(st.recommended->license, "Apache-2.0");
  EXPECT_EQ(svc->set_languages(s, {"en"}).recommended->id, "small");
  EXPECT_EQ(refusal([&] { svc->start_download(s); }), "runtime_unavailable");
  // The languages were set through this same session, so a second service sees them and gets as
  // far as the missing folder.
  EXPECT_EQ(refusal([&] { service(true, std::nullopt)->start_download(s); }), "not_file_backed");
  // A refused download must not leave a choice behind.
  EXPECT_FALSE(localai::stored_choice(s));

  // The manifest goes straight to disk and the same service notices it, so the status is worked
  // out from the folder on each call. It also reads as installed while the runtime is still
  // unavailable.
  manifest(tdb.dir() / "models", "small", "small", "2026-01-01T00:00:00");
  st = svc->status(s);
  EXPECT_EQ(st.state, "installed");
  ASSERT_TRUE(st.installed);
  EXPECT_EQ(st.installed->label, "small label");
  EXPECT_EQ(st.installed->installed_at, "2026-01-01T00:00:00");
  EXPECT_EQ(svc->installed()->model_id(), "small@r1");

  st = svc->delete_model(s);
  EXPECT_EQ(st.state, "not_installed");
  // Deleting removes the whole folder that holds the models, not just the one variant's.
  EXPECT_FALSE(fs::exists(localai::llm_dir(tdb.dir() / "models")));
}

TEST_F(LocalAiService, TheWorkerRunsOnlyWithAnInstalledModelALoadingRuntimeAndNoDigestOnlyChoice) {
  fs::path root = tdb.dir() / "models";
  // Both services share the database and the folder and differ only in the runtime, so a different
  // tick result can come from nothing else.
  auto with_runtime = service(true, root);
  auto without = service(false, root);
  EXPECT_FALSE(with_runtime->coordinator().tick().ran);  // nothing installed
  manifest(root, "small", "small", "2026-01-01T00:00:00");
  EXPECT_TRUE(with_runtime->coordinator().tick().ran);
  EXPECT_FALSE(without->coordinator().tick().ran);
  {
    // The tick takes no session and so cannot see uncommitted changes; the choice has to be
    // committed before it runs.
    db::Session s(tdb.pool());
    with_runtime->set_choice(s, "digest_only");
    s.commit();
  }
  EXPECT_FALSE(with_runtime->coordinator().tick().ran);
  {
    db::Session s(tdb.pool());
    with_runtime->set_choice(s, "local_model");
    s.commit();
  }
  EXPECT_TRUE(with_runtime->coordinator().tick().ran);
}

TEST_F(LocalAiService, ADownloadRecordsTheChoiceShowsItsProgressAndEndsInstalled) {
  qvtest::TlsFiles tls = qvtest::make_self_signed_cert(tdb.dir().string());
  qvtest::FakeHttpServer host(tls);
  std::string config = "{}";
  std::string weights(50000, 'w');
  // The weights are held back until the test has seen the download running.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  host.on("GET", "/acme/models/releases/download/r1/genai_config.json", qvtest::FakeReply::text(config));
  host.on("GET", "/acme/models/releases/download/r1/model.onnx", [&](const qvtest::RecordedRequest&) {
    std::unique_lock lock(mu);
    // The condition is tested under the lock, so the handler does not hang if the release came
    // before it started waiting.
    cv.wait(lock, [&] { return release; });
    return qvtest::FakeReply::text(weights, "application/octet-stream");
  });
  localai::LocalAiOptions o;
  o.models_root = tdb.dir() / "models";
  localai::Variant v = pinned("small", {"en"}, 0);
  // The hash function reads a file, so the data goes through a scratch file. The temporary stream
  // is closed before the hash is taken, and the second call overwrites the first one's data.
  auto hash = [&](const std::string& data) {
    fs::path p = tdb.dir() / "hashed";
    std::ofstream(p, std::ios::binary) << data;
    return localai::sha256_file(p);
  };
  // These replace the placeholder files with true hashes and sizes: 2 + 50,000 bytes is the total
  // of 50,002 expected in the progress.
  v.files = {{"genai_config.json", hash(config), 2}, {"model.onnx", hash(weights), 50000}};
  o.catalogue.variants = {v};
  o.catalogue.allowed_hosts = {"127.0.0.1"};
  o.catalogue.release_base = host.url();
  o.runtime = [this]() -> const localai::GenAiApi* { return &api; };
  // The server's certificate is self-signed, so the client is given that certificate to verify
  // against. Plain http is no way round this, as the catalogue refuses it.
  o.http = net::make_curl_client(tls.cert_file);
  localai::LocalAi svc(tdb.pool_ptr(), std::move(o));

  db::Session s(tdb.pool());
  svc.set_languages(s, {"en"});
  auto st = svc.start_download(s);
  EXPECT_EQ(st.state, "downloading");
  ASSERT_TRUE(st.progress);
  EXPECT_EQ(st.progress->bytes_total, 50002);
  EXPECT_EQ(localai::stored_choice(s), "local_model");
  // The weights are still held back here, so the first download is certain to be running.
  EXPECT_EQ(refusal([&] { svc.start_download(s); }), "download_in_progress");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The job runs beside the test, so the final status may be read only once it has ended.
  svc.job().wait();
  st = svc.status(s);
  EXPECT_EQ(st.state, "installed");
  EXPECT_FALSE(st.progress);
  EXPECT_EQ(st.installed->id, "small");
  EXPECT_EQ(localai::installed_model_id(), std::nullopt);  // not the process's service
}

}  // namespace
