/*
 * Serves backup status, configuration, folder backups, downloads and restores, all marked
 * local_only. Handlers that need rows work through a db::Session, while those that copy or replace
 * the database file get the pool itself. All of them share one immutable copy of the dependencies.
 * A download is streamed from a temporary copy that is deleted afterwards. A restore runs in two
 * steps: the form reader spools the upload to disk, then a second handler passes the finished file
 * to the restore service.
 */
#include "api/routers/backup_router.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "api/downloads.h"
#include "api/origins.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "core/clock.h"
#include "db/pool.h"
#include "db/session.h"
#include "history/backup.h"
#include "history/restore.h"

namespace shape {

// Includes the four configuration fields next to the state of the last backup, so one request is
// enough to show both.
template <>
struct ShapeOf<history::backup::BackupStatus> {
  using T = history::backup::BackupStatus;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("BackupStatusOut")
                              .field("auto_enabled", &T::auto_enabled)
                              .field("folder", &T::folder)
                              .field("interval_hours", &T::interval_hours)
                              .field("keep", &T::keep)
                              .field("last_at", &T::last_at)
                              .field("last_file", &T::last_file)
                              .field("last_error", &T::last_error)
                              .field("next_due_at", &T::next_due_at)
                              .field("db_file_backed", &T::db_file_backed);
    return s;
  }
};

template <>
struct ShapeOf<history::backup::BackupConfig> {
  using T = history::backup::BackupConfig;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("BackupConfigOut")
                              .field("auto_enabled", &T::auto_enabled)
                              .field("folder", &T::folder)
                              .field("interval_hours", &T::interval_hours)
                              .field("keep", &T::keep);
    return s;
  }
};

// Note that pruned holds file names, not a number.
template <>
struct ShapeOf<history::backup::BackupRun> {
  using T = history::backup::BackupRun;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("BackupRunOut")
                              .field("file", &T::file)
                              .field("path", &T::path)
                              .field("created_at", &T::created_at)
                              .field("size_bytes", &T::size_bytes)
                              .field("pruned", &T::pruned, {.description = "File names deleted by pruning."});
    return s;
  }
};

template <>
struct ShapeOf<history::restore::Result> {
  using T = history::restore::Result;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("BackupRestoreOut")
                              .field("restored_from", &T::restored_from)
                              .field("safety_copy", &T::safety_copy)
                              .field("safety_copy_path", &T::safety_copy_path)
                              .field("backup_app_version", &T::backup_app_version);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

// The submitted configuration: the stored one's four fields, all required; others are ignored.
struct BackupConfigIn {
  bool auto_enabled = false;
  std::string folder;
  std::int64_t interval_hours = 0;
  std::int64_t keep = 0;
  static const shape::Shape<BackupConfigIn>& shape() {
    static const auto s = shape::Shape<BackupConfigIn>("BackupConfigIn")
                              .field("auto_enabled", &BackupConfigIn::auto_enabled)
                              .field("folder", &BackupConfigIn::folder)
                              .field("interval_hours", &BackupConfigIn::interval_hours)
                              .field("keep", &BackupConfigIn::keep);
    return s;
  }
};

// Describes the upload form by hand, because the body is read in pieces and has no struct with a
// shape. Json::array makes it plain that required is a list, even with a single entry.
Json file_form_schema() {
  return Json{{"type", "object"},
              {"properties", {{"file", {{"type", "string"}, {"format", "binary"}}}}},
              {"required", Json::array({"file"})}};
}

// Deletes the download copy once the response is done with it, sent or not.
struct TempFile {
  std::filesystem::path path;
  // The error_code overload keeps remove from throwing out of a destructor. A file that is already
  // gone is no error, so it does no harm that the stream deletes it first.
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

}  // namespace api


namespace api {

Router backup_router(BackupRouterDeps deps) {
  Router r("backup");
  // Handlers run long after this function has returned, so they capture the shared d by value. The
  // pool reference below points into *d and serves the registrations; a handler capturing it by
  // reference would be left with a dangling one.
  auto d = std::make_shared<const BackupRouterDeps>(std::move(deps));
  auto& pool = d->pool;

  // During a restore the pool is closed and the gate shut; the status stays readable.
  typed::get<typed::NoBody, history::backup::BackupStatus>(
      r, pool, "/api/backup/status",
      [d](const Request&) {
        // Asks the pool whether the database is a file; this does not depend on the rows fetched
        // below.
        const bool file = history::backup::file_backed(*d->pool);
        // During a restore the pool is closed; the rows it carries over are the status then.
        auto rows = history::backup::published_restore_rows();
        if (!rows)
          rows = db::run(*d->pool, {.session = db::SessionKind::Read},
                         [](db::Session& s) { return history::backup::backup_rows(s); });
        return history::backup::status_from(*rows, file, core::clock().now());
      },
      {.summary = "Backup settings and the last folder backup", .local_only = true, .ungated = true});

  typed::get<typed::NoBody, history::backup::BackupConfig>(
      r, pool, "/api/backup/config",
      [](db::Session& s, const Request&) { return history::backup::read_config(s); },
      {.summary = "Backup configuration", .local_only = true});

  typed::put<BackupConfigIn, history::backup::BackupConfig>(
      r, pool, "/api/backup/config",
      [](db::Session& s, const BackupConfigIn& in, const Request&) {
        // Filled by position: interval_hours and keep are both integers, so a swap would compile
        // and store each in the place of the other.
        return history::backup::write_config(s, {in.auto_enabled, in.folder, in.interval_hours, in.keep});
      },
      {.summary = "Store the backup configuration", .local_only = true});

  // A backup copies the file itself, outside any session of the route's.
  typed::post<typed::NoBody, history::backup::BackupRun>(
      r, pool, "/api/backup/run",
      [d](const Request&) { return history::backup::run_folder_backup(*d->pool, d->app_version); },
      {.summary = "Back up into the configured folder now", .local_only = true});

  typed::get<typed::NoBody, typed::Raw>(
      r, pool, "/api/backup/download",
      [d](const Request&) {
        auto copy = history::backup::make_download_copy(*d->pool, d->app_version);
        // Shared, so that copies of the stream callback refer to one TempFile and the file goes
        // when the last of them does. This also covers a response that is dropped before its
        // stream has run.
        auto temp = std::make_shared<TempFile>();
        temp->path = copy.path;
        Response res;
        res.status = 200;
        res.content_type = "application/vnd.sqlite3";
        res.set_header("Content-Disposition", attachment_disposition(copy.send_name));
        // Sends the copy piece by piece, so memory use stays at one buffer whatever the size of
        // the database. A file of two and a half chunks leads to three writes, the last one half
        // full, and the next fread returns 0 and ends the loop. A false from write stops the
        // reading early, and the file is still closed and deleted. The view points into buf, which
        // the next round overwrites.
        res.stream = [temp](const StreamWrite& write) {
          std::FILE* f = std::fopen(temp->path.c_str(), "rb");
          if (!f) return;
          std::string buf(history::restore::kChunkBytes, '\0');
          for (;;) {
            std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
            if (n == 0) break;
            if (!write(std::string_view(buf.data(), n))) break;
          }
          std::fclose(f);
          std::error_code ec;
          std::filesystem::remove(temp->path, ec);
        };
        return typed::Raw{std::move(res)};
      },
      {.summary = "Download a fresh backup copy",
       .response = [](shape::SchemaSet&) { return Json{{"type", "string"}, {"format", "binary"}}; },
       .media_type = "application/vnd.sqlite3",
       .local_only = true});

  // The upload is spooled to a file beside the database before anything is judged; the restore
  // then replaces the file itself, outside any session of the route's.
  struct Upload {
    // Carries the spool from the reading step to the restore step, so it is still alive when its
    // path is used there.
    std::shared_ptr<history::restore::UploadSpool> spool;
    std::string filename;
  };
  typed::form<Upload, history::restore::Result>(
      r, pool, "POST", "/api/backup/restore",
      [d](const typed::Form& body, const Request&) {
        // Has to come first: the next line dereferences the result of data_dir straight away.
        history::backup::require_file_backed(*d->pool);
        auto spool = std::make_shared<history::restore::UploadSpool>(*history::backup::data_dir(*d->pool));
        std::optional<std::string> filename;
        bool into_file = false;
        std::optional<core::Error> refusal;
        bool ok = false;
        if (body.present()) {
          ok = body.read(
              [&](const FormPart& part) {
                // Just the first part named file is kept. Once filename is set, a second one turns
                // into_file off and its bytes are skipped, like those of other fields.
                into_file = part.name == "file" && !filename;
                if (into_file) filename = part.filename;
                return true;
              },
              [&](const char* data, std::size_t n) {
                // Returning true without storing anything lets the reader move on past a part that
                // is not wanted.
                if (!into_file) return true;
                try {
                  spool->write(data, n);
                } catch (const core::Error& e) {
                  // The error is put aside and reading stopped by returning false, so it is not
                  // thrown through the form reader but raised again after read has returned.
                  refusal = e;
                  return false;
                }
                return true;
              });
        }
        // The order of these checks decides which error the client sees. A refusal by the spool
        // also makes read fail, so it is tested first, or its reason would be lost behind the
        // parse error. An absent body or a form without a file part comes next, and a damaged form
        // last.
        if (refusal) throw *refusal;
        if (!filename)
          throw core::ValidationError(
              {core::Problem{{std::string("body"), std::string("file")}, "Field required", "missing"}});
        if (!ok) throw core::Error(core::ErrorKind::BadRequest, "There was an error parsing the body");
        // Completes the spool before its path is handed to the restore step.
        spool->finish();
        return Upload{std::move(spool), std::move(*filename)};
      },
      [d](Upload& upload, const Request&) {
        // Runs after the whole upload is on disk, so a broken transfer ends in the reading step
        // and does not reach the database. The name sent by the client is passed along separately
        // from the path of the spooled file.
        history::restore::Options options;
        options.app_version = d->app_version;
        options.configured_data_dir = d->configured_data_dir;
        options.drain_timeout_s = d->drain_timeout_s;
        options.after_copy = d->after_restore_copy;
        return history::restore::restore_file(*d->pool, upload.spool->path(), upload.filename, options);
      },
      {.summary = "Restore the database from an uploaded backup file",
       .local_only = true,
       .upload_limit = restore_upload_limit()},
      [](shape::SchemaSet&) { return file_form_schema(); });
  return r;
}

}  // namespace api
