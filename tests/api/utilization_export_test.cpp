// The utilization export over HTTP: rows and order on a hand-checked scenario, the CSV rules
// (byte-order mark, CRLF, the number-format setting, the formula guard), the range limits, the
// file name, and the workbook read back.
#include <gtest/gtest.h>

#include <zip.h>

#include <set>

#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "db/session.h"
#include "scheduling/effort.h"
#include "support/test_server.h"

namespace {

// Ada (capacity 50, role Dev, absent on the 17th and 18th of March) plans task "Build" at one PD
// per workday: 19 in March (21 workdays less the absence) and 22 in April. April's row carries 3
// more PD than the task (a booking of old), March's a preliminary 7.5. "=Eve" has nothing planned.
class UtilizationExport : public ::testing::Test {
 protected:
  UtilizationExport() {
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A/1')",
         "INSERT INTO employees (id, name, email, role, capacity, scenario_id) VALUES "
         "(10, 'Ada', 'ada@x.invalid', 'Dev', 50, 1), (11, '=Eve', 'eve@x.invalid', NULL, NULL, 1)",
         "INSERT INTO employee_absences (employee_id, kind, start_date, end_date) VALUES (10, 'vacation', "
         "'2025-03-17', '2025-03-18')",
         "INSERT INTO projects (id, name, scenario_id) VALUES (5, 'P5', 1)",
         "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
         "(100, 5, 'Build', '2025-03-03', '2025-05-30', 65)",
         "INSERT INTO assignments (task_id, employee_id) VALUES (100, 10)"});
    {
      db::Session s(srv_.app().pool());
      scheduling::effort::recompute_project_assignment_pd(s, 5);
      s.commit();
    }
    sql({"UPDATE project_allocations SET assignment_pd = 25 WHERE month = 4",
         "UPDATE project_allocations SET preliminary_pd = 7.5 WHERE month = 3"});
  }
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  qvtest::HttpResult get(const std::string& query) { return srv_.get("/api/utilization/export?" + query); }

  qvtest::TestServer srv_;
};

std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (!z) {
    if (src) zip_source_free(src);
    ADD_FAILURE() << "not a ZIP archive";
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (st.size > 0) zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = std::move(data);
  }
  zip_close(z);
  return out;
}

TEST_F(UtilizationExport, CsvRowsOrderAndFormatting) {
  auto r = get("scenario_id=1&start=2025-03-15&end=2025-04-10&format=csv");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "text/csv; charset=utf-8");
  EXPECT_NE(r.header("content-disposition").find("utilization_Plan_A_1_2025-03_2025-04.csv"), std::string::npos)
      << r.header("content-disposition");
  // Workdays clipped to the range (March from the 15th, April up to the 10th); Planned PD whole months.
  EXPECT_EQ(r.body,
            "\xEF\xBB\xBF"
            "Year,Month,Resource,Role,Project,Row type,Planned PD,Actual PD,Preliminary PD,Available PD,Workdays,"
            "Absence days,Capacity %\r\n"
            "2025,3,'=Eve,,,Capacity,,,,11.00,11,0,100\r\n"
            "2025,3,Ada,Dev,,Capacity,,,,4.50,11,2,50\r\n"
            "2025,3,Ada,Dev,P5,Project,19.00,0.00,7.50,,,,\r\n"
            "2025,4,'=Eve,,,Capacity,,,,8.00,8,0,100\r\n"
            "2025,4,Ada,Dev,,Capacity,,,,4.00,8,0,50\r\n"
            "2025,4,Ada,Dev,P5,Project,25.00,0.00,,,,,\r\n");
}

TEST_F(UtilizationExport, IssuesModeSplitsThePlanAndTheNumberFormatSettingApplies) {
  sql({"INSERT OR REPLACE INTO settings (key, value) VALUES ('number_format', '1.234,56')"});
  auto r = get("scenario_id=1&start=2025-03-15&end=2025-04-10&format=csv&issues=true");
  ASSERT_EQ(r.status, 200) << r.body;
  // The Project row keeps what no issue row explains: nothing in March (blank), 3 in April.
  EXPECT_EQ(r.body,
            "\xEF\xBB\xBF"
            "Year;Month;Resource;Role;Project;Epic;Task;Row type;Planned PD;Actual PD;Preliminary PD;Available PD;"
            "Workdays;Absence days;Capacity %\r\n"
            "2025;3;'=Eve;;;;;Capacity;;;;11,00;11;0;100\r\n"
            "2025;3;Ada;Dev;;;;Capacity;;;;4,50;11;2;50\r\n"
            "2025;3;Ada;Dev;P5;;;Project;;0,00;7,50;;;;\r\n"
            "2025;3;Ada;Dev;P5;;Build;Issue;19,00;;;;;;\r\n"
            "2025;4;'=Eve;;;;;Capacity;;;;8,00;8;0;100\r\n"
            "2025;4;Ada;Dev;;;;Capacity;;;;4,00;8;0;50\r\n"
            "2025;4;Ada;Dev;P5;;;Project;3,00;0,00;;;;;\r\n"
            "2025;4;Ada;Dev;P5;;Build;Issue;22,00;;;;;;\r\n");
}

TEST_F(UtilizationExport, RangeAndParameterRefusals) {
  EXPECT_EQ(get("scenario_id=99&start=2025-01-01&end=2025-02-01&format=csv").status, 404);
  auto same = get("scenario_id=1&start=2025-01-01&end=2025-01-01&format=csv");
  ASSERT_EQ(same.status, 422);
  EXPECT_EQ(same.json()["detail"], "end must be after start");
  EXPECT_EQ(get("scenario_id=1&start=2020-01-01&end=2029-12-31&format=csv").status, 200);
  auto wide = get("scenario_id=1&start=2020-01-01&end=2030-01-01&format=csv");
  ASSERT_EQ(wide.status, 422);
  EXPECT_EQ(wide.json()["detail"], "range covers 121 months; the maximum is 120");
  EXPECT_EQ(get("scenario_id=1&start=2025-01-01&end=2025-02-01&format=pdf").status, 422);
  EXPECT_EQ(get("scenario_id=1&start=2025-01-01&end=2025-02-01").status, 422);
  EXPECT_EQ(get("scenario_id=1&start=2025-01-01&end=2025-02-30&format=csv").status, 422);
}

TEST_F(UtilizationExport, WorkbookReadsBack) {
  auto r = get("scenario_id=1&start=2025-03-15&end=2025-04-10&format=xlsx");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  auto files = unzip(r.body);
  ASSERT_TRUE(files.count("xl/worksheets/sheet1.xml"));
  ASSERT_TRUE(files.count("xl/tables/table1.xml"));

  pugi::xml_document table;
  ASSERT_TRUE(table.load_string(files["xl/tables/table1.xml"].c_str()));
  auto t = table.child("table");
  EXPECT_STREQ(t.attribute("name").value(), "Utilization");
  EXPECT_STREQ(t.attribute("ref").value(), "A1:M7");
  EXPECT_STREQ(t.child("tableStyleInfo").attribute("name").value(), "TableStyleMedium2");
  EXPECT_STREQ(t.child("tableStyleInfo").attribute("showRowStripes").value(), "1");

  pugi::xml_document wb;
  ASSERT_TRUE(wb.load_string(files["xl/workbook.xml"].c_str()));
  auto sheets = wb.child("workbook").child("sheets");
  EXPECT_STREQ(sheets.first_child().attribute("name").value(), "Utilization");
  EXPECT_STREQ(sheets.last_child().attribute("name").value(), "Info");

  // Shared strings and the cells of the first sheet: the header, a text cell, a "0.00" figure.
  pugi::xml_document shared;
  ASSERT_TRUE(shared.load_string(files["xl/sharedStrings.xml"].c_str()));
  std::vector<std::string> strings;
  for (auto si : shared.child("sst").children("si")) strings.push_back(si.child("t").text().get());
  pugi::xml_document sheet;
  ASSERT_TRUE(sheet.load_string(files["xl/worksheets/sheet1.xml"].c_str()));
  auto ws = sheet.child("worksheet");
  EXPECT_STREQ(ws.child("sheetViews").child("sheetView").child("pane").attribute("state").value(), "frozen");
  std::map<std::string, std::string> cells;
  for (auto row : ws.child("sheetData").children("row"))
    for (auto c : row.children("c")) {
      std::string v = c.child("v").text().get();
      if (std::string(c.attribute("t").value()) == "s") v = strings.at(std::stoul(v));
      cells[c.attribute("r").value()] = v;
    }
  EXPECT_EQ(cells["A1"], "Year");
  EXPECT_EQ(cells["F1"], "Row type");
  EXPECT_EQ(cells["C2"], "=Eve");  // text stays text in a workbook
  EXPECT_EQ(cells["F4"], "Project");
  EXPECT_EQ(cells["G4"], "19");
  EXPECT_EQ(cells["M3"], "50");
  EXPECT_FALSE(cells.count("G2"));  // blank cells stay empty

  pugi::xml_document info;
  ASSERT_TRUE(info.load_string(files["xl/worksheets/sheet2.xml"].c_str()));
  std::vector<std::string> keys;
  for (auto row : info.child("worksheet").child("sheetData").children("row"))
    keys.push_back(strings.at(std::stoul(row.child("c").child("v").text().get())));
  EXPECT_EQ(keys, (std::vector<std::string>{"Scenario", "Range", "Issues mode", "Exported at", "Buckets", "Note",
                                            "Row type Capacity", "Row type Project", "Row type Issue"}));
}

TEST_F(UtilizationExport, WorkbookTextsHoldOnlyCharactersXmlCarries) {
  sql({"UPDATE employees SET name = 'Ad' || char(65534) || 'a' || char(65535) || char(1) WHERE id = 10",
       "UPDATE scenarios SET name = 'Plan' || char(65535) WHERE id = 1"});
  auto r = get("scenario_id=1&start=2025-03-15&end=2025-04-10&format=xlsx");
  ASSERT_EQ(r.status, 200) << r.body;
  auto files = unzip(r.body);
  for (const auto& [name, data] : files) {
    EXPECT_EQ(data.find("\xEF\xBF\xBE"), std::string::npos) << name;
    EXPECT_EQ(data.find("\xEF\xBF\xBF"), std::string::npos) << name;
  }
  pugi::xml_document shared;
  ASSERT_TRUE(shared.load_string(files["xl/sharedStrings.xml"].c_str()));
  std::set<std::string> strings;
  for (auto si : shared.child("sst").children("si")) strings.insert(si.child("t").text().get());
  EXPECT_TRUE(strings.count("Ad?a??"));
  EXPECT_TRUE(strings.count("Plan?"));
}

}  // namespace
