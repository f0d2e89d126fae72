// The model download against a loopback HTTPS server with a certificate made for the test:
// install with its manifest, resume after a cut, a server that restarts the file, a wrong hash,
// cancel while the thread still holds its files, a full disk, redirects off https, and the
// refusals checked before the thread starts.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "localai/download.h"
#include "localai/store.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using localai::JobState;
using qvtest::FakeReply;

// Lower-case hex digest, the form in which the fixture pins its catalogue files.
std::string sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  // Two hex digits and the terminating null that snprintf writes.
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

// Binary mode keeps the bytes exact for comparison. A missing file reads as an empty string, so a
// comparison with real content still fails.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // a job looks at it.
  std::ofstream(p, std::ios::binary) << data;
}

// Answers a file with Range support, as a model host does.
FakeReply ranged(const qvtest::RecordedRequest& rq, const std::string& content) {
  std::string range = rq.header("Range");
  if (range.rfind("bytes=", 0) != 0) return FakeReply::text(content, "application/octet-stream");
  // Parsing stops at the dash, so "bytes=120000-" gives 120000. An end offset, if sent, would be
  // ignored.
  std::size_t from = std::stoul(range.substr(6));
  FakeReply r = FakeReply::text(content.substr(from), "application/octet-stream", 206);
  // The last position is inclusive. For the 300003 bytes of weights and an offset of 120000 this
  // reads "bytes 120000-300002/300003".
  r.headers = {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) + "/" +
                                     std::to_string(content.size())}};
  return r;
}

// Sets up a two-file variant, its catalogue and an HTTPS server that offers both files. Tests swap
// the reply for the weights, run a job and look at the snapshot and the directories under root.
class Download : public ::testing::Test {
 protected:
  Download() : tls(qvtest::make_self_signed_cert(dir.path().string())), server(tls) {
    config = R"({"model":{}})";
    weights = std::string(300000, 'w') + "end";
    catalogue.allowed_hosts = {"127.0.0.1"};
    catalogue.release_base = server.url();
    variant.id = "tiny";
    variant.label = "Tiny (English)";
    variant.repo = "acme/models";
    variant.revision = "r1";
    variant.languages = {"en"};
    // The order matters: the manifest test expects model.onnx at index 1.
    variant.files = {{"genai_config.json", sha256(config), static_cast<std::int64_t>(config.size())},
                     {"model.onnx", sha256(weights), static_cast<std::int64_t>(weights.size())}};
    root = dir.path() / "models";
    server.on("GET", "/acme/models/releases/download/r1/genai_config.json", FakeReply::text(config));
    serve_weights();
  }

  void serve_weights() {
    // The weights are read when a request arrives, and registering the path again puts the normal
    // reply back after a test has replaced it.
    server.on("GET", weights_path, [this](const qvtest::RecordedRequest& rq) { return ranged(rq, weights); });
  }

  // Trusts the server's own certificate and lets a test put its own writer between the download
  // and the disk. The install hook captures the fixture, so a job must not outlive it.
  std::unique_ptr<localai::DownloadJob> job(localai::FileWriter writer = localai::write_all) {
    localai::DownloadOptions o;
    o.http = net::make_curl_client(tls.cert_file);
    o.writer = std::move(writer);
    o.before_install = [this] { ++unloads; };
    return std::make_unique<localai::DownloadJob>(std::move(o));
  }

  // Runs one download to its end. The same job may be run again once its thread has finished,
  // which the resume tests rely on.
  localai::JobSnapshot run(localai::DownloadJob& j) {
    j.start(catalogue, variant, root);
    j.wait();
    return j.snapshot();
  }

  fs::path part() const { return localai::staging_dir(root, "tiny") / "model.onnx.part"; }

  // Declaration order is initialisation order: the certificate is written into dir, and the server
  // is then built from tls. Moving these members would use one before it exists.
  qvtest::TempDir dir;
  qvtest::TlsFiles tls;
  qvtest::FakeHttpServer server;
  localai::Catalogue catalogue;
  localai::Variant variant;
  fs::path root;
  std::string config;
  std::string weights;
  int unloads = 0;
  const std::string weights_path = "/acme/models/releases/download/r1/model.onnx";
};

TEST_F(Download, InstallsTheVerifiedFilesWithTheManifestLastAndReplacesOtherInstalls) {
  // A different variant already installed, which the new install has to remove.
  write(localai::install_dir(root, "older") / "manifest.json", R"({"variant_id":"older","installed_at":"2020-01-01T00:00:00"})");
  auto j = job();
  auto s = run(*j);
  // Success ends in Idle, as a cancel does, so the missing error and the installed files have to
  // be checked as well.
  EXPECT_EQ(s.state, JobState::Idle);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.bytes_done, static_cast<std::int64_t>(config.size() + weights.size()));
  EXPECT_EQ(unloads, 1);
  fs::path installed = localai::install_dir(root, "tiny");
  EXPECT_EQ(read(installed / "model.onnx"), weights);
  EXPECT_FALSE(fs::exists(localai::staging_dir(root, "tiny")));
  EXPECT_FALSE(fs::exists(localai::install_dir(root, "older")));
  Json manifest = Json::parse(read(installed / "manifest.json"));
  EXPECT_EQ(manifest["variant_id"], "tiny");
  EXPECT_EQ(manifest["revision"], "r1");
  EXPECT_EQ(manifest["total_bytes"], config.size() + weights.size());
  EXPECT_EQ(manifest["files"][1], (Json{{"path", "model.onnx"}, {"sha256", sha256(weights)}, {"size", weights.size()}}));
  // Compares raw text because parsing would hide key order and indentation. Searching backwards
  // from position 0 makes this a prefix test.
  EXPECT_EQ(read(installed / "manifest.json").rfind("{\n  \"files\": [\n    {\n      \"path\"", 0), 0u);  // sorted, two spaces
  auto inst = localai::installed(root, catalogue);
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->model_id(), "tiny@r1");
  // Nothing was staged beforehand, so no request may ask for a range.
  for (const auto& rq : server.requests()) EXPECT_EQ(rq.header("Range"), "") << rq.path;
}

TEST_F(Download, ACutDownloadResumesWithARangeAndAServerAnsweringTheWholeFileRestartsIt) {
  FakeReply cut;
  cut.content_type = "application/octet-stream";
  // Promises all 300003 bytes, but the connection drops after 120000, so the client can tell that
  // the body is short.
  cut.headers = {{"Content-Length", std::to_string(weights.size())}};
  cut.chunks = {{weights.substr(0, 120000)}};
  cut.drop_after_chunks = true;
  server.on("GET", weights_path, cut);
  auto j = job();
  auto failed = run(*j);
  EXPECT_EQ(failed.state, JobState::Error);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "download_failed");
  EXPECT_EQ(failed.error->message, "Download failed (connect).");
  ASSERT_TRUE(fs::exists(part()));
  // Taken from the disk, since how much arrives before the cut may vary. The resumed request must
  // start at exactly this size.
  const auto kept = fs::file_size(part());
  EXPECT_GT(kept, 0u);

  serve_weights();
  server.clear_requests();
  auto resumed = run(*j);
  EXPECT_EQ(resumed.state, JobState::Idle) << (resumed.error ? resumed.error->message : "");
  EXPECT_EQ(read(localai::install_dir(root, "tiny") / "model.onnx"), weights);
  ASSERT_EQ(server.count(weights_path), 1u);
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(kept) + "-");
  // The configuration file was done already: not fetched again.
  EXPECT_EQ(server.count("/acme/models/releases/download/r1/genai_config.json"), 0u);

  // A server that ignores the range sends the whole file: it is started again from zero.
  localai::remove_all(root);
  // Appending the full answer to these 5000 bytes would give 305003 and fail the hash, so an
  // intact install proves the restart.
  write(part(), weights.substr(0, 5000));
  server.on("GET", weights_path, FakeReply::text(weights, "application/octet-stream"));
  auto restarted = run(*j);
  EXPECT_EQ(restarted.state, JobState::Idle);
  EXPECT_EQ(read(localai::install_dir(root, "tiny") / "model.onnx"), weights);
}

TEST_F(Download, AMismatchedAnswerFailsWithItsReasonAndAWrongHashDeletesThePart) {
  struct Case {
    FakeReply reply;
    JobState state;
    std::string code;
    std::string message;
    bool part_left;
  };
  FakeReply wrong_range = FakeReply::text("zzz", "application/octet-stream", 206);
  // Claims offset 0, while the 100 bytes already staged make the job ask for offset 100.
  wrong_range.headers = {{"Content-Range", "bytes 0-2/3"}};
  std::string corrupted = weights;
  // Same length, one byte changed. It lies within the 100 bytes already staged, so a job that kept
  // those and skipped ahead in the answer would miss it.
  corrupted[10] = 'x';
  std::vector<Case> cases = {
      {FakeReply::text(corrupted, "application/octet-stream"), JobState::VerifyFailed, "verify_failed",
       "model.onnx did not match its pinned SHA-256 and was deleted.", false},
      {FakeReply::text(weights + "more", "application/octet-stream"), JobState::VerifyFailed, "verify_failed",
       "model.onnx did not match its pinned SHA-256 and was deleted.", false},
      {FakeReply::json("{}", 404), JobState::Error, "download_failed", "model.onnx: HTTP 404.", true},
      {wrong_range, JobState::Error, "download_failed",
       "model.onnx: 206 with Content-Range 'bytes 0-2/3', expected offset 100.", true},
  };
  auto j = job();
  for (auto& c : cases) {
    // Clears what the previous case left, then stages 100 bytes so that the request for the
    // weights is a resume.
    localai::remove_all(root);
    write(part(), weights.substr(0, 100));
    server.on("GET", weights_path, c.reply);
    auto s = run(*j);
    EXPECT_EQ(s.state, c.state) << c.message;
    ASSERT_TRUE(s.error) << c.message;
    EXPECT_EQ(s.error->code, c.code);
    EXPECT_EQ(s.error->message, c.message);
    // A failed hash removes the part, since resuming from bad bytes could not succeed. After an
    // HTTP or range error the bytes are kept for another try.
    EXPECT_EQ(fs::exists(part()), c.part_left) << c.message;
    EXPECT_FALSE(localai::installed(root, catalogue));
  }
}

TEST_F(Download, ACancelledJobRefusesAnotherUntilItsThreadHasLetGo) {
  // Declared before the job, so they are destroyed after it; the writer uses them by reference
  // from the download thread.
  std::mutex mu;
  std::condition_variable cv;
  bool writing = false;
  bool release = false;
  // Holds the download thread inside its first write with the file open. Once release is set,
  // later writes go straight through, including those of the second run below.
  auto j = job([&](std::FILE* f, std::string_view bytes) {
    {
      std::unique_lock lock(mu);
      writing = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    localai::write_all(f, bytes);
  });
  j->start(catalogue, variant, root);
  {
    std::unique_lock lock(mu);
    // Waits until the thread is known to be in the writer, so the cancel lands in the middle of a
    // file on each run.
    cv.wait(lock, [&] { return writing; });
  }
  EXPECT_EQ(j->snapshot().state, JobState::Downloading);
  j->cancel();
  auto s = j->snapshot();
  // Cancel reports Idle at once although the thread still holds its files. thread_alive tells the
  // two situations apart.
  EXPECT_EQ(s.state, JobState::Idle);
  EXPECT_TRUE(s.thread_alive);
  try {
    // Refused on the calling thread, since two downloads would write to the same staging
    // directory.
    j->start(catalogue, variant, root);
    ADD_FAILURE() << "a second download started";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.code(), "download_in_progress");
    EXPECT_EQ(e.kind(), core::ErrorKind::Conflict);
  }
  {
    std::lock_guard lock(mu);
    // Set under the mutex so that the writer cannot check the flag, miss the notification and then
    // wait for good.
    release = true;
  }
  cv.notify_all();
  j->wait();
  s = j->snapshot();
  EXPECT_EQ(s.state, JobState::Idle);
  // A cancel is not reported as a failure.
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(localai::installed(root, catalogue));
  // The partial files stay for the next download, which then completes.
  EXPECT_TRUE(fs::exists(localai::staging_dir(root, "tiny")));
  EXPECT_EQ(run(*j).state, JobState::Idle);
  EXPECT_TRUE(localai::installed(root, catalogue));
}

TEST_F(Download, AFullDiskEndsTheJobWithItsKindAndKeepsWhatWasWritten) {
  // Both files together take 300015 bytes, so the space runs out while the weights are being
  // written.
  std::size_t budget = 200000;
  auto j = job([&](std::FILE* f, std::string_view bytes) {
    if (bytes.size() > budget) {
      // Writes what still fits before failing, as a disk filling up would, so a part file is left
      // behind.
      localai::write_all(f, bytes.substr(0, budget));
      budget = 0;
      // The job reads the kind of failure from this error code and reports it as disk_full.
      throw std::system_error(ENOSPC, std::generic_category(), "write");
    }
    budget -= bytes.size();
    localai::write_all(f, bytes);
  });
  auto s = run(*j);
  EXPECT_EQ(s.state, JobState::Error);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(s.error->code, "download_failed");
  EXPECT_EQ(s.error->message, "Download failed (disk_full).");
  EXPECT_FALSE(localai::installed(root, catalogue));
  EXPECT_TRUE(fs::exists(part()));
}

TEST_F(Download, RedirectsAreFollowedOnlyOverHttps) {
  qvtest::FakeHttpServer plain;
  plain.on("GET", "/w", FakeReply::text(weights, "application/octet-stream"));
  FakeReply away = FakeReply::text("", "text/plain", 302);
  away.headers = {{"Location", plain.url() + "/w"}};
  server.on("GET", weights_path, away);
  auto j = job();
  auto s = run(*j);
  EXPECT_EQ(s.state, JobState::Error);
  // The error alone would not show where it stopped. No request may reach the plain server, even
  // though its address is on the allowed host.
  EXPECT_EQ(plain.count("/w"), 0u);

  FakeReply here = FakeReply::text("", "text/plain", 302);
  // The same redirect status to an https address on the allowed host, which must be followed to a
  // completed install.
  here.headers = {{"Location", server.url() + "/mirror/model.onnx"}};
  server.on("GET", weights_path, here);
  server.on("GET", "/mirror/model.onnx", FakeReply::text(weights, "application/octet-stream"));
  EXPECT_EQ(run(*j).state, JobState::Idle);
}

TEST_F(Download, TheVariantAndItsAddressesAreCheckedBeforeAnythingStarts) {
  struct Case {
    // Edits copies of the catalogue, variant and root, so one case cannot affect the next.
    std::function<void(localai::Catalogue&, localai::Variant&, std::optional<fs::path>&)> change;
    std::string code;
    std::string message;
  };
  std::vector<Case> cases = {
      {[](auto&, auto& v, auto&) { v.files.erase(v.files.begin()); }, "incomplete_variant",
       "Variant tiny lacks genai_config.json."},
      {[](auto&, auto&, auto& r) { r.reset(); }, "not_file_backed", "There is no data directory to store a model in."},
      {[](auto&, auto& v, auto&) { v.files.push_back({"../escape", "ab", 1}); }, "invalid_catalogue",
       "Refusing catalogue file path '../escape'."},
      {[](auto&, auto& v, auto&) { v.files.push_back({"", "ab", 1}); }, "invalid_catalogue",
       "Refusing catalogue file path ''."},
      {[](auto&, auto& v, auto&) { v.files.push_back({"/etc/passwd", "ab", 1}); }, "invalid_catalogue",
       "Refusing catalogue file path '/etc/passwd'."},
      {[](auto& c, auto&, auto&) { c.allowed_hosts = {"models.example"}; }, "host_not_allowed", ""},
      {[this](auto& c, auto&, auto&) { c.release_base = "http://127.0.0.1:" + std::to_string(server.port()); },
       "host_not_allowed", ""},
  };
  auto j = job();
  for (auto& c : cases) {
    localai::Catalogue cat = catalogue;
    localai::Variant v = variant;
    std::optional<fs::path> r = root;
    c.change(cat, v, r);
    try {
      j->start(cat, v, r);
      ADD_FAILURE() << c.code << " was not refused";
      // Lets a download that should not have started finish, so the next case is not refused
      // merely because one is in progress.
      j->wait();
    } catch (const core::Error& e) {
      EXPECT_EQ(e.code(), c.code);
      // An empty message marks the host cases, for which the next line checks just the closing
      // words.
      if (!c.message.empty()) EXPECT_EQ(e.message(), c.message);
      if (c.code == "host_not_allowed") EXPECT_NE(e.message().find("is not allowed."), std::string::npos);
    }
  }
  EXPECT_EQ(j->snapshot().state, JobState::Idle);
  // The refusals must come before any request or directory: the fixture names root but does not
  // create it.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
