// Project notes on a generated scenario: 2 000 notes over 20 projects carrying 10 000 mentions
// (every target type, a tenth of them of another scenario or gone), each figure next to a floor
// measured in the same run on the same database file; and the memory an attachment upload costs.
//
//   list_http      GET /api/notes/?scenario_id=1: rows, attachments, link and mention resolution,
//                  encoding
//   list_service   notes::list_scenario_notes in a read session (no encoding)
//   list_floor     the same note rows and the scenario's mention-target rows by plain prepared
//                  statements, serialised as arrays of objects with nlohmann
//   upload_10mb    POST /api/projects/1/notes/with-files with one 10 MiB file, sent from a
//                  prepared buffer over a raw socket (so the client holds no copy); counters: the
//                  process's RSS before the first upload, its peak, and the largest rise of the
//                  peak over the RSS just before one upload, in MiB (the server side of one
//                  upload: the staged file and what SQLite needs to write it)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_server.h"
#include "process_memory.h"
#include "floor_rows.h"
#include "db/session.h"
#include "notes/notes.h"

namespace {

constexpr int kProjects = 20;
constexpr int kNotesPerProject = 100;
constexpr int kMentionsPerNote = 5;
// The last 30 ids, 271 to 300, go to scenario 2, so an evenly drawn employee mention leaves
// scenario 1 in about 30 of 300 cases.
constexpr int kEmployees = 300;
constexpr int kLabels = 30;
constexpr int kEpicsPerProject = 10;
constexpr int kTasksPerProject = 50;

using bench::reset_peak;
using bench::status_kb;

// Fills an empty database in dependency order: scenarios first, then people and labels, then each
// project with its epics and tasks before the notes that refer to them. Nothing is committed until
// the last line.
void generate(db::Session& s) {
  db::UntrackedScope quiet(s);
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench'), (2, 'Other')");
  for (int e = 1; e <= kEmployees; ++e)
    s.exec("INSERT INTO employees (id, name, email, scenario_id) VALUES (?, ?, ?, ?)", e, "Employee " + std::to_string(e),
           "e" + std::to_string(e) + "@example.org", e <= kEmployees - 30 ? 1 : 2);
  for (int l = 1; l <= kLabels; ++l)
    s.exec("INSERT INTO labels (id, name, scenario_id) VALUES (?, ?, 1)", l, "Label " + std::to_string(l));
  // The fixed seed makes the engine repeat its sequence, so runs built with the same standard
  // library get the same notes and their figures can be compared. Adding or moving a pick() call
  // changes everything drawn after it.
  std::mt19937 rng(7);
  // Both bounds are inclusive, which is why the picks used as indexes stop at the count minus 1.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto note = s.prepare(
      "INSERT INTO project_notes (project_id, epic_id, task_id, category, title, note_date, body_markdown, "
      "mentions_json, risk_state, impact_date, estimated_cost, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  static const char* kCategories[] = {"meeting", "risk", "decision", "general"};
  for (int p = 1; p <= kProjects; ++p) {
    s.exec("INSERT INTO projects (id, name, scenario_id) VALUES (?, ?, 1)", p, "Project " + std::to_string(p));
    // Collected afresh for each project, so a note's epic and task, and its epic mention, belong
    // to the note's own project.
    std::vector<std::int64_t> epics, tasks;
    for (int e = 0; e < kEpicsPerProject; ++e) {
      s.exec("INSERT INTO epics (project_id, name) VALUES (?, ?)", p, "Epic " + std::to_string(p) + "." + std::to_string(e));
      // Has to be read straight after the insert, before another insert replaces the value.
      epics.push_back(s.last_insert_id());
    }
    for (int t = 0; t < kTasksPerProject; ++t) {
      s.exec("INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (?, ?, '2026-01-05', '2026-01-30')", p,
             "Task " + std::to_string(p) + "." + std::to_string(t));
      tasks.push_back(s.last_insert_id());
    }
    for (int n = 0; n < kNotesPerProject; ++n) {
      // One mention of each type; a tenth point at another scenario's employee or at nothing.
      struct M {
        const char* type;
        std::int64_t id;
        std::string text;
      };
      std::vector<M> ms;
      int emp = pick(1, kEmployees);
      ms.push_back({"employee", emp, "Employee " + std::to_string(emp)});
      int lab = pick(1, kLabels);
      ms.push_back({"label", lab, "Label " + std::to_string(lab)});
      int prj = pick(1, kProjects);
      ms.push_back({"project", prj, "Project " + std::to_string(prj)});
      auto ep = epics[static_cast<std::size_t>(pick(0, kEpicsPerProject - 1))];
      ms.push_back({"epic", ep, "Epic"});
      // About one draw in ten takes 999999, far above the ids of the 1 000 generated tasks, so
      // that mention has no target.
      auto tk = pick(0, 9) == 0 ? 999999 : tasks[static_cast<std::size_t>(pick(0, kTasksPerProject - 1))];
      // A milestone mention carries an id from the tasks table too; only the type string differs.
      ms.push_back({pick(0, 4) == 0 ? "milestone" : "task", tk, "Task"});
      nlohmann::json arr = nlohmann::json::array();
      std::string body = "Meeting notes. ";
      for (const auto& m : ms) {
        // The library turns a braced list of pairs that each start with a string into an object,
        // so each mention becomes one object with three keys.
        arr.push_back({{"type", m.type}, {"id", m.id}, {"text", m.text}});
        body += "Talked with @" + m.text + " about the plan; ";
      }
      body += std::string(static_cast<std::size_t>(pick(50, 600)), 'x');
      const char* category = kCategories[pick(0, 3)];
      // SQLite refuses new bindings on a statement that has been stepped but not reset. All twelve
      // parameters are bound again below, so no value carries over from the previous note.
      note.reset();
      note.bind(1, p);
      // A note has an epic, a task or neither, never both: n = 3 takes epics[3], n = 4 takes
      // tasks[4] and n = 5 leaves both empty.
      note.bind(2, n % 3 == 0 ? db::Value(epics[static_cast<std::size_t>(n % kEpicsPerProject)]) : db::Value());
      note.bind(3, n % 3 == 1 ? db::Value(tasks[static_cast<std::size_t>(n % kTasksPerProject)]) : db::Value());
      note.bind(4, category);
      note.bind(5, "Note " + std::to_string(p) + "." + std::to_string(n));
      // The month stays within 01 to 09 and the day within 10 to 19, so each date is valid: n = 47
      // gives 2026-03-17. The pattern repeats after 90 notes, so some notes of a project share a
      // date.
      note.bind(6, "2026-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10));
      note.bind(7, body);
      note.bind(8, arr.dump());
      note.bind(9, std::string(category) == "risk" ? db::Value("active") : db::Value());
      note.bind(10, n % 4 == 0 ? db::Value("2026-06-01") : db::Value());
      note.bind(11, n % 5 == 0 ? db::Value(1000.0 + n) : db::Value());
      note.bind(12, "2026-01-01 10:00:00.000000");
      note.run();
    }
  }
  s.commit();
}

// The order of the members matters: port is initialised from server, so server has to be declared
// first.
struct World {
  bench::BenchServer server{"quorvin-notes-bench", [](db::Session& s) { generate(s); }};
  int port = server.port();
};

// Built on the first call and then shared, so the benchmarks of one run work on the same server
// and database.
World& world() {
  static World w;
  return w;
}

// Owns one SQLite connection of its own and the statements prepared on it. Preparing happens in
// the constructor, so run() pays only for reading and serialising.
class Floor {
 public:
  explicit Floor(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    // Waits up to five seconds for a lock held by another connection, such as the server's,
    // instead of failing at once.
    sqlite3_exec(db_, "PRAGMA busy_timeout=5000", nullptr, nullptr, nullptr);
    // run() puts the results into its document in this order. Epics and tasks get their scenario
    // through their project. The note id is the last sort key because all generated notes share
    // one created_at and many share a date.
    const char* sqls[] = {
        "SELECT n.id, n.project_id, n.epic_id, n.task_id, n.category, n.title, n.note_date, n.body_markdown, "
        "n.mentions_json, n.risk_state, n.impact_date, n.estimated_cost, n.created_at, n.updated_at FROM project_notes n "
        "JOIN projects p ON p.id = n.project_id WHERE p.scenario_id = ?1 ORDER BY n.note_date DESC, n.created_at DESC, "
        "n.id DESC",
        "SELECT a.id, a.note_id, a.filename, a.content_type, a.byte_size, a.created_at FROM note_attachments a JOIN "
        "project_notes n ON n.id = a.note_id JOIN projects p ON p.id = n.project_id WHERE p.scenario_id = ?1",
        "SELECT id, name, scenario_id FROM projects WHERE scenario_id = ?1",
        "SELECT id, name, scenario_id FROM employees WHERE scenario_id = ?1",
        "SELECT id, name, scenario_id FROM labels WHERE scenario_id = ?1",
        "SELECT e.id, e.name, p.scenario_id FROM epics e JOIN projects p ON p.id = e.project_id WHERE p.scenario_id = ?1",
        "SELECT t.id, t.name, p.scenario_id FROM tasks t JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ?1",
    };
    for (const char* q : sqls) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db_, q, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
      statements_.push_back(st);
    }
  }
  ~Floor() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalised
    // ones.
    for (auto* st : statements_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  std::string run() {
    nlohmann::json doc = nlohmann::json::array();
    // One transaction around all the queries gives them the same snapshot and saves opening a read
    // transaction for each.
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    for (auto* st : statements_) {
      doc.push_back(bench::rows_json(st, 1));
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // Encoding to text is part of the floor's cost, as it is for the HTTP figure but not for the
    // service figure.
    return doc.dump();
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

void BM_list_http(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(120, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = c.Get("/api/notes/?scenario_id=1");
    // The result is empty when no answer arrived, so it is tested before the status is read.
    if (!r || r->status != 200) {
      state.SkipWithError("the note list failed");
      return;
    }
    bytes = r->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_list_http)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_list_service(benchmark::State& state) {
  auto& w = world();
  std::size_t notes = 0, mentions = 0;
  for (auto _ : state) {
    // Opened inside the loop, so the cost of getting a session counts towards each iteration.
    db::Session s(w.server.app().pool(), db::Access::Read);
    auto list = notes::list_scenario_notes(s, 1);
    notes = list.size();
    // Starts from zero each time, so the counter shows one list's mentions and not the sum over
    // all iterations.
    mentions = 0;
    for (const auto& n : list) mentions += n.mentions.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["mentions"] = static_cast<double>(mentions);
}
BENCHMARK(BM_list_service)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_list_floor(benchmark::State& state) {
  auto& w = world();
  Floor floor(w.server.file());
  std::size_t bytes = 0;
  for (auto _ : state) bytes = floor.run().size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_list_floor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Writes the whole request on a fresh connection and returns the status code of the answer.
int raw_post(int port, const std::string& head, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // send() may accept only part of a large buffer, so the loop goes on from the first unsent byte
  // until everything is out or the connection fails.
  auto send_all = [&](const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      auto n = ::send(fd, data.data() + at, data.size() - at, 0);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  };
  // Stays -1 when sending fails or the answer is too short to hold a status code.
  int status = -1;
  if (send_all(head) && send_all(body)) {
    char buf[4096];
    std::string answer;
    ssize_t n;
    // Stops at the blank line that ends the headers and leaves the answer's body unread. The
    // search covers everything received so far, so a terminator split across two reads is still
    // found.
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      answer.append(buf, static_cast<std::size_t>(n));
      if (answer.find("\r\n\r\n") != std::string::npos) break;
    }
    // In "HTTP/1.1 201 Created" the code starts after nine characters, so substr(9, 3) gives
    // "201".
    if (answer.size() > 12) status = std::stoi(answer.substr(9, 3));
  }
  ::close(fd);
  return status;
}

void BM_upload_10mb(benchmark::State& state) {
  auto& w = world();
  const std::string boundary = "----quorvin-bench-7MA4YWxkTrZu0gW";
  constexpr std::size_t kFile = 10 * 1024 * 1024;
  // Distinct files, so every upload stores a new blob; built before the measurement starts.
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    // Each delimiter in the body is the header's boundary with two dashes in front; the closing
    // one has two more behind it.
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"payload\"\r\n\r\n{\"title\": \"Upload\"}\r\n--" +
                       boundary +
                       "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"big.pdf\"\r\nContent-Type: "
                       "application/pdf\r\n\r\n";
    std::string file(kFile, static_cast<char>('a' + i));
    // Overwrites one byte in every 4099 with a value that depends on its position and on the file:
    // at k = 4099 the first file gets 93 and the second 94.
    for (std::size_t k = 0; k < file.size(); k += 4099) file[k] = static_cast<char>(k * 31 + i);
    body += file;
    body += "\r\n--" + boundary + "--\r\n";
    bodies.push_back(std::move(body));
  }
  // Each upload is measured from the RSS just before it: memory an earlier one freed stays with
  // the allocator and would hide what a later one needs.
  long first_before_kb = 0, peak_kb = 0, worst_extra_kb = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The order matters: the peak is brought down to the present RSS, then that RSS is read as the
    // baseline. The four prepared bodies, about 40 MiB, are already in it and so do not count as a
    // rise.
    reset_peak();
    const long before_kb = status_kb("VmRSS");
    if (next == 0) first_before_kb = before_kb;
    const std::string& body = bodies[next++ % bodies.size()];
    std::string head = "POST /api/projects/1/notes/with-files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                       "multipart/form-data; boundary=" +
                       boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    state.ResumeTiming();
    int status = raw_post(w.port, head, body);
    state.PauseTiming();
    // Also catches the -1 of raw_post, so a failed upload ends the benchmark and reports no memory
    // figure as valid.
    if (status != 201) {
      state.SkipWithError(("the upload answered " + std::to_string(status)).c_str());
      return;
    }
    const long hwm = status_kb("VmHWM");
    peak_kb = std::max(peak_kb, hwm);
    // With 200000 kB before and a peak of 230720 kB the rise is 30720 kB, reported below as 30
    // MiB.
    worst_extra_kb = std::max(worst_extra_kb, hwm - before_kb);
    state.ResumeTiming();
  }
  state.counters["rss_before_mb"] = static_cast<double>(first_before_kb) / 1024.0;
  state.counters["peak_rss_mb"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["peak_extra_mb"] = static_cast<double>(worst_extra_kb) / 1024.0;
  state.counters["file_mb"] = static_cast<double>(kFile) / (1024.0 * 1024.0);
}
// Four iterations match the four prepared bodies; a fifth would send the first file again. It is
// registered after the list benchmarks, whose database its uploads write to.
BENCHMARK(BM_upload_10mb)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

// Expands to main(), so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
