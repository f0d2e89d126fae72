/*
 * Copies the SQLite database into single-file backups, thins out old ones and keeps the settings
 * and status that go with them. Folder backups and download copies both take BackupLock and then
 * go through create_backup_file, which builds a hidden partial file and renames it when complete.
 * A folder backup then prunes its folder and records the outcome in the backup_* settings rows;
 * status_from and auto_backup_due work from those rows, so a recorded success is what moves the
 * next due time. The process-wide state is the lock flag and the mutex-guarded rows published
 * during a restore.
 */
#include "history/backup.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "db/file_database.h"
#include "db/pool.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "jobs/loop.h"
#include "model/settings.h"

namespace history::backup {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

const core::log::Logger kLog("history.backup");

// True while some BackupLock in this process owns the lock. It is a plain flag, so other processes
// do not see it.
std::atomic<bool> g_lock{false};

std::mutex g_published_mu;
// Guarded by g_published_mu. nullopt means nothing is published, which differs from a published
// but empty map.
std::optional<std::map<std::string, std::string>> g_published;

// Empty text counts as not numeric, which lets callers reject a missing number without a separate
// test.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Plain upsert of a settings row, invisible to change capture (and so to undo and audit).
void put_plain(db::Session& s, std::string_view key, std::string_view value) {
  db::UntrackedScope untracked(s);
  model::settings::put(s, key, value);
}

long long int_in(const std::map<std::string, std::string>& rows, const std::string& key, long long lo, long long hi,
                 long long fallback) {
  auto it = rows.find(key);
  if (it == rows.end()) return fallback;
  std::string_view t = core::trim(it->second);
  long long v = 0;
  // from_chars stops at the first character that is no digit, so the end pointer must be compared
  // too; otherwise "48h" would pass as 48.
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || v < lo || v > hi) return fallback;
  return v;
}

std::string text_of(const std::map<std::string, std::string>& rows, const std::string& key) {
  auto it = rows.find(key);
  return it == rows.end() ? std::string() : it->second;
}

// The parts of an own backup name: prefix + 8 digits + "-" + 6 digits + optional "-n" + ".db".
struct NameKey {
  std::string date, time;
  // A name without a "-n" suffix counts as number 1, so it sorts below "-2" of the same second.
  long long number = 1;
};
// Accepts only names of the exact shape create_backup_file produces, because prune_folder deletes
// by this answer. With prefix "quorvin-backup-", "quorvin-backup-20240131-142530-2.db" gives date
// 20240131, time 142530 and number 2. Only digits are checked, not whether they form a real date.
std::optional<NameKey> parse_backup_name(std::string_view name, std::string_view prefix) {
  if (!starts_with(name, prefix) || !ends_with(name, ".db")) return std::nullopt;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 3);
  // 15 is 8 digits, a dash and 6 digits; checking the length first keeps the fixed positions below
  // within range.
  if (rest.size() < 15 || rest[8] != '-') return std::nullopt;
  NameKey k{std::string(rest.substr(0, 8)), std::string(rest.substr(9, 6)), 1};
  if (!all_digits(k.date) || !all_digits(k.time)) return std::nullopt;
  rest = rest.substr(15);
  if (rest.empty()) return k;
  // A size of at most 10 means the dash and up to nine digits, so stoll below cannot overflow.
  if (rest[0] != '-' || !all_digits(rest.substr(1)) || rest.size() > 10) return std::nullopt;
  k.number = std::stoll(std::string(rest.substr(1)));
  return k;
}

// Builds 32 random hex digits, four random bits for each. The generator is per thread, so
// concurrent callers need no lock.
std::string hex32() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) out.push_back(digits[rng() & 15]);
  return out;
}

std::string error_text(const std::exception& e) {
  std::string m = e.what();
  return m.empty() ? "unknown error" : m;
}

}  // namespace

// Throws a core::Error whose payload holds the code, the message and the extra fields. An extra
// field named "code" or "message" would replace the standard one. The message is copied into the
// payload before it is moved into the error, so those two steps must stay in this order.
void refuse(core::ErrorKind kind, std::string_view code, std::string message, const Json* extra) {
  Json detail{{"code", std::string(code)}, {"message", message}};
  if (extra && extra->is_object())
    for (const auto& [k, v] : extra->items()) detail[k] = v;
  core::Error err(kind, std::move(message), "", std::move(detail));
  // A 500 answers with its sentence only when it carries its cause; outside a handler it has none.
  if ((kind == core::ErrorKind::Internal || kind == core::ErrorKind::Database) && std::current_exception())
    std::throw_with_nested(err);
  throw err;
}

// Tries once and does not wait. The exchange succeeds only if the flag was false, so of several
// simultaneous callers exactly one becomes owner.
BackupLock::BackupLock() {
  bool expected = false;
  owns_ = g_lock.compare_exchange_strong(expected, true);
}
// Only the owner clears the flag. Without the test, a caller that was turned away would release
// the lock of the operation still running.
BackupLock::~BackupLock() {
  if (owns_) g_lock.store(false);
}
void BackupLock::require() const {
  if (!owns_)
    refuse(core::ErrorKind::Conflict, "backup_busy", "Another backup or restore is running — try again in a moment.");
}

// The path is made absolute first because a bare relative name such as "app.db" has an empty
// parent path.
std::optional<fs::path> data_dir(const db::Pool& pool) {
  if (pool.location().in_memory) return std::nullopt;
  fs::path p = fs::absolute(pool.location().path).lexically_normal();
  return p.parent_path();
}

bool file_backed(const db::Pool& pool) { return !pool.location().in_memory; }

void require_file_backed(const db::Pool& pool) {
  if (!file_backed(pool))
    refuse(core::ErrorKind::Conflict, "not_file_backed", "The database is not a file, so it cannot be backed up.");
}

// Uses the re-entrant localtime_r, since backups can run on the loop's thread beside other
// threads. The fixed-width result, such as "20240131-142530", lets prune_folder compare dates and
// times as text.
std::string local_stamp(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

std::string iso_utc_seconds(Clock::time_point t) {
  // Flooring first drops the fraction in a defined direction; to_time_t alone may round or
  // truncate.
  std::time_t tt = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// Reads the fixed-position date and time first, then an optional fraction and zone, and returns
// nullopt for anything left over. "2024-01-31T14:25:30.5+02:00" becomes 12:25:30.5 UTC. An offset
// without a colon, such as "+0200", is accepted too.
std::optional<Clock::time_point> parse_iso(std::string_view text) {
  std::string_view t = core::trim(text);
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > t.size()) return std::nullopt;
    std::string_view d = t.substr(pos, len);
    if (!all_digits(d)) return std::nullopt;
    return std::stoi(std::string(d));
  };
  // The seconds field ends at position 19, so once all six numbers are present the separator
  // checks below cannot read past the end.
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), sec = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  // Second 60 is let through for leap seconds and rolls into the next minute in the sum below.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  std::size_t pos = 19;
  std::chrono::microseconds frac{0};
  if (pos < t.size() && t[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
    // Cuts or pads the fraction to six digits so it reads as microseconds: ".5" becomes "500000",
    // and digits after the sixth are dropped.
    std::string digits(t.substr(start, std::min<std::size_t>(pos - start, 6)));
    while (digits.size() < 6) digits.push_back('0');
    frac = std::chrono::microseconds(std::stoll(digits));
  }
  std::chrono::minutes offset{0};
  if (pos < t.size()) {
    if (t[pos] == 'Z' || t[pos] == 'z') {
      ++pos;
    } else if (t[pos] == '+' || t[pos] == '-') {
      int sign = t[pos] == '-' ? -1 : 1;
      auto oh = num(pos + 1, 2);
      std::optional<int> om;
      std::size_t end;
      if (pos + 3 < t.size() && t[pos + 3] == ':') {
        om = num(pos + 4, 2);
        end = pos + 6;
      } else {
        om = num(pos + 3, 2);
        end = pos + 5;
      }
      if (!oh || !om) return std::nullopt;
      offset = std::chrono::minutes(sign * (*oh * 60 + *om));
      pos = end;
    } else {
      return std::nullopt;
    }
  }
  if (pos != t.size()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  // Catches days the 1..31 range lets through, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  // The offset is subtracted because local time runs ahead of UTC by that amount: 14:25 at +02:00
  // is 12:25 UTC.
  auto tp = std::chrono::sys_days(ymd) + std::chrono::hours(*h) + std::chrono::minutes(*mi) +
            std::chrono::seconds(*sec) + frac - offset;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(tp.time_since_epoch()));
}

CreatedFile create_backup_file(db::Pool& pool, const fs::path& folder, std::string_view prefix,
                               std::string_view app_version) {
  // One instant serves the file name, the meta row and created_at, so the three agree even when
  // the copy takes long.
  const auto now = core::clock().now();
  const std::string stamp = local_stamp(now);
  std::string name;
  // Looks for a free name: the plain stamp first, then "-2", "-3" and so on for further backups in
  // the same second. A missing file sets no error code, so an error here means the folder could
  // not be examined, and throwing stops the loop from trying on.
  for (int n = 1;; ++n) {
    name = std::string(prefix) + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".db";
    std::error_code ec;
    if (!fs::exists(folder / name, ec) && !ec) break;
    if (ec) throw fs::filesystem_error("Cannot look into the folder", folder, ec);
  }
  const fs::path final_path = folder / name;
  // The partial file sits in the same folder as the final one, so the rename stays on one file
  // system. Its leading dot and ".partial" ending keep parse_backup_name from taking it for a
  // finished backup.
  const fs::path partial = folder / ("." + name + ".partial");
  std::error_code ec;
  // VACUUM INTO fails if its target exists and is not empty, so a leftover of the same name has to
  // go first.
  fs::remove(partial, ec);
  try {
    {
      db::Session s(pool);
      // Writes a compact, consistent copy while the live database stays in use. SQLite refuses
      // VACUUM inside a transaction, so no transaction may be opened in this session beforehand.
      s.exec("VACUUM INTO ?", partial.string());
    }
    {
      db::FileDatabase f(partial, db::FileDatabase::Mode::ReadWrite);
      // Rollback-journal mode keeps the copy complete in one file, with no -wal beside it. SQLite
      // cannot switch into or out of WAL inside a transaction, so this comes before BEGIN.
      f.exec("PRAGMA journal_mode = DELETE");
      f.exec("BEGIN IMMEDIATE");
      const char* upsert =
          "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
      f.exec(upsert, {db::Value(kMetaVersionKey), db::Value(app_version)});
      f.exec(upsert, {db::Value(kMetaCreatedKey), db::Value(iso_utc_seconds(now))});
      f.exec("COMMIT");
    }
    // Runs after the inner scope has ended the connection to the copy. Until this point no file
    // carries the final name, so a failure never leaves a half-written backup under it.
    fs::rename(partial, final_path);
  } catch (...) {
    // The error code overload keeps a failed cleanup from replacing the exception that is
    // rethrown.
    fs::remove(partial, ec);
    throw;
  }
  CreatedFile out;
  out.file = name;
  out.path = final_path;
  out.created_at = iso_utc_seconds(now);
  out.size_bytes = static_cast<std::int64_t>(fs::file_size(final_path));
  return out;
}

// Sorts the prefix's own backups newest first by the stamp in their names, not by file times, and
// deletes from index keep onward: with 12 backups and keep 10, the last two go. A keep of zero or
// less deletes them all. A file that cannot be deleted is logged and left out of the result.
std::vector<std::string> prune_folder(const fs::path& folder, std::string_view prefix, int keep) {
  struct Entry {
    NameKey key;
    std::string name;
  };
  std::vector<Entry> own;
  std::vector<std::string> deleted;
  const std::string partial_prefix = "." + std::string(prefix);
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (auto key = parse_backup_name(name, prefix)) {
      std::error_code fe;
      if (it->is_regular_file(fe)) own.push_back({*key, name});
      continue;
    }
    if (starts_with(name, partial_prefix) && ends_with(name, ".partial")) {
      std::error_code te;
      auto mtime = fs::last_write_time(it->path(), te);
      if (te) continue;
      // A recent partial file may belong to a copy still being written, so only those unmodified
      // for over an hour are removed.
      if (now - mtime > std::chrono::seconds(kStalePartialSeconds)) {
        if (fs::remove(it->path(), te)) deleted.push_back(name);
      }
    }
  }
  // A failed listing is raised before any finished backup is deleted, since an incomplete list
  // would give a wrong choice of the oldest.
  if (ec) throw fs::filesystem_error("Cannot list the folder", folder, ec);
  std::sort(own.begin(), own.end(), [](const Entry& a, const Entry& b) {
    if (a.key.date != b.key.date) return a.key.date > b.key.date;
    if (a.key.time != b.key.time) return a.key.time > b.key.time;
    // Compared as a number, so "-10" ranks as newer than "-9".
    return a.key.number > b.key.number;
  });
  for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < own.size(); ++i) {
    std::error_code re;
    if (fs::remove(folder / own[i].name, re)) deleted.push_back(own[i].name);
    if (re) kLog.warning("Could not delete the old backup {}: {}", own[i].name, re.message());
  }
  return deleted;
}

// Matches leftovers by name alone, without looking at their age or taking BackupLock, so it must
// not run while a download copy or restore is under way. Files that cannot be deleted are skipped
// and not counted.
int sweep_leftovers(const fs::path& dir) {
  int count = 0;
  try {
    // Reduces side files to the name of their database, so "x.db-wal" and "x.db-journal" are
    // judged like "x.db".
    auto strip_suffix = [](std::string_view n) {
      for (std::string_view s : {"-wal", "-shm", "-journal", ".tmp"})
        if (ends_with(n, s)) return n.substr(0, n.size() - s.size());
      return n;
    };
    auto is_upload = [](std::string_view n) {
      constexpr std::string_view p = ".restore-upload-";
      if (!starts_with(n, p) || !ends_with(n, ".db")) return false;
      std::string_view hex = n.substr(p.size(), n.size() - p.size() - 3);
      return !hex.empty() && std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::string_view base = strip_suffix(name);
      bool match = (starts_with(base, kDownloadPrefix) && ends_with(base, ".db")) || is_upload(base);
      // Finished safety copies are left in place; only their partial files, which begin with one
      // more dot, are matched.
      if (!match && ends_with(name, ".partial"))
        match = starts_with(name, "." + std::string(kDownloadPrefix)) || starts_with(name, "." + std::string(kSafetyPrefix));
      if (!match) continue;
      std::error_code re;
      if (fs::remove(it->path(), re)) ++count;
    }
    kLog.info("Backup leftovers swept: {} file(s) deleted", count);
  } catch (const std::exception& e) {
    kLog.exception("Sweeping backup leftovers failed", e);
  }
  return count;
}

std::map<std::string, std::string> backup_rows(db::Session& s) {
  return model::settings::with_prefix(s, "backup_");
}

namespace {
// Turns raw rows into a usable configuration whatever they hold. Automatic backups are on only for
// exactly "1" after trimming, and numbers that are missing or out of range fall back to 24 hours
// and 10 copies.
BackupConfig config_from(const std::map<std::string, std::string>& rows) {
  BackupConfig c;
  c.auto_enabled = core::trim(text_of(rows, "backup_auto_enabled")) == "1";
  c.folder = std::string(core::trim(text_of(rows, "backup_folder")));
  c.interval_hours = int_in(rows, "backup_interval_hours", 1, 168, 24);
  c.keep = int_in(rows, "backup_keep", 1, 100, 10);
  return c;
}
}  // namespace

BackupConfig read_config(db::Session& s) { return config_from(backup_rows(s)); }

// All checks come before begin_write, so a refused configuration changes no row. An empty folder
// is accepted as long as automatic backups are off. The answer is read back through the same
// session, so it reflects the rows just written although the caller has yet to commit.
BackupConfig write_config(db::Session& s, const BackupConfig& in) {
  const std::string folder(core::trim(in.folder));
  if (core::code_points(folder) > kFolderMaxChars)
    refuse(core::ErrorKind::BadRequest, "folder_too_long", "The folder path is longer than 500 characters.");
  if (!folder.empty()) {
    fs::path p(folder);
    if (!p.is_absolute())
      refuse(core::ErrorKind::BadRequest, "folder_not_absolute",
             "Enter a full folder path (for example C:\\Users\\…\\Backups).");
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (!fs::exists(st)) refuse(core::ErrorKind::BadRequest, "folder_missing", "That folder does not exist.");
    if (!fs::is_directory(st)) refuse(core::ErrorKind::BadRequest, "folder_not_dir", "That path is a file, not a folder.");
    // Tries a real write, since permission bits alone do not tell whether one succeeds. The random
    // name keeps simultaneous probes apart and avoids existing files.
    const fs::path probe = p / (".quorvin-write-probe-" + hex32());
    bool writable = false;
    {
      // The inner scope closes the stream before the probe is removed; some platforms refuse to
      // delete an open file.
      std::ofstream out(probe, std::ios::binary);
      writable = static_cast<bool>(out) && static_cast<bool>(out << "probe");
    }
    std::error_code re;
    fs::remove(probe, re);
    if (!writable) refuse(core::ErrorKind::BadRequest, "folder_not_writable", "Quorvin cannot write to that folder.");
  } else if (in.auto_enabled) {
    refuse(core::ErrorKind::BadRequest, "folder_required", "Choose a folder before turning on automatic backups.");
  }
  if (in.interval_hours < 1 || in.interval_hours > 168)
    refuse(core::ErrorKind::BadRequest, "interval_out_of_range", "The interval must be between 1 and 168 hours.");
  if (in.keep < 1 || in.keep > 100)
    refuse(core::ErrorKind::BadRequest, "keep_out_of_range", "Keep between 1 and 100 backups.");
  s.begin_write();
  put_plain(s, "backup_auto_enabled", in.auto_enabled ? "1" : "0");
  put_plain(s, "backup_folder", folder);
  put_plain(s, "backup_interval_hours", std::to_string(in.interval_hours));
  put_plain(s, "backup_keep", std::to_string(in.keep));
  return read_config(s);
}

// An unreadable backup_last_at is treated like a missing one, so the backup shows as due at once.
// Empty file and error rows are left unset, which is how the empty backup_last_error written after
// a success reads as no error.
BackupStatus status_from(const std::map<std::string, std::string>& rows, bool db_file_backed, Clock::time_point now) {
  BackupConfig c = config_from(rows);
  BackupStatus st;
  st.auto_enabled = c.auto_enabled;
  st.folder = c.folder;
  st.interval_hours = c.interval_hours;
  st.keep = c.keep;
  st.db_file_backed = db_file_backed;
  auto last = parse_iso(text_of(rows, "backup_last_at"));
  if (last) st.last_at = iso_utc_seconds(*last);
  if (std::string f = text_of(rows, "backup_last_file"); !f.empty()) st.last_file = f;
  if (std::string e = text_of(rows, "backup_last_error"); !e.empty()) st.last_error = e;
  if (c.auto_enabled && !c.folder.empty()) {
    if (!last) {
      st.next_due_at = iso_utc_seconds(now);
    } else {
      // An overdue backup shows the present time instead of a past one. With a last run at 10:00
      // and 24 hours, the answer at 15:00 the same day is 10:00 tomorrow; two days later it is
      // now.
      st.next_due_at = iso_utc_seconds(std::max(now, *last + std::chrono::hours(c.interval_hours)));
    }
  }
  return st;
}

// Holds the lock through the copy, the pruning and the bookkeeping. A failure stores only
// backup_last_error and leaves backup_last_at alone, so an automatic backup stays due and is tried
// again at a later check.
BackupRun run_folder_backup(db::Pool& pool, std::string_view app_version) {
  require_file_backed(pool);
  BackupConfig config = db::run(pool, {.session = db::SessionKind::Read}, [](db::Session& s) { return read_config(s); });
  if (config.folder.empty())
    refuse(core::ErrorKind::Conflict, "folder_not_configured", "Choose a backup folder first.");
  BackupLock lock;
  lock.require();
  CreatedFile created;
  try {
    created = create_backup_file(pool, config.folder, kBackupPrefix, app_version);
  } catch (const std::exception& e) {
    const std::string message(core::cut("Backup to " + config.folder + " failed: " + error_text(e), 500));
    // Recording the failure may fail as well, for instance if the database itself is the trouble;
    // that is only logged, so the caller still gets the original error.
    try {
      db::run(pool, {}, [&](db::Session& s) { put_plain(s, "backup_last_error", message); });
    } catch (const std::exception& e2) {
      kLog.exception("Could not record the backup failure", e2);
    }
    kLog.error("{}", message);
    // Called inside the handler so that refuse can attach the caught exception as the cause.
    refuse(core::ErrorKind::Internal, "backup_failed", message);
  }
  BackupRun run;
  run.file = created.file;
  run.path = created.path.string();
  run.created_at = created.created_at;
  run.size_bytes = created.size_bytes;
  // The new backup already exists here, so a pruning problem is logged and the run still counts as
  // a success.
  try {
    run.pruned = prune_folder(config.folder, kBackupPrefix, static_cast<int>(config.keep));
  } catch (const std::exception& e) {
    kLog.exception("Pruning old backups failed", e);
  }
  db::run(pool, {}, [&](db::Session& s) {
    put_plain(s, "backup_last_at", created.created_at);
    put_plain(s, "backup_last_file", created.file);
    // Clears the error of an earlier run, which the status would otherwise go on showing.
    put_plain(s, "backup_last_error", "");
  });
  kLog.info("Backup written: {} ({} bytes)", created.file, created.size_bytes);
  return run;
}

// Writes into the data directory, where sweep_leftovers can find the copy if the process dies
// before the caller deletes it. The lock is released on return, so it does not cover the sending.
DownloadCopy make_download_copy(db::Pool& pool, std::string_view app_version) {
  require_file_backed(pool);
  BackupLock lock;
  lock.require();
  CreatedFile created;
  try {
    created = create_backup_file(pool, *data_dir(pool), kDownloadPrefix, app_version);
  } catch (const std::exception& e) {
    kLog.exception("Creating the download copy failed", e);
    refuse(core::ErrorKind::Internal, "backup_failed",
           std::string(core::cut("Creating the backup failed: " + error_text(e), 500)));
  }
  DownloadCopy out;
  out.path = created.path;
  // Drops only the hidden marker: ".download-quorvin-backup-20240131-142530.db" is sent as
  // "quorvin-backup-20240131-142530.db".
  out.send_name = created.file.substr(std::string_view(".download-").size());
  out.size_bytes = created.size_bytes;
  return out;
}

// Uses the same conditions as next_due_at in status_from; change them together. Reaching the
// interval exactly counts as due, and a last time in the future, as after the clock was set back,
// does not.
bool auto_backup_due(const std::map<std::string, std::string>& rows, Clock::time_point now) {
  BackupConfig c = config_from(rows);
  if (!c.auto_enabled || c.folder.empty()) return false;
  auto last = parse_iso(text_of(rows, "backup_last_at"));
  if (!last) return true;
  return now - *last >= std::chrono::hours(c.interval_hours);
}

void auto_backup_check(db::Pool& pool, std::string_view app_version) {
  try {
    if (!file_backed(pool)) return;
    auto rows = db::run(pool, {.session = db::SessionKind::Read}, [](db::Session& s) { return backup_rows(s); });
    if (!auto_backup_due(rows, core::clock().now())) return;
    run_folder_backup(pool, app_version);
  } catch (const core::Error& e) {
    const Json* p = e.payload();
    std::string code = p && p->is_object() && p->contains("code") ? (*p)["code"].get<std::string>() : "";
    // A busy lock is no failure here: another operation is running, and a later check decides
    // anew.
    if (code == "backup_busy") return;
    kLog.error("Automatic backup failed: {}", e.message());
  } catch (const std::exception& e) {
    kLog.exception("Automatic backup failed", e);
  }
}

std::unique_ptr<jobs::Loop> make_auto_backup_loop(std::shared_ptr<db::Pool> pool, std::string app_version,
                                                  LoopWait wait) {
  jobs::Loop::Options options;
  options.name = "auto-backup";
  options.initial_delay = std::chrono::seconds(60);
  options.interval = std::chrono::seconds(900);
  options.wait = std::move(wait);
  // The body captures the shared pointer and the version text by value, so both live as long as
  // the loop does. Checks come 900 seconds apart, so a backup starts at the first check after it
  // falls due, not at the exact moment.
  return std::make_unique<jobs::Loop>(std::move(options), [pool, app_version](const std::stop_token&) {
    auto_backup_check(*pool, app_version);
  });
}

// Replaces whatever was published before; passing nullopt withdraws it.
void publish_restore_rows(std::optional<std::map<std::string, std::string>> rows) {
  std::lock_guard lock(g_published_mu);
  g_published = std::move(rows);
}

// Returns a copy made under the mutex, so the caller can go on reading it while a restore
// publishes or withdraws rows.
std::optional<std::map<std::string, std::string>> published_restore_rows() {
  std::lock_guard lock(g_published_mu);
  return g_published;
}

}  // namespace history::backup
