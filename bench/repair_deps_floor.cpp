// The whole-process floor of `repair-deps` (see repair_deps_bench.cpp): a program that links
// SQLite only, opens the file, reads every task's dates and dependency list, writes the given
// rows' new dates in one transaction and exits. Arguments: the database file, the moves file
// ("id start end" per line).
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

bool sql(sqlite3* db, const char* text) { return sqlite3_exec(db, text, nullptr, nullptr, nullptr) == SQLITE_OK; }

int floor_process(const std::string& file, const std::string& moves_file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 1;
  if (!sql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN IMMEDIATE")) return 1;
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, start_date, end_date, dependencies FROM tasks", -1, &read, nullptr);
  std::size_t bytes = 0;
  while (sqlite3_step(read) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(read, 3));
  sqlite3_finalize(read);
  sqlite3_stmt* upd = nullptr;
  sqlite3_prepare_v2(db, "UPDATE tasks SET start_date = ?, end_date = ? WHERE id = ?", -1, &upd, nullptr);
  std::ifstream in(moves_file);
  std::int64_t id = 0;
  std::string start, end;
  while (in >> id >> start >> end) {
    sqlite3_bind_text(upd, 1, start.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(upd, 2, end.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(upd, 3, id);
    sqlite3_step(upd);
    sqlite3_reset(upd);
  }
  sqlite3_finalize(upd);
  if (!sql(db, "COMMIT")) return 1;
  sqlite3_close(db);
  return bytes > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return argc == 3 ? floor_process(argv[1], argv[2]) : 2; }
