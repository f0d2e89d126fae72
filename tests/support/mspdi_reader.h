#pragma once
// Reads an MS Project XML file the way outline readers do, for the tests of the export and the
// import: the schema's element order and required elements checked on every element the file
// writes, and the outline rebuilt by OutlineNumber (the children of row N are the rows numbered
// N.k one level deeper), with links and assignments resolved.
#include <map>
#include <string>
#include <vector>

namespace qvtest::mspdi {

// Every break of the schema's sequence, required elements or known names, as
// "Project/Tasks/Task[3]: Summary before Milestone" lines; empty when the file keeps them.
std::vector<std::string> schema_problems(const std::string& xml);

struct Row {
  int uid = 0;
  int id = 0;
  std::string name, number, start, finish, duration, work, constraint_type, constraint_date;
  int level = 0;
  bool summary = false, milestone = false, has_milestone = false, has_summary = false;
  std::map<std::string, std::string> custom;  // FieldID → Value
  std::vector<int> predecessors;             // predecessor UIDs
  std::vector<int> children;                 // UIDs, by OutlineNumber
};

struct Assignment {
  int task_uid = 0, resource_uid = 0;
  std::string units, work, start, finish;
};

struct Resource {
  int uid = 0;
  std::string name, email, max_units, rate, rate_format;
  int calendar_uid = -1;
};

struct Outline {
  std::vector<int> order;      // rows other than the level-0 summary, in file order
  std::map<int, Row> rows;  // by UID
  std::vector<int> top;        // level-1 rows
  std::vector<std::string> problems;  // rows no parent reaches, links and assignments to missing rows
  std::vector<Resource> resources;
  std::vector<Assignment> assignments;
  std::map<int, std::vector<std::pair<std::string, std::string>>> exceptions;  // calendar UID → ranges
};

Outline read(const std::string& xml);

}  // namespace qvtest::mspdi
