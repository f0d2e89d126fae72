// The backup routes end to end on a real server: folder backups, the download, the restore upload
// and the gate while a restore runs.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "core/gate.h"
#include "db/session.h"
#include "history/backup.h"
#include "history/restore.h"
#include "support/test_server.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// Exercises configuring, running, downloading and restoring backups on a file-backed server, down
// to the files left on disk. Uploads are built by hand as multipart bodies, and this boundary has
// to be the same in the body and in the Content-Type header. The restore test takes a backup,
// changes the database, uploads the backup and expects the change to be gone. The last test holds
// a restore halfway on a second thread and sends requests meanwhile.
const std::string kBoundary = "----quorvin-backup-boundary-5fA2k";

// Delimiters are "--" plus the boundary, with a further "--" on the closing one, and an empty line
// parts the headers from the content. The content goes in unescaped, so it must not contain the
// boundary itself.
std::string upload_form(const std::string& field, const std::string& filename, const std::string& content) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

// Binary mode keeps the bytes as they are where text mode would translate line ends. A file that
// cannot be opened gives an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BackupApiTest : public ::testing::Test {
 protected:
  BackupApiTest() { sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A')"}); }
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // The defaults make a well-formed upload; the parameters let a test vary the form field or the
  // file name.
  HttpResult restore(const std::string& content, const std::string& field = "file",
                     const std::string& filename = "my.db") {
    return srv.request("POST", "/api/backup/restore", upload_form(field, filename, content), {},
                       "multipart/form-data; boundary=" + kBoundary);
  }
  void expect_code(const HttpResult& r, int status, const std::string& code) {
    EXPECT_EQ(r.status, status) << r.body;
    // The body is read only when the status matches, because another answer may lack the nested
    // detail object and would throw here.
    if (r.status == status) EXPECT_EQ(r.json()["detail"]["code"], code) << r.body;
  }
  // Counts temporary upload and download files by prefix, directly in the server's directory and
  // not below it.
  int leftovers() {
    int n = 0;
    for (auto& e : fs::directory_iterator(srv.dir())) {
      auto name = e.path().filename().string();
      if (name.rfind(".restore-upload-", 0) == 0 || name.rfind(".download-", 0) == 0) ++n;
    }
    return n;
  }

  // Declared before srv and so destroyed after it: the backup folder outlives the server that
  // writes to it.
  TempDir folder;
  TestServer srv;
};

TEST_F(BackupApiTest, ConfigureRunStatusAndDownload) {
  auto r = srv.put("/api/backup/config", Json{{"auto_enabled", true}, {"folder", "relative"}, {"interval_hours", 24}, {"keep", 2}});
  expect_code(r, 400, "folder_not_absolute");
  EXPECT_EQ(r.json()["detail"]["message"], "Enter a full folder path (for example C:\\Users\\…\\Backups).");
  expect_code(srv.put("/api/backup/config", Json{{"auto_enabled", true}, {"folder", ""}, {"interval_hours", 24}, {"keep", 2}}),
              400, "folder_required");
  // A wrongly typed or incomplete body answers 422, while the well-formed but unusable folders
  // above answer 400 with a code.
  EXPECT_EQ(srv.put("/api/backup/config", Json{{"auto_enabled", "yes please"}, {"folder", ""}, {"interval_hours", 24}}).status,
            422);
  expect_code(srv.post("/api/backup/run", Json::object()), 409, "folder_not_configured");

  // The unknown "extra" is accepted and dropped, as the exact comparison below shows.
  r = srv.put("/api/backup/config", Json{{"auto_enabled", true}, {"folder", folder.path().string()}, {"interval_hours", 12},
                                         {"keep", 2}, {"extra", 1}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"auto_enabled", true}, {"folder", folder.path().string()}, {"interval_hours", 12}, {"keep", 2}}));
  EXPECT_EQ(srv.get("/api/backup/config").json(), r.json());

  auto status = srv.get("/api/backup/status").json();
  // Before the first run there is no last backup, yet the enabled schedule already has a due time.
  EXPECT_TRUE(status["last_at"].is_null());
  EXPECT_FALSE(status["next_due_at"].is_null());
  EXPECT_TRUE(status["db_file_backed"].get<bool>());

  r = srv.post("/api/backup/run", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  auto run = r.json();
  EXPECT_TRUE(fs::exists(folder.path() / run["file"].get<std::string>()));
  // With keep at 2, the first backup leaves nothing to prune.
  EXPECT_EQ(run["pruned"], Json::array());
  status = srv.get("/api/backup/status").json();
  EXPECT_EQ(status["last_file"], run["file"]);
  EXPECT_EQ(status["last_at"], run["created_at"]);
  EXPECT_TRUE(status["last_error"].is_null());

  r = srv.get("/api/backup/download");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/vnd.sqlite3");
  EXPECT_NE(r.header("Content-Disposition").find("filename=\"quorvin-backup-"), std::string::npos);
  // The header is 15 characters and a zero byte. The explicit length of 16 is needed because a
  // string built from the literal alone would stop at that zero.
  EXPECT_EQ(r.body.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(leftovers(), 0);
  // A download does not count as the last backup.
  EXPECT_EQ(srv.get("/api/backup/status").json()["last_file"], run["file"]);

  // A foreign origin is turned away.
  EXPECT_EQ(srv.get("/api/backup/config", {{"Origin", "http://evil.example"}}).status, 403);
}

TEST_F(BackupApiTest, RestoreUploadRefusalsAndSuccess) {
  expect_code(restore("plain words"), 400, "not_sqlite");
  // Here the form field has the wrong name, so the request fails as invalid before the content
  // matters.
  EXPECT_EQ(restore("plain words", "other").status, 422);
  EXPECT_EQ(leftovers(), 0);

  // Scenario 2 is added after this backup, so finding a single scenario at the end proves that the
  // data was replaced.
  auto made = history::backup::create_backup_file(srv.app().pool(), folder.path(), "x-", "3.3.3");
  sql({"INSERT INTO scenarios (id, name) VALUES (2, 'Made later')"});
  auto r = restore(read_bytes(made.path), "file", "nested/dir/plan.db");
  ASSERT_EQ(r.status, 200) << r.body;
  // Of the uploaded path, the last component is reported.
  EXPECT_EQ(r.json()["restored_from"], "plan.db");
  EXPECT_EQ(r.json()["backup_app_version"], "3.3.3");
  EXPECT_TRUE(fs::exists(r.json()["safety_copy_path"].get<std::string>()));
  EXPECT_EQ(leftovers(), 0);
  auto scenarios = srv.get("/api/scenarios").json();
  ASSERT_TRUE(scenarios.is_array());
  EXPECT_EQ(scenarios.size(), 1u);
  auto audit = srv.get("/api/audit?entity_type=Backup").json();
  EXPECT_EQ(audit["total"], 1) << audit.dump();
}

TEST_F(BackupApiTest, RequestsDuringARestoreGetTheGateAnswerButStatusAnswers) {
  auto made = history::backup::create_backup_file(srv.app().pool(), folder.path(), "x-", "3.3.3");
  // Two promises fix the order of the threads: copied reports that the restore has reached its
  // hook, and release lets it go on. A promise can be set once, so the hook must run once.
  std::promise<void> copied, release;
  auto release_future = release.get_future().share();
  history::restore::Options o;
  o.app_version = "3.3.3";
  o.configured_data_dir = srv.dir();
  o.after_copy = [&] {
    copied.set_value();
    release_future.wait();
  };
  // The hook blocks, so the restore needs a thread of its own while this one sends requests.
  auto running = std::async(std::launch::async, [&] {
    return history::restore::restore_file(srv.app().pool(), made.path, "x.db", o);
  });
  // Without this wait the requests could arrive before the restore has begun and get normal
  // answers.
  copied.get_future().wait();
  auto r = srv.get("/api/scenarios");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.json()["detail"]["code"], "restore_in_progress") << r.body;
  r = srv.get("/api/backup/status");
  EXPECT_EQ(r.status, 200) << r.body;
  expect_code(srv.post("/api/backup/run", Json::object()), 503, "restore_in_progress");
  // Has to come before running.get(), which would otherwise wait for a restore that is itself
  // waiting for release.
  release.set_value();
  auto result = running.get();
  EXPECT_EQ(result.restored_from, "x.db");
  // The gate opens again once the restore has finished.
  EXPECT_EQ(srv.get("/api/scenarios").status, 200);
}

}  // namespace
}  // namespace qvtest
