// Backup and restore of a database of about 200 MB, each beside its floor measured in the same run
// on the same file:
//
//   backup_run       POST /api/backup/run (VACUUM INTO a partial file, meta rows, rename, prune)
//   floor_shell      the sqlite3 shell's ".backup" of the live file into another file
//   floor_copy       a plain copy of the live file
//   restore_upload   POST /api/backup/restore with the backup sent as a multipart upload, streamed
//                    from disk over a raw socket in 1 MiB pieces (the client holds no copy):
//                    spooling, validation, safety copy, the page copy into the live file, upkeep
//   floor_restore    the sqlite3 shell's ".restore" of the same backup into a scratch copy, plus a
//                    plain copy of the upload (what spooling it costs at least)
//
// Memory: the process's resident size before the upload and the peak during it (the kernel's
// high-water mark, reset just before); the goal is a rise of less than 50 MB.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "bench_server.h"
#include "process_memory.h"
#include "db/session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kTargetBytes = 170LL * 1024 * 1024;  // about 200 MB once indexed

using bench::status_kb;
using bench::reset_peak;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Planning rows plus an audit log large enough to bring the file to about 200 MB: the audit log is
// what grows without bound in a long-used database.
void fill(db::Session& s) {
  db::UntrackedScope quiet(s);
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
  for (int p = 1; p <= 50; ++p) {
    s.exec("INSERT INTO projects (id, name, scenario_id) VALUES (?, ?, 1)", p, "Project " + std::to_string(p));
    for (int t = 0; t < 100; ++t)
      s.exec("INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (?, ?, '2026-01-05', '2026-01-30')", p,
             "Task " + std::to_string(p) + "." + std::to_string(t));
  }
  std::mt19937_64 rng(11);
  auto st = s.prepare(
      "INSERT INTO audit_log (created_at, entity_type, entity_id, action, summary, changes_json, actor_kind, scenario_id) "
      "VALUES ('2026-01-01 00:00:00.000000', 'Task', ?, 'update', 'Changed a task', ?, 'user', 1)");
  std::string payload(1000, 'x');
  const int rows = static_cast<int>(kTargetBytes / 1100);
  for (int i = 0; i < rows; ++i) {
    for (auto& c : payload) c = static_cast<char>('a' + rng() % 26);
    st.reset();
    st.bind(1, i % 5000 + 1);
    st.bind(2, payload);
    st.run();
  }
  s.commit();
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A multipart upload of the file, read from disk piece by piece; returns the status line's code.
int upload(int port, const fs::path& file) {
  const std::string boundary = "----bench-backup-boundary";
  const std::string head = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bench.db\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  const auto size = fs::file_size(file);
  const std::string request = "POST /api/backup/restore HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                              "\r\nContent-Length: " + std::to_string(head.size() + size + tail.size()) +
                              "\r\nConnection: close\r\n\r\n" + head;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  bool ok = send_all(fd, request.data(), request.size());
  std::FILE* f = std::fopen(file.c_str(), "rb");
  std::string buf(1 << 20, '\0');
  while (ok) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) break;
    ok = send_all(fd, buf.data(), n);
  }
  std::fclose(f);
  if (ok) send_all(fd, tail.data(), tail.size());
  std::string answer;
  char chunk[4096];
  for (;;) {
    ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(r));
  }
  ::close(fd);
  if (answer.size() < 12) return -1;
  int code = std::atoi(answer.substr(9, 3).c_str());
  if (code != 200) std::fprintf(stderr, "restore answered: %s\n", answer.substr(0, 600).c_str());
  return code;
}

double run_shell(const std::string& command) {
  auto t = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds_since(t);
}

}  // namespace

int main() {
  bench::BenchServer srv("quorvin-backup-bench", fill);
  const fs::path live = srv.file();
  const fs::path work = live.parent_path() / "work";
  fs::create_directories(work);
  std::printf("database: %.1f MB\n", fs::file_size(live) / 1048576.0);

  httplib::Client c("127.0.0.1", srv.port());
  c.set_read_timeout(600, 0);
  nlohmann::json config = {{"auto_enabled", false}, {"folder", (work / "folder").string()}, {"interval_hours", 24}, {"keep", 2}};
  fs::create_directories(work / "folder");
  c.Put("/api/backup/config", config.dump(), "application/json");

  // Settle the log into the main file first, so every copy below reads the same bytes.
  run_shell("sqlite3 '" + live.string() + "' 'PRAGMA wal_checkpoint(TRUNCATE);' > /dev/null");

  auto t = Clock::now();
  auto res = c.Post("/api/backup/run", "", "application/json");
  const double backup_run = seconds_since(t);
  if (!res || res->status != 200) {
    std::fprintf(stderr, "backup failed: %s\n", res ? res->body.c_str() : "no answer");
    return 1;
  }
  const fs::path backup = nlohmann::json::parse(res->body)["path"].get<std::string>();

  const double floor_shell = run_shell("sqlite3 '" + live.string() + "' \".backup '" + (work / "shell.db").string() + "'\"");
  t = Clock::now();
  fs::copy_file(live, work / "plain.db", fs::copy_options::overwrite_existing);
  const double floor_copy = seconds_since(t);
  // Not a floor but the step the backup is made of: the shell's own VACUUM INTO of the same file.
  const double vacuum_shell =
      run_shell("sqlite3 '" + live.string() + "' \"VACUUM INTO '" + (work / "vacuum.db").string() + "'\"");
  std::printf("backup_run      %7.2f s\nfloor_shell     %7.2f s  (.backup)\nfloor_copy      %7.2f s\n"
              "vacuum_shell    %7.2f s  (VACUUM INTO by the shell)\n"
              "ratio           %7.2f x of .backup, %.2f x of the copy, %.2f x of the shell's VACUUM INTO\n",
              backup_run, floor_shell, floor_copy, vacuum_shell, backup_run / floor_shell, backup_run / floor_copy,
              backup_run / vacuum_shell);

  const long idle_kb = status_kb("VmRSS");
  reset_peak();
  t = Clock::now();
  int code = upload(srv.port(), backup);
  const double restore = seconds_since(t);
  const long peak_kb = status_kb("VmHWM");
  if (code != 200) return 1;

  fs::copy_file(live, work / "scratch.db", fs::copy_options::overwrite_existing);
  t = Clock::now();
  fs::copy_file(backup, work / "spooled.db", fs::copy_options::overwrite_existing);
  run_shell("sqlite3 '" + (work / "scratch.db").string() + "' \".restore '" + backup.string() + "'\"");
  const double floor_restore = seconds_since(t);
  std::printf("restore_upload  %7.2f s\nfloor_restore   %7.2f s\nratio           %7.2f x\n", restore, floor_restore,
              restore / floor_restore);
  std::printf("rss_idle        %7.1f MB\nrss_peak        %7.1f MB\nrise            %7.1f MB (goal < 50)\n",
              idle_kb / 1024.0, peak_kb / 1024.0, (peak_kb - idle_kb) / 1024.0);
  return 0;
}
