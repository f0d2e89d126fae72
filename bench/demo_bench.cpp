// Building the demo scenario, next to a floor measured in the same run.
//
//   build_http   POST /api/scenarios/demo on a real server (recorders, one transaction, commit);
//                the demo is deleted again outside the timing
//   build_floor  the same rows (every planning row the build leaves behind, read back from the
//                database once) inserted by plain prepared statements in one transaction into a
//                second file with the same schema and pragmas; cleared outside the timing
//   build_contract_floor  the same with what the contracts add: as many audit rows as the build
//                wrote (each with its row as JSON, as a creation records it) and its undo entry
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_server.h"

namespace {

// Accepts the three codes that mean success for the calls here: OK from open, prepare and exec,
// ROW or DONE from a step. Anything else throws with the connection's own message.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

// History, settings and bookkeeping tables are not part of the demo's own rows.
bool demo_table(const std::string& name) {
  // rfind with position 0 matches only at the start of the name, so "audit" excludes audit_log
  // while a table with that word further in would stay.
  for (const char* skip : {"sqlite_", "audit", "undo", "redo", "settings", "schema", "app_"})
    if (name.rfind(skip, 0) == 0) return false;
  return true;
}

struct TableRows {
  std::string name;
  int columns = 0;
  std::string insert_sql;
  std::vector<std::string> column_names;
  // Each value is a copy made by sqlite3_value_dup in load(). Floor frees them in its destructor,
  // so a TableRows must be moved and not copied into a second owner.
  std::vector<std::vector<sqlite3_value*>> rows;
};

class Floor {
 public:
  // The source must already hold a built demo, because its rows and its audit count are read here
  // once. After that insert_all() and clear() work on the target alone and have to alternate.
  Floor(const std::string& source_file, const std::string& target_file) {
    check(sqlite3_open(source_file.c_str(), &src_), src_, "open source");
    check(sqlite3_open(target_file.c_str(), &dst_), dst_, "open target");
    exec(dst_, "PRAGMA journal_mode = WAL");
    exec(dst_, "PRAGMA synchronous = NORMAL");
    // SQLite keeps this setting per connection, so it has to be turned on for the target here.
    exec(dst_, "PRAGMA foreign_keys = ON");
    sqlite3_stmt* st = nullptr;
    // Ordering by rowid lists the tables as they stand in the schema. insert_all() follows that
    // order and clear() walks it backwards.
    check(sqlite3_prepare_v2(src_, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND sql IS NOT NULL ORDER BY rowid", -1, &st, nullptr), src_, "schema");
    std::vector<std::string> names;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      // Names starting with sqlite_ are reserved for SQLite's internal tables, and creating one by
      // hand fails.
      if (name.rfind("sqlite_", 0) == 0) continue;
      exec(dst_, reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      // The history tables are created above but not loaded: insert_all() writes its own rows into
      // audit_log and undo_entries.
      if (demo_table(name)) names.push_back(name);
    }
    sqlite3_finalize(st);
    for (const auto& name : names) load(name);
    check(sqlite3_prepare_v2(src_, "SELECT count(*) FROM audit_log", -1, &st, nullptr), src_, "audit count");
    if (sqlite3_step(st) == SQLITE_ROW) audit_rows_ = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  ~Floor() {
    // The duplicated values belong to this object and not to a statement, so nothing else would
    // release them.
    for (auto& t : tables_)
      for (auto& r : t.rows)
        for (auto* v : r) sqlite3_value_free(v);
    sqlite3_close(src_);
    sqlite3_close(dst_);
  }

  std::size_t rows() const {
    std::size_t n = 0;
    for (const auto& t : tables_) n += t.rows.size();
    return n;
  }

  std::int64_t audit_rows() const { return audit_rows_; }

  // Writes the loaded rows in one transaction. With contract set, rows also get an audit row, and
  // one undo entry closes the batch. The tables must be empty, or the repeated keys collide.
  void insert_all(bool contract = false) {
    // IMMEDIATE takes the write lock at the start and not at the first insert.
    exec(dst_, "BEGIN IMMEDIATE");
    sqlite3_stmt* audit = nullptr;
    if (contract)
      check(sqlite3_prepare_v2(dst_,
                               "INSERT INTO audit_log (created_at, entity_type, entity_id, action, summary, "
                               "changes_json, actor_kind, scenario_id, entity_snapshot_json) VALUES "
                               "('2026-03-04 10:00:00', ?, ?, 'create', ?, ?, 'user', 1, ?)",
                               -1, &audit, nullptr),
            dst_, "prepare audit");
    std::int64_t audited = 0;
    for (const auto& t : tables_) {
      sqlite3_stmt* st = nullptr;
      check(sqlite3_prepare_v2(dst_, t.insert_sql.c_str(), -1, &st, nullptr), dst_, "prepare insert");
      for (const auto& r : t.rows) {
        // A statement that has been stepped refuses new bindings until it is reset. On the first
        // pass the reset has no effect.
        sqlite3_reset(st);
        // Parameters count from 1 and columns from 0.
        for (int i = 0; i < t.columns; ++i) sqlite3_bind_value(st, i + 1, r[static_cast<std::size_t>(i)]);
        check(sqlite3_step(st), dst_, "insert");
        // Once the build's audit count is reached, the remaining rows go in without an audit row.
        // With 500 audit rows and 800 planning rows, the first 500 get one.
        if (!audit || audited >= audit_rows_) continue;
        ++audited;
        const std::string json = row_json(t, r);
        const std::string summary = "Created " + t.name + " #" + std::to_string(sqlite3_value_int64(r[0]));
        sqlite3_reset(audit);
        sqlite3_bind_text(audit, 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
        // The first column of the row stands in as the entity's id, here and in the summary.
        sqlite3_bind_value(audit, 2, r[0]);
        sqlite3_bind_text(audit, 3, summary.c_str(), -1, SQLITE_TRANSIENT);
        // The same JSON text fills both changes_json and entity_snapshot_json. SQLITE_TRANSIENT
        // makes SQLite take its own copy of each text.
        sqlite3_bind_text(audit, 4, json.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(audit, 5, json.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(audit), dst_, "audit");
      }
      sqlite3_finalize(st);
    }
    if (audit) {
      sqlite3_finalize(audit);
      // A scenario's creation is an undo barrier: its entry holds no operations.
      exec(dst_,
           "INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, summary, ops_json, undoable, "
           "reason, state, bytes_size) SELECT MIN(id), '2026-03-04 10:00:00', 'demo', 'user', 'Created scenario', '[]', "
           "0, 'scenario_lifecycle', 'done', 2 FROM scenarios");
    }
    exec(dst_, "COMMIT");
  }

  void clear() {
    exec(dst_, "PRAGMA foreign_keys = OFF");
    exec(dst_, "BEGIN");
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) exec(dst_, "DELETE FROM \"" + it->name + "\"");
    exec(dst_, "DELETE FROM audit_log");
    exec(dst_, "DELETE FROM undo_entries");
    exec(dst_, "COMMIT");
    exec(dst_, "PRAGMA foreign_keys = ON");
  }

 private:
  // The row as a JSON object keyed by column name.
  static std::string row_json(const TableRows& t, const std::vector<sqlite3_value*>& r) {
    std::string out = "{";
    for (int i = 0; i < t.columns; ++i) {
      if (i) out += ',';
      out += '"' + t.column_names[static_cast<std::size_t>(i)] + "\":";
      sqlite3_value* v = r[static_cast<std::size_t>(i)];
      switch (sqlite3_value_type(v)) {
        case SQLITE_NULL: out += "null"; break;
        case SQLITE_INTEGER: out += std::to_string(sqlite3_value_int64(v)); break;
        // std::to_string writes six decimals, so 0.5 becomes 0.500000.
        case SQLITE_FLOAT: out += std::to_string(sqlite3_value_double(v)); break;
        default: {
          out += '"';
          // Quotes and backslashes get a backslash in front, and control characters become a
          // space, so a line break in a text cannot break the JSON string.
          for (const unsigned char* c = sqlite3_value_text(v); *c; ++c) {
            if (*c == '"' || *c == '\\') out += '\\';
            if (*c < 0x20) {
              out += ' ';
              continue;
            }
            out += static_cast<char>(*c);
          }
          out += '"';
        }
      }
    }
    return out + "}";
  }

  // Reads a whole table into memory and prepares the text of its insert, so that the timed part
  // neither reads the source nor builds SQL.
  void load(const std::string& name) {
    TableRows t;
    t.name = name;
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(src_, ("SELECT * FROM \"" + name + "\"").c_str(), -1, &st, nullptr), src_, "select");
    t.columns = sqlite3_column_count(st);
    std::string cols, marks;
    for (int i = 0; i < t.columns; ++i) {
      if (i) {
        cols += ", ";
        marks += ", ";
      }
      cols += std::string("\"") + sqlite3_column_name(st, i) + "\"";
      t.column_names.emplace_back(sqlite3_column_name(st, i));
      marks += "?";
    }
    // For columns id and name of a table t this gives INSERT INTO "t" ("id", "name") VALUES (?,
    // ?).
    t.insert_sql = "INSERT INTO \"" + name + "\" (" + cols + ") VALUES (" + marks + ")";
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<sqlite3_value*> row;
      // A column value is only valid until the next step, so it is duplicated to outlive the
      // statement.
      for (int i = 0; i < t.columns; ++i) row.push_back(sqlite3_value_dup(sqlite3_column_value(st, i)));
      t.rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    // Empty tables are dropped, which spares insert_all() and clear() a statement that would do
    // nothing.
    if (!t.rows.empty()) tables_.push_back(std::move(t));
  }

  sqlite3* src_ = nullptr;
  sqlite3* dst_ = nullptr;
  std::vector<TableRows> tables_;
  std::int64_t audit_rows_ = 0;
};

std::int64_t post_demo(httplib::Client& c) {
  auto r = c.Post("/api/scenarios/demo", "{}", "application/json");
  if (!r || r->status != 201) throw std::runtime_error("demo build failed: " + (r ? r->body : std::string("no answer")));
  return nlohmann::json::parse(r->body)["scenario"]["id"].get<std::int64_t>();
}

void delete_scenario(httplib::Client& c, std::int64_t id) {
  auto r = c.Delete(("/api/scenarios/" + std::to_string(id)).c_str());
  if (!r || r->status != 200) throw std::runtime_error("demo delete failed");
}

void build_http(benchmark::State& state) {
  ::setenv("SEED_TODAY", "2026-03-04", 1);
  bench::BenchServer server("qv-demo-bench", {});
  httplib::Client c("127.0.0.1", server.port());
  c.set_read_timeout(120, 0);
  for (auto _ : state) {
    auto id = post_demo(c);
    state.PauseTiming();
    // The demo is removed between builds, so the database does not grow from one iteration to the
    // next.
    delete_scenario(c, id);
    state.ResumeTiming();
  }
}

void run_floor(benchmark::State& state, bool contract) {
  ::setenv("SEED_TODAY", "2026-03-04", 1);
  bench::BenchServer server(contract ? "qv-demo-contract" : "qv-demo-floor", {});
  httplib::Client c("127.0.0.1", server.port());
  c.set_read_timeout(120, 0);
  // This single build supplies the rows that Floor reads back.
  post_demo(c);
  const std::string target = server.file() + ".floor";
  // Declared after the server and therefore destroyed before it, so its connection to the server's
  // file is closed first.
  Floor floor(server.file(), target);
  state.counters["rows"] = static_cast<double>(floor.rows());
  if (contract) state.counters["audit_rows"] = static_cast<double>(floor.audit_rows());
  for (auto _ : state) {
    floor.insert_all(contract);
    state.PauseTiming();
    // Empties the tables for the next insert_all(), which would otherwise hit the same primary
    // keys.
    floor.clear();
    state.ResumeTiming();
  }
}

void build_floor(benchmark::State& state) { run_floor(state, false); }
void build_contract_floor(benchmark::State& state) { run_floor(state, true); }

}  // namespace

// Wall time is used because the build runs outside the benchmark's own thread, which spends the
// request waiting.
BENCHMARK(build_http)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(build_floor)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(build_contract_floor)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
