#pragma once
// The contract floor of a scheduling write: plain prepared SQL on the same file doing what every
// such write must do at the least — the task rows' new dates, one audit row per changed row (its
// before and after values as JSON) and one undo entry holding an update operation per row — in
// one transaction.
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

class ContractFloor {
 public:
  explicit ContractFloor(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000", nullptr, nullptr,
                 nullptr);
    prepare("UPDATE tasks SET start_date = ?, end_date = ? WHERE id = ?", &update_);
    prepare(
        "INSERT INTO audit_log (created_at, entity_type, entity_id, action, summary, changes_json, actor_kind, "
        "scenario_id) VALUES ('2026-01-05 10:00:00', 'Task', ?, 'update', ?, ?, 'user', 1)",
        &audit_);
    prepare(
        "INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, summary, ops_json, undoable, state, "
        "bytes_size) VALUES (1, '2026-01-05 10:00:00', 'bench', 'user', 'Updated task', ?, 1, 'done', ?)",
        &undo_);
  }
  ~ContractFloor() {
    for (sqlite3_stmt* st : {update_, audit_, undo_}) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  ContractFloor(const ContractFloor&) = delete;
  ContractFloor& operator=(const ContractFloor&) = delete;

  // Moves every row one day back and forth on alternate calls, with its audit rows and undo
  // entry; `commit` false rolls the work back (for floors of work that is rolled back too).
  void write(const std::vector<std::int64_t>& ids, bool commit = true) {
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const std::string was = flip_ ? "2027-01-05" : "2027-01-04";
    const std::string now = flip_ ? "2027-01-04" : "2027-01-05";
    flip_ = !flip_;
    std::string ops = "[";
    for (std::int64_t id : ids) {
      run(update_, [&] {
        text(update_, 1, now);
        text(update_, 2, now);
        sqlite3_bind_int64(update_, 3, id);
      });
      const std::string changes = R"({"start_date":{"old":")" + was + R"(","new":")" + now +
                                  R"("},"end_date":{"old":")" + was + R"(","new":")" + now + R"("}})";
      run(audit_, [&] {
        sqlite3_bind_int64(audit_, 1, id);
        text(audit_, 2, "Updated task #" + std::to_string(id));
        text(audit_, 3, changes);
      });
      if (ops.size() < kUndoCap) {
        if (ops.size() > 1) ops += ',';
        ops += R"({"op":"update","t":"Task","id":)" + std::to_string(id) + R"(,"set":{"start_date":")" + was +
               R"(","end_date":")" + was + R"("},"was":{"start_date":")" + now + R"(","end_date":")" + now + R"("}})";
      }
    }
    ops += ']';
    if (ops.size() > kUndoCap) ops = "[]";  // past the cap the entry is kept as a barrier
    run(undo_, [&] {
      text(undo_, 1, ops);
      sqlite3_bind_int64(undo_, 2, static_cast<sqlite3_int64>(ops.size()));
    });
    sqlite3_exec(db_, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  static constexpr std::size_t kUndoCap = 262144;

  void prepare(const char* sql, sqlite3_stmt** st) {
    if (sqlite3_prepare_v2(db_, sql, -1, st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
  }
  static void text(sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  template <class Bind>
  void run(sqlite3_stmt* st, Bind bind) {
    bind();
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("floor write: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* audit_ = nullptr;
  sqlite3_stmt* undo_ = nullptr;
  bool flip_ = false;
};

}  // namespace bench
