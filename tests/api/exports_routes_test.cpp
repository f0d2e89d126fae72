// The scenario file exports over HTTP, each opened by a reader of its format: the workbook and the
// CSV archive unzipped and parsed, the MS Project XML parsed and walked.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "db/session.h"
#include "support/mspdi_reader.h"
#include "support/test_server.h"
#include "support/test_clock.h"

namespace {

using Files = std::map<std::string, std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Every entry of a ZIP archive in archive order; fails the test when an entry is not deflated.
Entries unzip_entries(const std::string& bytes) {
  Entries out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to take ownership of the buffer. The archive reads straight from the
  // caller's string, which must stay alive until zip_close.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return out;
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    // The source still belongs to the caller when opening fails, so it is freed here. After a
    // successful open the archive owns it, and zip_close releases it.
    zip_source_free(src);
    ADD_FAILURE() << "not a ZIP archive: " << zip_error_strerror(&err);
    return out;
  }
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    // An empty entry has nothing to read. For others the byte count must equal the recorded
    // uncompressed size, so a short read or a read error (-1) fails the test.
    if (st.size > 0) EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.emplace_back(st.name, data);
    // Empty entries are exempt from the compression check, since the exports for a scenario
    // without content contain files of zero bytes.
    if (st.size > 0) EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
  }
  zip_close(z);
  return out;
}

// Gives access by name at the price of archive order, because the map sorts its keys. Tests that
// check the order use unzip_entries directly. If a name occurred twice, the later entry would win.
Files unzip(const std::string& bytes) {
  Files out;
  for (auto& [name, data] : unzip_entries(bytes)) out[name] = std::move(data);
  return out;
}

// A cell as a reader finds it: its type attribute ("s", "inlineStr", "b", "" for a number) and text.
struct XCell {
  std::string type;
  std::string value;
};
using Grid = std::vector<std::vector<XCell>>;

// Turns the letters of a cell reference into a zero-based column, reading them as base-26 digits
// from A = 1 to Z = 26. "AB12" gives 1, then 1 * 26 + 2 = 28, less one is 27. The reference must
// start with a capital letter, or the final subtraction wraps around.
std::size_t column_of(const std::string& ref) {
  std::size_t col = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
  }
  return col - 1;
}

// Sheet name → its rows, in workbook order.
std::vector<std::pair<std::string, Grid>> read_workbook(const std::string& bytes) {
  std::vector<std::pair<std::string, Grid>> out;
  Files files = unzip(bytes);
  pugi::xml_document workbook, rels, shared;
  // Indexing the map with a missing part's name yields an empty text, which pugixml refuses to
  // parse as a document, so an absent part shows up as a failed expectation.
  EXPECT_TRUE(workbook.load_string(files["xl/workbook.xml"].c_str()));
  EXPECT_TRUE(rels.load_string(files["xl/_rels/workbook.xml.rels"].c_str()));
  std::vector<std::string> strings;
  // The shared string table is optional: a workbook that writes its texts inline has none. Cells
  // of type "s" hold an index into this list, so it is filled before the sheets are read.
  if (files.count("xl/sharedStrings.xml")) {
    shared.load_string(files["xl/sharedStrings.xml"].c_str());
    for (auto si : shared.child("sst").children("si")) strings.push_back(si.child("t").text().get());
  }
  // A sheet entry names its file only through a relationship id. This map resolves the id to a
  // target relative to "xl/", which is put in front again when the part is looked up.
  std::map<std::string, std::string> targets;
  for (auto r : rels.child("Relationships").children("Relationship"))
    targets[r.attribute("Id").value()] = r.attribute("Target").value();
  for (auto sheet : workbook.child("workbook").child("sheets").children("sheet")) {
    std::string target = targets[sheet.attribute("r:id").value()];
    pugi::xml_document ws;
    EXPECT_TRUE(ws.load_string(files["xl/" + target].c_str())) << target;
    Grid grid;
    for (auto row : ws.child("worksheet").child("sheetData").children("row")) {
      std::vector<XCell> cells;
      for (auto c : row.children("c")) {
        std::size_t col = column_of(c.attribute("r").value());
        // Cells are placed by their reference, not by their position in the row, because a writer
        // may leave empty cells out. Gaps become blank cells, while missing cells at the end of a
        // row leave it shorter than the header. Callers must check the size before they index a
        // cell that may be empty.
        if (cells.size() <= col) cells.resize(col + 1);
        XCell x{c.attribute("t").value(), ""};
        if (x.type == "inlineStr")
          x.value = c.child("is").child("t").text().get();
        else if (x.type == "s")
          x.value = strings.at(c.child("v").text().as_uint());
        else
          x.value = c.child("v").text().get();
        cells[col] = x;
      }
      grid.push_back(cells);
    }
    out.emplace_back(sheet.attribute("name").value(), grid);
  }
  return out;
}

// RFC 4180 with CRLF line ends; a bare LF outside quotes fails the test.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Reads one character at a time with a single state, inside or outside quotes. A field ends at a
  // comma or CRLF outside quotes, and a row only at CRLF. Empty input gives no rows and no
  // failure, so callers that need a header check for it themselves.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Two quotes inside a quoted field stand for one, and the second is skipped. The input
      // """Quoted, text""" opens the field, yields a quote, keeps the comma as data, yields
      // another quote and then closes, leaving "Quoted, text" with its quotes.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      ++i;
    } else {
      EXPECT_NE(c, '\n') << "bare line feed in CSV";
      field += c;
    }
  }
  (void)any;
  EXPECT_FALSE(quoted) << "unterminated quote";
  // Leftovers mean that the text ended in the middle of a row, since CRLF clears both the field
  // and the row.
  EXPECT_TRUE(field.empty() && row.empty()) << "last line without CRLF";
  return rows;
}

// Column name → value, per data row.
std::vector<std::map<std::string, std::string>> records(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::map<std::string, std::string>> out;
  // Row 0 is the header and supplies the keys. With only a header, or with no rows at all, the
  // result is empty.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::map<std::string, std::string> rec;
    EXPECT_EQ(rows[r].size(), rows[0].size());
    // The bound on both rows keeps the loop inside a short row after the size mismatch has been
    // reported. Columns missing from it are then absent from the record.
    for (std::size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) rec[rows[0][c]] = rows[r][c];
    out.push_back(rec);
  }
  return out;
}

// The exports' file names and stamps read this wall time; the server's own time-outs keep running.
qvtest::TestClock fixed_clock() {
  qvtest::TestClock c(qvtest::utc(2026, 3, 2, 12, 34, 56, 789));
  c.system_monotonic = true;
  return c;
}

// Runs a server on a fixed clock over a small seeded database. Scenario 1 holds the content and
// scenario 2 is empty; tests use 999 as an id that doesn't exist.
class ExportRoutes : public ::testing::Test {
 protected:
  ExportRoutes() {
    // The clock is installed before the seeding and before any request, so names and stamps come
    // from 2 March 2026.
    core::set_clock(&clock_);
    db::Session s(srv_.app().pool());
    db::UntrackedScope quiet(s);
    // The rows run from referenced to referring: scenarios, then people, projects, epics, tasks
    // and assignments. Many values are edge cases that the tests rely on: NULL and zero numbers,
    // texts beginning with =, + or -, a blank email, a dependency list with a non-number and an
    // unknown id, and a subtask below a subtask. Changing one shifts expected values in several
    // tests.
    for (const char* q : {
             "INSERT INTO scenarios (id, name, description, color) VALUES (1, 'Über Plan', NULL, '#123456')",
             "INSERT INTO scenarios (id, name) VALUES (2, 'Empty')",
             "INSERT INTO labels (id, name, color, scenario_id) VALUES (1, 'Core', '#111111', 1), "
             "(2, '=HYPERLINK(\"http://x\")', '#222222', 1)",
             "INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id) VALUES "
             "(10, 'Ada', 'ada@x.invalid', 'Lead', 80, 500, 1), (11, 'Bo', '-bo@x.invalid', NULL, NULL, NULL, 1), "
             "(12, 'Cy', '', 'Dev', 0, 300, 1)",
             "UPDATE employees SET resource_manager_id = 10 WHERE id = 11",
             "INSERT INTO employee_labels (employee_id, label_id) VALUES (10, 1), (10, 2)",
             "INSERT INTO employee_absences (employee_id, kind, start_date, end_date, note) VALUES "
             "(10, 'sick', '2026-04-06', '2026-04-07', NULL), (10, 'vacation', '2026-03-09', '2026-03-13', 'Alps')",
             "INSERT INTO projects (id, name, description, color, status, start_date, end_date, budget, scenario_id, "
             "manager_id) VALUES (5, 'Apollo', 'Moon, then \"Mars\"', '#0891b2', 'at_risk', '2026-03-02', "
             "'2026-06-30', 1000.5, 1, 10), (6, '+Zeta', '=1+1', NULL, NULL, NULL, NULL, NULL, 1, NULL)",
             "INSERT INTO project_labels (project_id, label_id) VALUES (5, 1)",
             "INSERT INTO epics (id, project_id, name, sort_order, start_date, end_date) VALUES "
             "(20, 5, 'Design', 0, NULL, NULL), (21, 5, 'Build', 0, '2026-04-01', '2026-05-29')",
             "INSERT INTO tasks (id, project_id, epic_id, parent_id, name, task_type, start_date, end_date, progress, "
             "dependencies) VALUES "
             "(100, 5, 20, NULL, 'Sketch', 'story', '2026-03-02', '2026-03-13', 62.5, ''), "
             "(101, 5, 21, 100, 'Sub A', 'subtask', '2026-03-02', '2026-03-06', 37.5, NULL), "
             "(102, 5, 21, NULL, 'Code', 'task', '2026-04-01', '2026-05-29', NULL, '100, x, 999'), "
             "(103, 5, NULL, NULL, 'Launch', 'milestone', '2026-06-01', '2026-06-03', 0, '102'), "
             "(104, 5, NULL, NULL, 'Loose', NULL, '2026-03-02', '2026-03-02', 100, NULL), "
             "(105, 5, NULL, 101, 'Grandchild', 'subtask', '2026-03-02', '2026-03-03', 0, NULL), "
             "(110, 6, NULL, NULL, '\"Quoted, text\"', 'bug', '2026-07-01', '2026-07-10', 10, '100')",
             "UPDATE tasks SET allocation_for_employee_id = 12 WHERE id = 104",
             "INSERT INTO assignments (id, task_id, employee_id, allocation) VALUES (1, 100, 10, 100), "
             "(2, 101, 11, 50), (3, 102, 10, NULL), (4, 110, 12, 0), (5, 103, 11, 80)",
             "INSERT INTO project_allocations (project_id, employee_id, year, month, week, actual_pd, "
             "preliminary_pd) VALUES (5, 10, 2026, 3, 0, 1.5, 2), (5, 11, 2026, 3, 11, NULL, NULL), "
             "(6, NULL, 2026, 7, 0, 3, NULL)",
         })
      s.exec(q);
    // The server reads through sessions of its own, so the rows must be committed before the first
    // request.
    s.commit();
  }
  // The global clock pointer is cleared before the members go, since this body runs ahead of their
  // destructors and clock_ is about to disappear.
  ~ExportRoutes() override { core::set_clock(nullptr); }

  // The query is appended as it stands, so it must bring its own question mark; an empty one asks
  // for the default format, JSON.
  qvtest::HttpResult get(const std::string& query, std::int64_t sid = 1) {
    return srv_.get("/api/scenarios/" + std::to_string(sid) + "/export" + query);
  }

  // Declared ahead of srv_, so it is built first and destroyed last, and the server never outlives
  // the clock it may be reading.
  qvtest::TestClock clock_ = fixed_clock();
  qvtest::TestServer srv_;
};

TEST_F(ExportRoutes, JsonIsTheNameReferencedDocument) {
  auto r = get("");
  ASSERT_EQ(r.status, 200) << r.body;
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // leaves room for a charset parameter.
  EXPECT_EQ(r.header("content-type").rfind("application/json", 0), 0u);
  // Read off the wire: the HTTP client decodes percent escapes in header values.
  auto wire = qvtest::parse_raw_response(srv_.raw("GET /api/scenarios/1/export HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                  std::to_string(srv_.port()) + "\r\nConnection: close\r\n\r\n"));
  // The plain filename is the ASCII fallback, in which both the umlaut and the space turn into
  // underscores. The filename* form carries the umlaut as its percent-encoded UTF-8 bytes, C3 9C.
  EXPECT_EQ(wire.header("content-disposition"),
            "attachment; filename=\"_ber_Plan_2026-03-02.json\"; filename*=UTF-8''%C3%9Cber_Plan_2026-03-02.json");
  EXPECT_NE(r.body.find("\n  \"schema_version\": \"1.0\""), std::string::npos);  // indented by 2
  EXPECT_NE(r.body.find("Über Plan"), std::string::npos);                          // not escaped
  Json doc = r.json();
  std::vector<std::string> keys;
  for (const auto& [k, _] : doc.items()) keys.push_back(k);
  // The order of the sections is part of the expectation, since the keys are compared as a list.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "exported_at", "scenario", "labels", "employees",
                                            "projects", "epics", "tasks", "assignments", "allocations"}));
  // The clock stands at 56.789 seconds; the stamp drops the milliseconds rather than rounding up
  // to 57.
  EXPECT_EQ(doc["exported_at"], "2026-03-02T12:34:56Z");
  EXPECT_EQ(doc["scenario"], Json::parse(R"({"name": "Über Plan", "description": "", "color": "#123456"})"));
  // Missing values are treated field by field: Bo's NULL role becomes an empty text and his NULL
  // rate 0.0, but a NULL capacity stays null. His manager, stored as id 10, is written as Ada's
  // email.
  EXPECT_EQ(doc["employees"][1], Json::parse(R"({"name": "Bo", "email": "-bo@x.invalid", "role": "",
      "capacity": null, "daily_rate": 0.0, "resource_manager": "ada@x.invalid", "labels": [], "absences": []})"));
  // The raw string needs its own delimiter j, because the label contains a closing bracket
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(doc["employees"][0]["labels"], Json::parse(R"j(["Core", "=HYPERLINK(\"http://x\")"])j"));
  // Absences come out by start date: the sick leave was inserted first but begins later than the
  // vacation.
  EXPECT_EQ(doc["employees"][0]["absences"], Json::parse(R"([
      {"kind": "vacation", "start_date": "2026-03-09", "end_date": "2026-03-13", "note": "Alps"},
      {"kind": "sick", "start_date": "2026-04-06", "end_date": "2026-04-07", "note": ""}])"));
  EXPECT_EQ(doc["projects"][0]["manager"], "ada@x.invalid");
  EXPECT_EQ(doc["projects"][1]["status"], "on_track");
  EXPECT_EQ(doc["projects"][1]["description"], "=1+1");  // the document itself is never guarded
  // The seeded dates of this epic don't appear in the document. Colour, status and priority
  // weren't given in the insert, so the values here are defaults.
  EXPECT_EQ(doc["epics"][1], Json::parse(R"({"project": "Apollo", "name": "Build", "description": null,
      "color": "#7c3aed", "status": "new", "priority": "medium"})"));
  const Json& code = doc["tasks"][2];
  EXPECT_EQ(code["dependencies"], "Apollo/Sketch");  // "x" and the unknown 999 are left out
  EXPECT_EQ(code["progress"], 0.0);
  EXPECT_EQ(doc["tasks"][1]["parent_id"], 100);
  // Task 104 was stored with a NULL type and comes out as the ordinary "task".
  EXPECT_EQ(doc["tasks"][4]["task_type"], "task");
  // This is empty although the task does have an allocation employee: it points to Cy, and people
  // are referenced by email, which is blank for him.
  EXPECT_EQ(doc["tasks"][4]["allocation_for"], "");
  EXPECT_EQ(code["id"], 102);
  EXPECT_EQ(code["dependency_ids"], "100");
  EXPECT_EQ(doc["assignments"][0], Json::parse(R"({"task": "Apollo/Sketch", "task_id": 100,
      "employee": "ada@x.invalid", "allocation": 100.0})"));
  // A row without an employee is kept with null, and a missing preliminary figure stays null as
  // well. A missing actual figure is treated differently: the CSV test finds 0.0 for it.
  EXPECT_EQ(doc["allocations"][2], Json::parse(R"({"project": "+Zeta", "employee": null, "year": 2026,
      "month": 7, "week": 0, "actual_pd": 3.0, "preliminary_pd": null})"));
}

TEST_F(ExportRoutes, WorkbookReadsBackWithTextsAsTexts) {
  auto r = get("?format=xlsx");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_NE(r.header("content-disposition").find("_ber_Plan_2026-03-02.xlsx"), std::string::npos);
  auto sheets = read_workbook(r.body);
  std::vector<std::string> names;
  for (const auto& [name, _] : sheets) names.push_back(name);
  // Asserted because the rest of the test picks sheets by position, for example 2 for employees
  // and 5 for tasks.
  ASSERT_EQ(names, (std::vector<std::string>{"_metadata", "labels", "employees", "projects", "epics", "tasks",
                                             "assignments", "allocations"}));
  // A text cell may be stored inline, in the shared table or as a formula's string result. The
  // last is accepted as a text too, so the value is compared as well.
  auto is_text = [](const XCell& c) { return c.type == "inlineStr" || c.type == "s" || c.type == "str"; };
  const Grid& meta = sheets[0].second;
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0][2].value, "scenario_name");
  EXPECT_EQ(meta[1][2].value, "Über Plan");
  EXPECT_EQ(meta[1][1].value, "2026-03-02T12:34:56Z");

  const Grid& employees = sheets[2].second;
  ASSERT_EQ(employees.size(), 4u);
  std::vector<std::string> header;
  for (const auto& c : employees[0]) header.push_back(c.value);
  EXPECT_EQ(header, (std::vector<std::string>{"name", "email", "role", "capacity", "daily_rate", "resource_manager",
                                              "labels", "absences"}));
  EXPECT_EQ(employees[1][3].type, "");  // a number stays a number
  EXPECT_EQ(employees[1][4].value, "500");
  // Compared as a number, so that both "80" and "80.0" would pass.
  EXPECT_EQ(std::stod(employees[1][3].value), 80.0);
  EXPECT_TRUE(is_text(employees[1][6]));
  // The workbook keeps texts as they are (written as texts, never read as formulas).
  EXPECT_EQ(employees[1][6].value, "Core;=HYPERLINK(\"http://x\")");
  // A cell can hold only one value, so the list of absences is written as JSON text, again in date
  // order.
  EXPECT_EQ(employees[1][7].value,
            "[{\"kind\": \"vacation\", \"start_date\": \"2026-03-09\", \"end_date\": \"2026-03-13\", \"note\": "
            "\"Alps\"}, {\"kind\": \"sick\", \"start_date\": \"2026-04-06\", \"end_date\": \"2026-04-07\", \"note\": "
            "\"\"}]");
  EXPECT_TRUE(employees[2].size() < 4 || employees[2][3].value.empty());  // null capacity: an empty cell

  const Grid& projects = sheets[3].second;
  EXPECT_TRUE(is_text(projects[2][0]));
  // The leading plus arrives without the apostrophe that the CSV export puts in front of the same
  // name.
  EXPECT_EQ(projects[2][0].value, "+Zeta");
  EXPECT_TRUE(is_text(projects[2][1]));
  EXPECT_EQ(projects[2][1].value, "=1+1");
  const Grid& tasks = sheets[5].second;
  // Seven tasks and the header.
  EXPECT_EQ(tasks.size(), 8u);
  // Dates are date cells: the day's serial number, shown through a date format.
  EXPECT_EQ(tasks[0][6].value, "start_date");
  EXPECT_EQ(tasks[1][6].type, "");
  // Serial numbers count days, so the two dates must differ by eleven: 46094 - 46083.
  EXPECT_EQ(tasks[1][6].value, "46083");  // 2026-03-02
  EXPECT_EQ(tasks[1][7].value, "46094");  // 2026-03-13
  // The grid reader keeps neither styles nor column widths, so the parts are unzipped again and
  // examined directly.
  Files parts = unzip(r.body);
  pugi::xml_document styles, sheet;
  ASSERT_TRUE(styles.load_string(parts["xl/styles.xml"].c_str()));
  bool date_format = false;
  for (auto f : styles.child("styleSheet").child("numFmts").children("numFmt"))
    date_format = date_format || std::string(f.attribute("formatCode").value()) == "yyyy-mm-dd";
  EXPECT_TRUE(date_format);
  // Every column of a sheet has a width that fits its header and longer values.
  ASSERT_TRUE(sheet.load_string(parts["xl/worksheets/sheet6.xml"].c_str()));
  std::vector<double> widths;
  for (auto c : sheet.child("worksheet").child("cols").children("col")) widths.push_back(c.attribute("width").as_double());
  // Sheet 6 is the tasks sheet. Equal counts require one col element per column, as a single
  // element spanning several columns would make the list shorter.
  ASSERT_EQ(widths.size(), tasks[0].size());
  for (double w : widths) EXPECT_GE(w, 8.0);
  // Column 6 is start_date. A date shown as yyyy-mm-dd takes ten characters, so a width of 12
  // leaves some room.
  EXPECT_GE(widths[6], 12.0);
  const Grid& allocations = sheets[7].second;
  EXPECT_EQ(allocations.size(), 4u);

  // A scenario without content: the metadata sheet and seven empty ones.
  auto empty = read_workbook(get("?format=xlsx", 2).body);
  ASSERT_EQ(empty.size(), 8u);
  EXPECT_EQ(empty[0].second.size(), 2u);
  // An empty sheet has no header row either. Only the metadata sheet has its header and one row.
  for (std::size_t i = 1; i < empty.size(); ++i) EXPECT_TRUE(empty[i].second.empty()) << empty[i].first;
}

TEST_F(ExportRoutes, CsvArchiveHoldsOneParsableFilePerSheetWithFormulasGuarded) {
  auto r = get("?format=csv");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/zip");
  EXPECT_NE(r.header("content-disposition").find("_ber_Plan_2026-03-02.zip"), std::string::npos);
  std::vector<std::string> order;
  // The order is taken from the entry list, because the map made on the next line is sorted by
  // name.
  for (const auto& [name, _] : unzip_entries(r.body)) order.push_back(name);
  Files files = unzip(r.body);
  EXPECT_EQ(order, (std::vector<std::string>{"metadata.csv", "labels.csv", "employees.csv", "projects.csv",
                                              "epics.csv", "tasks.csv", "assignments.csv", "allocations.csv"}));
  std::map<std::string, std::vector<std::map<std::string, std::string>>> parsed;
  for (const auto& [name, text] : files) {
    // A byte-order mark first, so spreadsheet programs take the files as UTF-8.
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << name;
    // The three bytes of the mark are cut off first; otherwise they would become part of the first
    // column's name and lookups by that name would miss.
    auto rows = parse_csv(text.substr(3));
    ASSERT_FALSE(rows.empty()) << name;
    parsed[name] = records(rows);
  }
  EXPECT_EQ(parsed["metadata.csv"][0]["scenario_description"], "");
  EXPECT_EQ(parsed["metadata.csv"][0]["scenario_name"], "Über Plan");
  // Texts a spreadsheet would run get an apostrophe; numbers, however negative, do not.
  EXPECT_EQ(parsed["labels.csv"][1]["name"], "'=HYPERLINK(\"http://x\")");
  EXPECT_EQ(parsed["employees.csv"][1]["email"], "'-bo@x.invalid");
  // The guard is applied to each label before they are joined. The joined field starts with
  // "Core", so guarding only the whole field would leave the second label different from its row
  // in labels.csv.
  EXPECT_EQ(parsed["employees.csv"][0]["labels"], "Core;'=HYPERLINK(\"http://x\")");  // as the label is named
  EXPECT_EQ(parsed["projects.csv"][1]["name"], "'+Zeta");
  EXPECT_EQ(parsed["projects.csv"][1]["description"], "'=1+1");
  EXPECT_EQ(parsed["allocations.csv"][2]["project"], "'+Zeta");
  // The shortest text that reads back, ".0" on whole values; null as an empty field.
  EXPECT_EQ(parsed["employees.csv"][0]["capacity"], "80.0");
  EXPECT_EQ(parsed["employees.csv"][1]["capacity"], "");
  EXPECT_EQ(parsed["projects.csv"][0]["budget"], "1000.5");
  EXPECT_EQ(parsed["tasks.csv"][0]["progress"], "62.5");
  EXPECT_EQ(parsed["tasks.csv"][1]["parent_id"], "100");
  // This name begins with a quote character, which gets no apostrophe. The quotes are part of the
  // stored name and survive the parsing.
  EXPECT_EQ(parsed["tasks.csv"][6]["name"], "\"Quoted, text\"");
  EXPECT_EQ(parsed["allocations.csv"][0]["week"], "0");
  // The stored actual figure is NULL here and is written as 0.0, not as an empty field.
  EXPECT_EQ(parsed["allocations.csv"][1]["actual_pd"], "0.0");
  // Fields are quoted only when they must be.
  EXPECT_NE(files["tasks.csv"].find("\r\n100,Apollo,Sketch,Design,story,,"), std::string::npos) << files["tasks.csv"];
  // The raw text is searched because the parser removes the quoting: the field is wrapped in
  // quotes, and each quote inside it is doubled.
  EXPECT_NE(files["tasks.csv"].find(",\"\"\"Quoted, text\"\"\","), std::string::npos);

  // A scenario without content: metadata and seven empty files.
  Files empty = unzip(get("?format=csv", 2).body);
  ASSERT_EQ(empty.size(), 8u);
  EXPECT_EQ(parse_csv(empty["metadata.csv"]).size(), 2u);
  // The files are empty to the last byte, without even the byte-order mark or a header, so they
  // must not be passed through substr(3) as the filled ones are.
  for (const auto& [name, text] : empty)
    if (name != "metadata.csv") EXPECT_TRUE(text.empty()) << name;
}

TEST_F(ExportRoutes, MsProjectXmlOutlinesTasksLinksAndResources) {
  auto r = get("?format=msproject");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type").rfind("application/xml", 0), 0u);
  EXPECT_NE(r.header("content-disposition").find("_ber_Plan_2026-03-02.xml"), std::string::npos);
  // The opening is compared byte for byte, including the indentation and the order of the first
  // elements, which a parsed document would not show.
  EXPECT_EQ(r.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project xmlns=\"http://schemas.microsoft.com/project\">\n  <SaveVersion>14</SaveVersion>\n  <Name>", 0), 0u)
      << r.body.substr(0, 200);
  EXPECT_EQ(qvtest::mspdi::schema_problems(r.body), std::vector<std::string>{});
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(r.body.c_str()));
  auto project = doc.child("Project");
  EXPECT_EQ(std::string(project.child_value("Title")), "Über Plan");
  EXPECT_EQ(std::string(project.child_value("CurrencyCode")), "EUR");
  EXPECT_EQ(std::string(project.child_value("StartDate")), "2026-03-02T08:00:00");
  EXPECT_EQ(std::string(project.child_value("FinishDate")), "2026-07-10T17:00:00");  // the last task's end
  // The first task is a row for the whole project at level 0. It isn't among the rows of the
  // outline below, which start at level 1.
  EXPECT_EQ(std::string(project.child("Tasks").child("Task").child_value("OutlineLevel")), "0");

  auto o = qvtest::mspdi::read(r.body);
  EXPECT_EQ(o.problems, std::vector<std::string>{});
  std::vector<std::tuple<int, std::string, std::string, int, bool>> outline;
  for (int uid : o.order) {
    const auto& row = o.rows[uid];
    // Ids and unique ids run together in document order, which is why the expectations below can
    // name rows by a single number.
    EXPECT_EQ(row.id, uid);
    EXPECT_TRUE(row.has_milestone && row.has_summary) << row.name;
    // The summary flag must agree with the tree: set exactly when the row has children.
    EXPECT_EQ(row.summary, !row.children.empty()) << row.name;
    outline.emplace_back(uid, row.number, row.name, row.level, row.summary);
  }
  // Depth first: the subtask of a subtask sits under it, every parent a summary.
  EXPECT_EQ(outline, (std::vector<std::tuple<int, std::string, std::string, int, bool>>{
                         {1, "1", "Apollo", 1, true},
                         {2, "1.1", "Design", 2, true},
                         {3, "1.1.1", "Sketch", 3, true},
                         {4, "1.1.1.1", "Sub A", 4, true},
                         {5, "1.1.1.1.1", "Grandchild", 5, false},
                         {6, "1.2", "Build", 2, true},
                         {7, "1.2.1", "Code", 3, false},
                         {8, "1.3", "Launch", 2, false},
                         {9, "1.4", "Loose", 2, false},
                         {10, "2", "+Zeta", 1, true},
                         {11, "2.1", "\"Quoted, text\"", 2, false}}));
  EXPECT_EQ(o.top, (std::vector<int>{1, 10}));
  // Sketch has one direct child only; Grandchild hangs below Sub A, not beside it.
  EXPECT_EQ(o.rows[3].children, std::vector<int>{4});

  // What one row must show. An empty constraint marks a summary, for which no constraint date is
  // compared; own_dates holds the row's own start and end, which can differ from the span of its
  // children.
  struct Expect {
    int uid;
    std::string start, finish, duration, constraint, own_dates, type;
  };
  // A summary spans its rows (what readers compute) and keeps its own dates in Text1; a leaf starts
  // no earlier than its start and ends at the end of its last working day.
  for (const auto& e : std::vector<Expect>{
           {1, "2026-03-02T08:00:00", "2026-06-01T17:00:00", "PT528H0M0S", "", "2026-03-02/2026-06-30", "project"},
           {2, "2026-03-02T08:00:00", "2026-03-03T17:00:00", "PT16H0M0S", "", "2026-03-02/2026-06-30", "epic"},
           {3, "2026-03-02T08:00:00", "2026-03-03T17:00:00", "PT16H0M0S", "", "2026-03-02/2026-03-13", "story"},
           {5, "2026-03-02T08:00:00", "2026-03-03T17:00:00", "PT16H0M0S", "4", "2026-03-02/2026-03-03", "subtask"},
           {7, "2026-04-01T08:00:00", "2026-05-29T17:00:00", "PT344H0M0S", "4", "2026-04-01/2026-05-29", "task"},
           {8, "2026-06-01T08:00:00", "2026-06-01T08:00:00", "PT0H0M0S", "4", "2026-06-01/2026-06-01", "milestone"},
           {9, "2026-03-02T08:00:00", "2026-03-02T17:00:00", "PT8H0M0S", "4", "2026-03-02/2026-03-02", "task"},
           {10, "2026-07-01T08:00:00", "2026-07-10T17:00:00", "PT64H0M0S", "", "", "project"}}) {
    // Some numbers behind the table: Apollo spans 66 working days of 8 hours, which gives 528.
    // Sketch lasts until 13 March by its own dates but covers only its descendants' two days,
    // hence 16 hours. Design has no dates and shows Apollo's as its own. Launch ends on 3 June in
    // the database, yet as a milestone it shrinks to its first day with no duration.
    const auto& row = o.rows[e.uid];
    EXPECT_EQ(row.start, e.start) << row.name;
    EXPECT_EQ(row.finish, e.finish) << row.name;
    EXPECT_EQ(row.duration, e.duration) << row.name;
    EXPECT_EQ(row.constraint_type, e.constraint) << row.name;
    // The constraint is tied to the row's start including the hour, so it carries the 08:00 as
    // well.
    if (!e.constraint.empty()) EXPECT_EQ(row.constraint_date, e.start) << row.name;
    EXPECT_EQ(o.rows[e.uid].custom["188743731"], e.own_dates) << row.name;
    EXPECT_EQ(o.rows[e.uid].custom["188743734"], e.type) << row.name;
  }
  EXPECT_TRUE(o.rows[8].milestone);
  for (int uid : {3, 4, 5, 7, 9, 11}) EXPECT_FALSE(o.rows[uid].milestone) << uid;
  // Predecessors are row numbers, not task ids: the dependency on task 100 becomes row 3, while
  // the unknown 999 and the "x" leave no link.
  EXPECT_EQ(o.rows[7].predecessors, std::vector<int>{3});
  EXPECT_EQ(o.rows[8].predecessors, std::vector<int>{7});
  // This link crosses from +Zeta into Apollo, so numbering has to be complete for the whole
  // document before links can be resolved.
  EXPECT_EQ(o.rows[11].predecessors, std::vector<int>{3});
  // The reader reduces links to the predecessor's number, so the remaining link fields are checked
  // in the XML itself.
  for (auto t : project.child("Tasks").children("Task"))
    for (auto link : t.children("PredecessorLink")) {
      EXPECT_EQ(std::string(link.child_value("Type")), "1");
      EXPECT_EQ(std::string(link.child_value("LinkLag")), "0");
      EXPECT_EQ(std::string(link.child_value("LagFormat")), "7");
    }
  // Looks the percentage up in the raw document by unique id; an unknown id gives an empty text,
  // which fails the comparison.
  auto percent = [&](int uid) {
    for (auto t : project.child("Tasks").children("Task"))
      if (t.child("UID").text().as_int() == uid) return std::string(t.child_value("PercentComplete"));
    return std::string();
  };
  // The stored values are 62.5 and 37.5. Rounding halves up would give 63 and 38, and cutting off
  // 62 and 37, so it takes both rows to pin the rule down.
  EXPECT_EQ(percent(3), "62");  // halves to even
  EXPECT_EQ(percent(4), "38");

  std::vector<std::tuple<int, std::string, std::string, std::string, std::string, int>> resources;
  for (const auto& res : o.resources) {
    EXPECT_EQ(res.rate_format, "3");
    resources.emplace_back(res.uid, res.name, res.email, res.max_units, res.rate, res.calendar_uid);
  }
  // Capacity becomes a share of one, so 80 gives 0.8; Bo's NULL and Cy's zero both count as full.
  // Daily rates are divided by eight hours: 500 gives 62.5 and 300 gives 37.5. Only Ada has
  // absences, so only she has a calendar, and the others show -1.
  EXPECT_EQ(resources, (std::vector<std::tuple<int, std::string, std::string, std::string, std::string, int>>{
                           {1, "Ada", "ada@x.invalid", "0.8", "62.5", 2},
                           {2, "Bo", "-bo@x.invalid", "1.0", "0.0", -1},
                           {3, "Cy", "", "1.0", "37.5", -1}}));
  // The working week as the base calendar, Ada's absences as exceptions of her own, by date.
  EXPECT_EQ(o.exceptions[2], (std::vector<std::pair<std::string, std::string>>{
                                 {"2026-03-09T00:00:00", "2026-03-13T23:59:00"},
                                 {"2026-04-06T00:00:00", "2026-04-07T23:59:00"}}));
  // Calendar 1 is the shared one; an absence entered there would take the day off for everybody.
  EXPECT_EQ(o.exceptions.count(1), 0u);

  // Every assignment, the subtask's too, over its task's own dates; missing and zero allocations
  // count as full.
  std::vector<std::tuple<int, int, std::string, std::string, std::string>> assignments;
  for (const auto& a : o.assignments) assignments.emplace_back(a.task_uid, a.resource_uid, a.units, a.work, a.finish);
  // Work is the task's own working days times 8 hours times the units. Sketch has 10 days, so 80
  // hours, although its summary row spans only 16. Sub A has 5 days at 0.5, so 20 hours. A
  // milestone has no duration and thus no work, whatever its units.
  EXPECT_EQ(assignments, (std::vector<std::tuple<int, int, std::string, std::string, std::string>>{
                             {3, 1, "1.0", "PT80H0M0S", "2026-03-13T17:00:00"},
                             {4, 2, "0.5", "PT20H0M0S", "2026-03-06T17:00:00"},
                             {7, 1, "1.0", "PT344H0M0S", "2026-05-29T17:00:00"},
                             {8, 2, "0.8", "PT0H0M0S", "2026-06-01T08:00:00"},
                             {11, 3, "1.0", "PT64H0M0S", "2026-07-10T17:00:00"}}));

  // Without projects the document spans today.
  const std::string none = get("?format=msproject", 2).body;
  EXPECT_EQ(qvtest::mspdi::schema_problems(none), std::vector<std::string>{});
  pugi::xml_document empty;
  ASSERT_TRUE(empty.load_string(none.c_str()));
  // Today is the fixed clock's date, laid out as one working day from 08:00 to 17:00.
  EXPECT_EQ(std::string(empty.child("Project").child_value("StartDate")), "2026-03-02T08:00:00");
  EXPECT_EQ(std::string(empty.child("Project").child_value("FinishDate")), "2026-03-02T17:00:00");
  // Even without projects the level 0 row is there, named after the scenario.
  EXPECT_EQ(std::string(empty.child("Project").child("Tasks").child("Task").child_value("Name")), "Empty");
}

// Every reference in the CSV archive names a row of the archive as that row is written: parents
// by task id, links and assignments by project/task and id, labels and people as named. The
// fixture's formula-like names (+Zeta, =HYPERLINK, -bo@) are guarded in both places.
TEST_F(ExportRoutes, EveryCsvReferenceResolvesInsideTheArchive) {
  {
    db::Session s(srv_.app().pool());
    db::UntrackedScope quiet(s);
    // Task 100 is the target of two dependencies, the parent of another task and the subject of an
    // assignment, so a name that needs the guard is now used in several files.
    s.exec("UPDATE tasks SET name = '=Sum' WHERE id = 100");
    s.commit();
  }
  Files files = unzip(get("?format=csv").body);
  // Must not be used on an empty file, as substr(3) throws when the text is shorter than that.
  // Scenario 1 fills each of the tables read here.
  auto table = [&](const std::string& name) { return records(parse_csv(files[name].substr(3))); };
  const auto tasks = table("tasks.csv");
  std::set<std::string> ids, paths, emails, labels, projects, epics;
  for (const auto& t : tasks) {
    ids.insert(t.at("id"));
    // Project and name are joined from their written forms, each guarded separately, so the
    // apostrophe may stand in the middle of a path.
    paths.insert(t.at("project") + "/" + t.at("name"));
  }
  for (const auto& e : table("employees.csv")) emails.insert(e.at("email"));
  for (const auto& l : table("labels.csv")) labels.insert(l.at("name"));
  for (const auto& p : table("projects.csv")) projects.insert(p.at("name"));
  for (const auto& e : table("epics.csv")) epics.insert(e.at("project") + "/" + e.at("name"));
  // An empty text yields no pieces, so a task without dependencies adds no reference. A trailing
  // separator yields an empty last piece, which would then be reported as unresolved: "a;" gives
  // "a" and "".
  auto split = [](const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (!text.empty() && pos <= text.size()) {
      std::size_t end = text.find(sep, pos);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  };
  int references = 0;
  // Counts each reference as it is checked, so that the total at the end can show that the loops
  // had something to look at.
  auto resolves = [&](const std::set<std::string>& in, const std::string& ref, const std::string& where) {
    ++references;
    EXPECT_TRUE(in.count(ref)) << where << ": " << ref;
  };
  for (const auto& t : tasks) {
    if (!t.at("parent_id").empty()) resolves(ids, t.at("parent_id"), "parent_id");
    for (const auto& d : split(t.at("dependencies"), ';')) resolves(paths, d, "dependencies");
    for (const auto& d : split(t.at("dependency_ids"), ',')) resolves(ids, d, "dependency_ids");
    resolves(projects, t.at("project"), "task project");
    // Epics are looked up together with their project, since the name alone doesn't say which
    // project it belongs to.
    if (!t.at("epic").empty()) resolves(epics, t.at("project") + "/" + t.at("epic"), "epic");
  }
  for (const auto& a : table("assignments.csv")) {
    resolves(paths, a.at("task"), "assignment task");
    resolves(ids, a.at("task_id"), "assignment task_id");
    // Cy's email is blank, and so is his entry in the set, so his assignment resolves through the
    // empty text.
    resolves(emails, a.at("employee"), "assignment employee");
  }
  for (const auto& e : table("employees.csv")) {
    for (const auto& l : split(e.at("labels"), ';')) resolves(labels, l, "employee labels");
    if (!e.at("resource_manager").empty()) resolves(emails, e.at("resource_manager"), "manager");
  }
  for (const auto& a : table("allocations.csv")) resolves(projects, a.at("project"), "allocation project");
  // Confirms that the renaming took effect: the apostrophe belongs to the task's name, not to the
  // front of the path.
  EXPECT_TRUE(paths.count("Apollo/'=Sum"));
  // Without a lower bound, empty tables would pass unnoticed. The five assignments with three
  // references each already make 15.
  EXPECT_GT(references, 25);
}

// The schema check the export is held to finds each of the faults an older export had.
TEST(MsProjectSchemaCheck, FindsOrderAndRequiredElementFaults) {
  const std::string ns = "<Project xmlns=\"http://schemas.microsoft.com/project\">";
  // The smallest head the check accepts. Faulty documents built on it differ from an accepted one
  // by the fault they are meant to show.
  const std::string ok = "<SaveVersion>14</SaveVersion><CurrencyCode>EUR</CurrencyCode>";
  for (const auto& [xml, fault] : std::vector<std::pair<std::string, std::string>>{
           {ns + "<Name>x</Name><SaveVersion>14</SaveVersion><CurrencyCode>EUR</CurrencyCode></Project>",
            "Project: SaveVersion after Name"},
           {ns + "<SaveVersion>14</SaveVersion></Project>", "Project: missing CurrencyCode"},
           {ns + ok + "<Tasks><Task><UID>1</UID><Summary>0</Summary><Milestone>0</Milestone></Task></Tasks></Project>",
            "Project/Tasks[1]/Task[1]: Milestone after Summary"},
           {ns + ok + "<Tasks><Task><UID>1</UID><Start>x</Start><OutlineLevel>1</OutlineLevel></Task></Tasks></Project>",
            "Project/Tasks[1]/Task[1]: OutlineLevel after Start"},
           {ns + ok + "<Assignments><Assignment><UID>1</UID><Start>x</Start><Finish>y</Finish></Assignment></Assignments></Project>",
            "Project/Assignments[1]/Assignment[1]: Finish after Start"},
           {"<Project>" + ok + "</Project>", "Project: not in the project namespace"},
       }) {
    const auto problems = qvtest::mspdi::schema_problems(xml);
    // The expected message has to be among the problems found; further messages for the same
    // document are allowed.
    EXPECT_NE(std::find(problems.begin(), problems.end(), fault), problems.end()) << xml;
  }
  // The counterpart to the faults above: without it, a check that complained about everything
  // would pass.
  EXPECT_EQ(qvtest::mspdi::schema_problems(ns + ok + "</Project>"), std::vector<std::string>{});
}

TEST_F(ExportRoutes, RefusesUnknownFormatsAndScenarios) {
  // An unknown name, an empty value and a known name in capitals: the match is case-sensitive, and
  // an empty value is not the same as leaving the parameter out.
  for (const char* q : {"?format=pdf", "?format=", "?format=JSON"}) {
    auto r = get(q);
    EXPECT_EQ(r.status, 422) << q;
    EXPECT_EQ(r.json()["detail"][0]["loc"], Json::parse(R"(["query", "format"])")) << r.body;
  }
  EXPECT_EQ(get("?format=pdf", 999).status, 422);  // the query is judged first
  // All four formats must refuse a missing scenario with the same JSON body, including those that
  // otherwise answer with a file.
  for (const char* q : {"", "?format=xlsx", "?format=csv", "?format=msproject"}) {
    auto r = get(q, 999);
    EXPECT_EQ(r.status, 404) << q;
    EXPECT_EQ(r.json(), Json::parse(R"({"detail": "Not found"})"));
  }
}

TEST_F(ExportRoutes, TextThatIsNoValidUtf8IsReplacedInEveryFormat) {
  {
    db::Session s(srv_.app().pool());
    db::UntrackedScope quiet(s);
    // The bytes spell "Ok " followed by FF, which can't occur in UTF-8. The cast makes SQLite
    // store them as text without checking them.
    s.exec("UPDATE tasks SET name = CAST(X'4F6B20FF' AS TEXT) WHERE id = 104");
    s.commit();
  }
  auto json = get("");
  ASSERT_EQ(json.status, 200) << json.body;
  // The invalid byte becomes one U+FFFD, written here as its three UTF-8 bytes, and the text
  // before it is kept.
  EXPECT_EQ(json.json()["tasks"][4]["name"], "Ok \xEF\xBF\xBD");
  auto xlsx = read_workbook(get("?format=xlsx").body);
  // Sheet 5 is tasks, row 5 is the fifth task after the header, and column 2 is the name.
  EXPECT_EQ(xlsx[5].second[5][2].value, "Ok \xEF\xBF\xBD");
  Files csv = unzip(get("?format=csv").body);
  EXPECT_EQ(records(parse_csv(csv["tasks.csv"].substr(3)))[4]["name"], "Ok \xEF\xBF\xBD");
  const std::string xml = get("?format=msproject").body;
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  EXPECT_NE(xml.find("<Name>Ok \xEF\xBF\xBD</Name>"), std::string::npos);
}

// XML 1.0 cannot carry C0 controls (other than tab, line feed, carriage return) or the
// non-characters U+FFFE and U+FFFF: each is written as "?" in the workbook and the XML.
TEST_F(ExportRoutes, CharactersXmlCannotCarryAreReplacedInTheXmlFormats) {
  {
    db::Session s(srv_.app().pool());
    db::UntrackedScope quiet(s);
    // char() builds the two non-characters inside SQLite, so they are stored as well-formed UTF-8
    // and the replacement for invalid bytes doesn't apply to them.
    s.exec("UPDATE tasks SET name = 'A\x01' || char(65534) || 'B' || char(65535) || '\tC' WHERE id = 104");
    s.commit();
  }
  // One question mark per character: the control and U+FFFE give the first two, U+FFFF the third,
  // and the tab stays because XML permits it.
  const std::string expected = "A??B?\tC";
  auto xlsx = read_workbook(get("?format=xlsx").body);
  EXPECT_EQ(xlsx[5].second[5][2].value, expected);
  Files files = unzip(get("?format=xlsx").body);
  // The raw parts are searched too, since a lenient parser could read a forbidden character
  // without complaint. The two byte sequences are U+FFFE and U+FFFF in UTF-8.
  for (const auto& [name, data] : files) {
    EXPECT_EQ(data.find("\xEF\xBF\xBE"), std::string::npos) << name;
    EXPECT_EQ(data.find("\xEF\xBF\xBF"), std::string::npos) << name;
  }
  const std::string xml = get("?format=msproject").body;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  EXPECT_EQ(xml.find("\xEF\xBF\xBE"), std::string::npos);
  EXPECT_EQ(xml.find("\xEF\xBF\xBF"), std::string::npos);
  EXPECT_NE(xml.find("<Name>" + expected + "</Name>"), std::string::npos);
}

}  // namespace
