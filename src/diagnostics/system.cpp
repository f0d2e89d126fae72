/*
 * Gathers facts about the running installation and turns them into a metrics struct, a redacted
 * log tail or a plain-text bug report. Database reads go through read_db() on the pool, and nested
 * try blocks keep one failed read from taking the others with it: the field stays empty and a
 * warning is logged. The report builder first collects the metrics, then builds a redactor from
 * the stored secrets and notes, and reads the log with it. It then lays out titled sections and
 * derives a short summary from the same data. Replacing the home folder comes last, over the
 * joined text.
 */
#include "diagnostics/system.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "history/tables.h"
#include "model/jira.h"
#include "model/note_attachments.h"
#include "model/note_digests.h"
#include "model/notes.h"
#include "model/row_counts.h"
#include "model/settings.h"
#include "settings/keys.h"
#include "settings/secrets.h"

namespace diagnostics {

namespace {

const core::log::Logger kLog("diagnostics");

constexpr std::string_view kTitle = "Quorvin — bug report";
// Applied to the whole summary after its lines are joined; the line limit below bounds each quoted
// error line on its own, so that one long message cannot use up the summary.
constexpr std::size_t kSummaryLimit = 900;
constexpr std::size_t kSummaryLineLimit = 160;
constexpr std::size_t kSettingValueLimit = 200;

#if defined(_WIN32)
constexpr const char* kPlatformTag = "win32";
#elif defined(__APPLE__)
constexpr const char* kPlatformTag = "darwin";
#else
// The fallback for whatever is neither Windows nor Apple, so another Unix is reported as "linux"
// too. The tag appears in the subject, the Environment section and the summary.
constexpr const char* kPlatformTag = "linux";
#endif

#if defined(__clang__)
// Clang defines __GNUC__ as well, so it has to be tested first, here and in runtime_version();
// otherwise a Clang build would call itself GCC.
constexpr const char* kRuntimeName = "Clang";
#elif defined(__GNUC__)
constexpr const char* kRuntimeName = "GCC";
#else
constexpr const char* kRuntimeName = "C++";
#endif

std::string runtime_version() {
#if defined(__clang__)
  return std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}

// A figure read from the database: null when the read fails (the table missing, the file gone).
template <class F>
std::optional<std::int64_t> figure(db::Session& s, F&& f) {
  // Catching around a single figure lets the remaining figures of the same session still be read.
  // The exception ends here, so read_db() does not see it and still returns true.
  try {
    return f();
  } catch (const std::exception& e) {
    kLog.warning("A diagnostics figure is unavailable: {}", e.what());
    return std::nullopt;
  }
}

// The error_code overload does not throw for a missing or unreadable file. Absent therefore means
// "not known", which is different from a real size of 0.
std::optional<std::int64_t> size_of(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

bool present(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// Runs read work on the pool; false when the database cannot be read at all.
template <class F>
bool read_db(db::Pool& pool, F&& f) {
  // An exception thrown by f ends up here just like a failure to open the session, and both give
  // false. Whatever f had already written through its captured references stays, so a caller that
  // needs all or nothing must check the result and discard it, as the settings section of the
  // report does.
  try {
    db::run(pool, {.session = db::SessionKind::Read}, [&](db::Session& s) { f(s); });
    return true;
  } catch (const std::exception& e) {
    kLog.warning("Diagnostics could not read the database: {}", e.what());
    return false;
  }
}

// Formats in the process's local time zone. The result must fit the 64-byte buffer with its
// terminating NUL; the longest format used here gives 19 characters.
std::string local_time(std::chrono::system_clock::time_point t, const char* format) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string labelled(std::string_view label, std::string_view value) {
  std::string head = std::string(label) + ":";
  // The width is counted in code points, not bytes, so that a non-ASCII label still lines up.
  // "OS:" is 3 wide and gets 15 spaces, then the separating one, so its value starts in column 20.
  // A head of 18 or more gets just the one space.
  std::size_t width = core::code_points(head);
  if (width < 18) head.append(18 - width, ' ');
  return head + " " + std::string(value);
}

// An empty list prints "(none)", so a heading is not left bare. The blank line added at the end
// separates the sections; build_bug_report() strips the one after the last section.
void section(std::vector<std::string>& out, std::string_view title, const std::vector<std::string>& lines) {
  out.push_back("== " + std::string(title) + " ==");
  if (lines.empty())
    out.emplace_back("(none)");
  else
    out.insert(out.end(), lines.begin(), lines.end());
  out.emplace_back();
}

std::string count_text(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "(unavailable)"; }

std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      // Skips the second half of "\r\n" so that it counts as one break: "a\r\nb" becomes "a / b",
      // not "a /  / b".
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += " / ";
      continue;
    }
    out += s[i];
  }
  return out;
}

// Counts bytes, which matches columns only for ASCII text such as the level names it is used for.
// Longer text is kept whole.
std::string pad(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The three blocks of the static client configuration, or nullopt when it cannot be read.
std::optional<std::vector<std::string>> feature_flag_lines(const std::filesystem::path& static_dir) {
  std::ifstream in(static_dir / "config.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  Json cfg = core::parse_json(ss.str());
  // Broken JSON and a root that is not an object are treated like a missing file, and the report
  // then shows "(unavailable)". A missing or empty block in a readable file shows "(none)"
  // instead.
  if (cfg.is_discarded() || !cfg.is_object()) return std::nullopt;
  std::vector<std::string> lines;
  for (const char* block : {"importers", "features", "providers"}) {
    auto it = cfg.find(block);
    std::vector<std::string> entries;
    if (it != cfg.end() && it->is_object()) {
      // The map orders the entries by key, so two reports of the same configuration can be
      // compared line by line.
      std::map<std::string, std::string> sorted;
      for (const auto& [k, v] : it->items()) sorted[k] = core::dump_json(v);
      for (const auto& [k, v] : sorted) entries.push_back(k + "=" + v);
    }
    lines.push_back(labelled(block, entries.empty() ? std::string("(none)") : join(entries, ", ")));
  }
  return lines;
}

}  // namespace

std::string utc_now_seconds() {
  // Flooring to whole seconds before formatting drops the fraction; the zone letter is added by
  // hand.
  return core::utc_iso(std::chrono::floor<std::chrono::seconds>(core::clock().now())) + "Z";
}

std::string format_bytes(std::optional<std::int64_t> bytes) {
  if (!bytes) return "(unavailable)";
  if (*bytes < 1024) return std::to_string(*bytes) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  // Each round divides by 1024 and moves one unit up, starting from -1 so that the first round
  // lands on KiB. 1536 gives "1.5 KiB (1536 bytes)". The test u < 3 stops at TiB, the last entry
  // of units, so larger values stay in TiB with a bigger number.
  double v = static_cast<double>(*bytes);
  int u = -1;
  do {
    v /= 1024.0;
    ++u;
  } while (v >= 1024.0 && u < 3);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return std::string(buf) + " (" + std::to_string(*bytes) + " bytes)";
}

// Works in two stages: what the process and the file system can tell without a query, then the
// figures that need a session. If the session fails, the first stage is still returned and the
// rest stays null.
SystemMetrics collect_metrics(db::Pool& pool, const Environment& env) {
  SystemMetrics m;
  m.app.version = env.app_version;
  m.app.packaged = env.packaged;
  m.app.started_at = env.started_at;
  m.app.runtime_name = kRuntimeName;
  m.app.runtime_number = runtime_version();
  m.app.runtime_version = m.app.runtime_name + " " + m.app.runtime_number;
  struct utsname u {};
  if (uname(&u) == 0) {
    m.app.os = u.sysname;
    m.app.os_release = u.release;
    m.app.machine = u.machine;
  } else {
    m.app.os = m.app.os_release = m.app.machine = "unknown";
  }

  const auto& loc = pool.location();
  if (loc.in_memory) {
    m.database.kind = "sqlite_memory";
    m.database.location = "In-memory database";
  } else {
    m.database.kind = "sqlite_file";
    std::error_code ec;
    // Falls back to the path as configured when it cannot be made absolute; such a path may have
    // no parent, which is why the free-space query below substitutes ".".
    std::filesystem::path file = std::filesystem::absolute(loc.path, ec);
    if (ec) file = loc.path;
    m.database.location = file.string();
    m.database.file_bytes = size_of(file);
    // Stays null when neither companion file exists, and otherwise holds their sum: a 4096-byte
    // -wal and a 32768-byte -shm give 36864. A file that disappears between present() and
    // size_of() simply adds nothing.
    std::optional<std::int64_t> journal;
    for (const char* suffix : {"-wal", "-shm"}) {
      std::filesystem::path companion = file.string() + suffix;
      if (!present(companion)) continue;
      if (auto n = size_of(companion)) journal = journal.value_or(0) + *n;
    }
    m.database.journal_bytes = journal;
    auto space = std::filesystem::space(file.parent_path().empty() ? "." : file.parent_path(), ec);
    if (!ec) m.database.free_bytes = static_cast<std::int64_t>(space.available);
  }

  read_db(pool, [&](db::Session& s) {
    // Needs its own try because figure() carries integers and the version is text. Without it, a
    // failure here would skip the counts below.
    try {
      m.app.sqlite_version = model::sqlite_version(s);
    } catch (const std::exception& e) {
      kLog.warning("The SQLite version is unavailable: {}", e.what());
    }
    auto count = [&](std::string_view table) { return figure(s, [&] { return model::count_rows(s, table); }); };
    m.content.scenarios = count("scenarios");
    m.content.projects = count("projects");
    m.content.epics = count("epics");
    m.content.tasks = count("tasks");
    m.content.employees = count("employees");
    m.content.notes = count(model::table::kProjectNotes);
    m.attachments.count = count(model::table::kNoteAttachments);
    // figure() is used here for its catch and its warning. The figures leave through f, which
    // stays empty on failure, and the returned 0 is ignored.
    std::optional<model::note_attachments::Figures> f;
    figure(s, [&] {
      f = model::note_attachments::figures(s);
      return std::int64_t{0};
    });
    if (f) {
      m.attachments.perceived_bytes = f->perceived_bytes;
      m.attachments.stored_bytes = f->stored_bytes;
    }
    m.history.audit_entries = count(history::kAuditTable);
    m.history.undo_entries = count(history::kUndoTable);
  });
  return m;
}

// Secrets, notes and note summaries are read in separate try blocks, so that failing to read one
// group does not lose the others. The Redactor is built in any case, from whatever the lists hold
// by then. It is a snapshot: a secret saved afterwards is not among its literals.
Redactor make_redactor(db::Pool& pool, const Environment& env) {
  std::vector<std::string> secrets, notes;
  read_db(pool, [&](db::Session& s) {
    try {
      std::filesystem::path dir = settings::secrets::data_dir_for(pool, env.configured_data_dir);
      for (auto key : settings::kSecretKeys) {
        secrets.push_back(settings::secrets::read_secret(s, key, env.configured_data_dir));
        // The stored form is added beside the clear one because a log line or a setting may quote
        // either, and the one would not match the other.
        if (auto stored = model::settings::value(s, key); stored && !stored->is_null())
          secrets.push_back(stored->as_text());
      }
      for (const auto& c : model::jira::all_configs(s)) {
        for (const std::optional<std::string>& stored : {std::optional<std::string>(c.pat), c.tempo_pat}) {
          if (!stored || stored->empty()) continue;
          secrets.push_back(*stored);
          // When the stored token cannot be turned into clear text, the stored form pushed above
          // remains the only literal for it.
          if (auto plain = settings::secrets::reveal(dir, *stored)) secrets.push_back(*plain);
        }
      }
    } catch (const std::exception& e) {
      kLog.warning("Diagnostics could not read the stored secrets: {}", e.what());
    }
    try {
      notes = model::notes::all_texts(s);
    } catch (const std::exception& e) {
      kLog.warning("Diagnostics could not read the notes: {}", e.what());
    }
    try {
      // The on-device summaries retell the notes.
      for (const auto& d : model::note_digests::all(s))
        if (d.digest_text) notes.push_back(*d.digest_text);
    } catch (const std::exception& e) {
      kLog.warning("Diagnostics could not read the note summaries: {}", e.what());
    }
  });
  return Redactor(secrets, notes, env.home);
}

// A log_file callback that is set has the final word, even when it returns no path. Otherwise the
// logging set-up's first file destination counts, unless it is empty or a null device; "nul" is
// compared in lower case, so "NUL" matches too.
std::optional<std::filesystem::path> log_file_of(const Environment& env) {
  if (env.log_file) return env.log_file();
  auto path = core::log::first_file_destination();
  if (!path || path->empty() || *path == "/dev/null" || core::lower_ascii(*path) == "nul") return std::nullopt;
  return std::filesystem::path(*path);
}

LogTail log_tail(db::Pool& pool, const Environment& env, int min_rank, std::size_t limit) {
  auto file = log_file_of(env);
  // Returning before make_redactor() spares reading the secrets and notes when there is no log to
  // redact.
  if (!file) return {};
  Redactor r = make_redactor(pool, env);
  try {
    return read_log_tail(file, min_rank, limit, r);
  } catch (const std::exception& e) {
    kLog.warning("The server log could not be read: {}", e.what());
    LogTail t;
    // After a failed read the result still carries the file's name, so that a caller can say which
    // log could not be read.
    if (auto f = log_file_of(env)) t.file_name = f->filename().string();
    return t;
  }
}

BugReport build_bug_report(db::Pool& pool, const Environment& env, std::size_t log_limit, int min_rank) {
  // Taken once, so that the generation time in the text and the one in the file name agree even if
  // collecting takes a while.
  const auto now = core::clock().now();
  SystemMetrics m = collect_metrics(pool, env);
  Redactor redactor = make_redactor(pool, env);
  LogTail log;
  try {
    log = read_log_tail(log_file_of(env), min_rank, log_limit, redactor);
  } catch (const std::exception& e) {
    kLog.warning("The server log could not be read: {}", e.what());
  }
  std::string launch = "unknown";
  try {
    // An unset callback and a throwing one both leave "unknown", as the assignment happens only
    // after a successful call.
    if (env.launch_mode) launch = env.launch_mode();
  } catch (const std::exception&) {
  }
  // Turns the numeric rank back into a name for the log section's heading. "DEBUG" stands when no
  // level has exactly this rank.
  std::string level_name = "DEBUG";
  for (const auto& n : level_names())
    if (level_rank(n) == min_rank) level_name = n;

  BugReport r;
  r.generated_at = local_time(now, "%Y-%m-%dT%H:%M:%S");
  r.app_version = env.app_version;
  r.recipient = env.recipient;
  r.subject = "Quorvin bug report — v" + env.app_version + " (" + env.distribution + ", " + kPlatformTag + ")";
  r.filename = "quorvin-bug-report-" + local_time(now, "%Y%m%d-%H%M%S") + ".txt";
  r.log_available = log.available;
  r.log_entry_count = static_cast<std::int64_t>(log.entries.size());

  std::vector<std::string> out;
  out.emplace_back(kTitle);
  // The title's dash takes three bytes in UTF-8, so the underline is sized in code points: 20
  // signs, where size() would give 22.
  out.push_back(std::string(core::code_points(kTitle), '='));
  out.push_back(labelled("Generated", r.generated_at));
  out.push_back(labelled("App version", env.app_version));
  out.emplace_back();
  std::string os_line = m.app.os + " " + m.app.os_release + " (" + m.app.machine + ")";
  section(out, "Environment",
          {labelled("Distribution", env.distribution), labelled("Launch mode", launch),
           labelled("Packaged", env.packaged ? "yes" : "no"), labelled("Platform tag", kPlatformTag),
           labelled("OS", os_line), labelled(m.app.runtime_name, m.app.runtime_number),
           labelled("SQLite", m.app.sqlite_version.value_or("(unavailable)")),
           labelled("Server started", env.started_at)});
  section(out, "Database",
          {labelled("Kind", m.database.kind), labelled("Location", m.database.location),
           labelled("File size", format_bytes(m.database.file_bytes)),
           labelled("Journal", format_bytes(m.database.journal_bytes)),
           labelled("Free space", format_bytes(m.database.free_bytes))});
  section(out, "Content (counts only)",
          {labelled("Scenarios", count_text(m.content.scenarios)), labelled("Projects", count_text(m.content.projects)),
           labelled("Epics", count_text(m.content.epics)), labelled("Tasks", count_text(m.content.tasks)),
           labelled("Resources", count_text(m.content.employees)), labelled("Notes", count_text(m.content.notes))});
  section(out, "Attachments",
          {labelled("Count", count_text(m.attachments.count)),
           labelled("Perceived", format_bytes(m.attachments.perceived_bytes)),
           labelled("Stored", format_bytes(m.attachments.stored_bytes))});
  section(out, "History",
          {labelled("Audit entries", count_text(m.history.audit_entries)),
           labelled("Undo entries", count_text(m.history.undo_entries))});
  auto flags = feature_flag_lines(env.static_dir);
  section(out, "Feature flags", flags ? *flags : std::vector<std::string>{labelled("config.json", "(unavailable)")});

  std::vector<std::string> setting_lines;
  bool settings_read = read_db(pool, [&](db::Session& s) {
    std::map<std::string, std::string> rows;
    for (const auto& [key, value] : model::settings::all_in_order(s)) {
      // Works as an allow-list: a row appears only if its key is a known setting and not a secret
      // one, so leftover or unknown keys stay out of the report.
      if (!settings::find_key(key) || settings::is_secret_key(key)) continue;
      rows[key] = value.value_or("");
    }
    for (const auto& [key, value] : rows) {
      // The order matters. Redaction sees the raw value, before line breaks turn into " / " and
      // before the cut, because a secret cut in half would no longer match its literal. A value
      // left empty after trimming is shown as "(empty)".
      std::string v(core::trim(one_line(redactor.redact(value))));
      if (v.empty()) v = "(empty)";
      setting_lines.push_back(key + " = " + std::string(core::cut(v, kSettingValueLimit)));
    }
  });
  // Replaces the whole list, so that a read failing halfway does not pass for a complete set of
  // settings.
  if (!settings_read) setting_lines = {"(unavailable)"};
  section(out, "Settings (non-secret)", setting_lines);

  std::vector<std::string> log_lines;
  if (!log.available) {
    log_lines.emplace_back("(no log file — this build writes no log)");
  } else {
    std::string file = log.file_name.value_or("") + " (" + format_bytes(log.file_bytes) + ")";
    if (log.truncated) file += "  [tail only]";
    log_lines.push_back(labelled("File", file));
    if (log.entries.empty()) {
      log_lines.emplace_back("(no entries at this level)");
    } else {
      log_lines.emplace_back();
      // Messages keep their own line breaks here, unlike in the summary. redact() is not called on
      // them again, since read_log_tail() was given the redactor; a new section with free text
      // would have to call it itself.
      for (const auto& e : log.entries)
        log_lines.push_back(e.ts + " " + pad(e.level, 8) + " " + e.logger + "  " + e.message);
    }
  }
  section(out, "Server log (min level " + level_name + ", last " + std::to_string(log_limit) + ")", log_lines);
  while (!out.empty() && out.back().empty()) out.pop_back();
  // The home folder is replaced over the finished text because it can turn up in several sections,
  // for one in the database location.
  r.text = redactor.home_to_tilde(join(out, "\n") + "\n");

  std::vector<std::string> summary;
  summary.push_back("Quorvin " + env.app_version + " (" + env.distribution + ", " + kPlatformTag + ") — launch " + launch);
  summary.push_back("OS " + os_line + ", " + m.app.runtime_version + ", SQLite " +
                    m.app.sqlite_version.value_or("(unavailable)"));
  summary.push_back("DB " + m.database.kind + ", " + format_bytes(m.database.file_bytes));
  summary.push_back("Content: " + count_text(m.content.scenarios) + " scenarios / " + count_text(m.content.projects) +
                    " projects / " + count_text(m.content.epics) + " epics / " + count_text(m.content.tasks) +
                    " tasks / " + count_text(m.content.employees) + " resources / " + count_text(m.content.notes) +
                    " notes");
  // Points into log.entries, which must not change until the summary lines are built. A level
  // without a known rank counts as 0 and so is no error.
  std::vector<const LogEntry*> errors;
  for (const auto& e : log.entries)
    if (level_rank(e.level).value_or(0) >= 40) errors.push_back(&e);
  // Keeps the last three in log order: of five errors, the third to the fifth remain.
  if (errors.size() > 3) errors.erase(errors.begin(), errors.end() - 3);
  if (!errors.empty()) {
    summary.push_back("Last " + std::to_string(errors.size()) + " error line(s):");
    for (const LogEntry* e : errors)
      summary.emplace_back(
          core::cut("- " + e->ts + " " + e->level + " " + e->logger + ": " + one_line(e->message), kSummaryLineLimit));
  } else {
    summary.emplace_back(log.available ? "No ERROR lines in the log window." : "No server log file in this build.");
  }
  // Shortening the home folder comes before the cut, since a path cut in the middle of that folder
  // would no longer be recognised.
  r.summary_text = std::string(core::cut(redactor.home_to_tilde(join(summary, "\n")), kSummaryLimit));
  // Must follow the final assignment to r.text, whose bytes it counts.
  r.byte_size = static_cast<std::int64_t>(r.text.size());
  return r;
}

}  // namespace diagnostics
