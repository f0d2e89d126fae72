/*
 * Checks and reads back an exported project file for tests. schema_problems walks the tree against
 * a table of allowed child sequences and reports unknown, misplaced, repeated and missing elements
 * by path; it does not look at the values. read does not use that table: it collects rows,
 * resources, assignments and calendar exceptions into an Outline, rebuilds the parent-child tree
 * from the outline numbers, and notes references that lead nowhere. Both parse the text
 * themselves, so either can be called alone.
 */
#include "support/mspdi_reader.h"

#include <pugixml.hpp>

#include <set>
#include <unordered_map>

namespace qvtest::mspdi {

namespace {

// One allowed child of an element. Its place in the Sequence is its place in the required order,
// so inserting an entry in the wrong spot changes what check accepts.
struct Item {
  const char* name;
  bool required;
  bool repeats;
};
using Sequence = std::vector<Item>;

// The parts of the schema's sequences that the export writes, in schema order.
const std::unordered_map<std::string, Sequence>& sequences() {
  // Built once on first use and not changed afterwards, so the pointers sequence_of hands out stay
  // valid. Keys are element names, which means elements sharing a name share one shape wherever
  // they occur; TimePeriod serves both WeekDay and Exception.
  static const std::unordered_map<std::string, Sequence> s = {
      {"Project",
       {{"SaveVersion", true, false},     {"UID", false, false},          {"Name", false, false},
        {"Title", false, false},          {"ScheduleFromStart", false, false}, {"StartDate", false, false},
        {"FinishDate", false, false},     {"CurrencySymbol", false, false},   {"CurrencyCode", true, false},
        {"CalendarUID", false, false},    {"DefaultStartTime", false, false}, {"DefaultFinishTime", false, false},
        {"MinutesPerDay", false, false},  {"MinutesPerWeek", false, false},   {"DaysPerMonth", false, false},
        {"DurationFormat", false, false}, {"WorkFormat", false, false},       {"WeekStartDay", false, false},
        {"ExtendedAttributes", false, false}, {"Calendars", false, false},    {"Tasks", false, false},
        {"Resources", false, false},      {"Assignments", false, false}}},
      {"ExtendedAttributes", {{"ExtendedAttribute", false, true}}},
      {"Project/ExtendedAttributes/ExtendedAttribute",
       {{"FieldID", true, false}, {"FieldName", false, false}, {"Alias", false, false}}},
      {"Calendars", {{"Calendar", true, true}}},
      {"Calendar",
       {{"UID", true, false}, {"Name", false, false}, {"IsBaseCalendar", false, false},
        {"BaseCalendarUID", false, false}, {"WeekDays", false, false}, {"Exceptions", false, false}}},
      {"WeekDays", {{"WeekDay", true, true}}},
      {"WeekDay",
       {{"DayType", true, false}, {"DayWorking", false, false}, {"TimePeriod", false, false},
        {"WorkingTimes", false, false}}},
      {"WorkingTimes", {{"WorkingTime", false, true}}},
      {"WorkingTime", {{"FromTime", false, false}, {"ToTime", false, false}}},
      {"Exceptions", {{"Exception", true, true}}},
      {"Exception",
       {{"EnteredByOccurrences", false, false}, {"TimePeriod", false, false}, {"Occurrences", false, false},
        {"Name", false, false}, {"Type", false, false}, {"DayWorking", false, false}}},
      {"TimePeriod", {{"FromDate", false, false}, {"ToDate", false, false}}},
      {"Tasks", {{"Task", false, true}}},
      {"Task",
       {{"UID", true, false},        {"ID", false, false},          {"Name", false, false},
        {"Type", false, false},       {"OutlineNumber", false, false}, {"OutlineLevel", false, false},
        {"Priority", false, false},   {"Start", false, false},       {"Finish", false, false},
        {"Duration", false, false},   {"DurationFormat", false, false}, {"Work", false, false},
        {"Milestone", false, false},  {"Summary", false, false},     {"PercentComplete", false, false},
        {"ConstraintType", false, false}, {"CalendarUID", false, false}, {"ConstraintDate", false, false},
        {"Notes", false, false},      {"PredecessorLink", false, true}, {"ExtendedAttribute", false, true}}},
      {"PredecessorLink",
       {{"PredecessorUID", true, false}, {"Type", false, false}, {"CrossProject", false, false},
        {"CrossProjectName", false, false}, {"LinkLag", false, false}, {"LagFormat", false, false}}},
      {"Task/ExtendedAttribute", {{"FieldID", true, false}, {"Value", false, false}}},
      {"Resources", {{"Resource", false, true}}},
      {"Resource",
       {{"UID", true, false}, {"ID", false, false}, {"Name", false, false}, {"Type", false, false},
        {"EmailAddress", false, false}, {"MaxUnits", false, false}, {"StandardRate", false, false},
        {"StandardRateFormat", false, false}, {"CalendarUID", false, false}, {"Notes", false, false}}},
      {"Assignments", {{"Assignment", false, true}}},
      {"Assignment",
       {{"UID", true, false}, {"TaskUID", false, false}, {"ResourceUID", false, false}, {"Finish", false, false},
        {"Start", false, false}, {"Units", false, false}, {"Work", false, false}}},
  };
  return s;
}

const Sequence* sequence_of(const std::string& path, const std::string& name) {
  const auto& s = sequences();
  // The full path is tried before the bare name. Paths below the root carry indexes, as in
  // "Project/Tasks[1]/Task[2]", so in practice those elements are found by name.
  for (const std::string& key : {path, name}) {
    auto it = s.find(key);
    if (it != s.end()) return &it->second;
  }
  // Extended attributes differ by parent: the definition list or a task's value.
  if (name == "ExtendedAttribute") {
    // The bracket matters: a definition's path contains "ExtendedAttributes[1]", while a task's
    // own value has only the singular "ExtendedAttribute[1]" and does not match.
    const bool definition = path.find("ExtendedAttributes[") != std::string::npos;
    return &s.at(definition ? "Project/ExtendedAttributes/ExtendedAttribute" : "Task/ExtendedAttribute");
  }
  return nullptr;
}

void check(pugi::xml_node node, const std::string& path, std::vector<std::string>& out) {
  const Sequence* seq = sequence_of(path, node.name());
  if (!seq) return;  // a leaf value
  // The furthest position in the sequence reached so far; a child that belongs before it is out of
  // order.
  std::size_t at = 0;
  std::vector<int> seen(seq->size(), 0);
  std::map<std::string, int> index;
  for (auto c : node.children()) {
    // Skips text and other non-element nodes, which have no place in the sequence.
    if (c.type() != pugi::node_element) continue;
    const std::string name = c.name();
    std::size_t found = seq->size();
    for (std::size_t i = 0; i < seq->size(); ++i)
      if (name == (*seq)[i].name) found = i;
    // Counts same-named siblings from 1, so a message about the second task names Task[2].
    const std::string here = path + "/" + name + "[" + std::to_string(++index[name]) + "]";
    if (found == seq->size()) {
      out.push_back(path + ": unknown element " + name);
      // An unknown element is reported once and its content is not examined, since there is no
      // sequence to hold it against.
      continue;
    }
    // With UID, Name, ID in a task, Name sets the position to 2 and ID belongs at 1, which gives
    // "ID after Name". Repeated elements share a position and so do not trip this test.
    if (found < at) out.push_back(path + ": " + name + " after " + (*seq)[at].name);
    if (seen[found] && !(*seq)[found].repeats) out.push_back(path + ": " + name + " twice");
    ++seen[found];
    // Keeps the maximum, so one misplaced element does not move the position back and hide a later
    // one.
    at = std::max(at, found);
    check(c, here, out);
  }
  // Missing elements can be known only after all children are seen, so these messages follow those
  // of the children. A Calendars element with no Calendar is reported here.
  for (std::size_t i = 0; i < seq->size(); ++i)
    if ((*seq)[i].required && !seen[i]) out.push_back(path + ": missing " + (*seq)[i].name);
}

}  // namespace

std::vector<std::string> schema_problems(const std::string& xml) {
  std::vector<std::string> out;
  pugi::xml_document doc;
  // Text that does not parse, or a wrong root, ends the check with a single message, as the table
  // would have nothing to apply to. A wrong namespace is only noted and the check goes on.
  if (!doc.load_string(xml.c_str())) return {"not XML"};
  auto root = doc.document_element();
  if (std::string(root.name()) != "Project") return {"root is not Project"};
  if (std::string(root.attribute("xmlns").value()) != "http://schemas.microsoft.com/project")
    out.push_back("Project: not in the project namespace");
  check(root, "Project", out);
  return out;
}

Outline read(const std::string& xml) {
  Outline o;
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str())) {
    o.problems.push_back("not XML");
    return o;
  }
  auto project = doc.document_element();
  for (auto t : project.child("Tasks").children("Task")) {
    Row r;
    r.uid = t.child("UID").text().as_int();
    r.id = t.child("ID").text().as_int();
    r.level = t.child("OutlineLevel").text().as_int();
    // Rows at level 0 are left out of the outline, and so are rows without an OutlineLevel,
    // because a missing number reads as 0. Links and assignments that point to such a row are
    // reported as missing.
    if (r.level == 0) continue;
    r.name = t.child_value("Name");
    r.number = t.child_value("OutlineNumber");
    r.start = t.child_value("Start");
    r.finish = t.child_value("Finish");
    r.duration = t.child_value("Duration");
    r.work = t.child_value("Work");
    r.constraint_type = t.child_value("ConstraintType");
    r.constraint_date = t.child_value("ConstraintDate");
    // Records whether the element is there at all, since an absent Summary and one set to "0" both
    // leave summary false.
    r.has_summary = t.child("Summary");
    r.summary = std::string(t.child_value("Summary")) == "1";
    r.has_milestone = t.child("Milestone");
    r.milestone = std::string(t.child_value("Milestone")) != "0";  // a missing flag reads as a milestone
    for (auto l : t.children("PredecessorLink")) r.predecessors.push_back(l.child("PredecessorUID").text().as_int());
    for (auto a : t.children("ExtendedAttribute")) r.custom[a.child_value("FieldID")] = a.child_value("Value");
    // Keeps the file's order, which the map of rows by UID does not.
    o.order.push_back(r.uid);
    o.rows[r.uid] = r;
  }
  std::map<std::string, int> by_number;
  for (int uid : o.order) by_number[o.rows[uid].number] = uid;
  std::set<int> reached;
  // Runs after every row is read, so a parent is found wherever it stands in the file.
  for (int uid : o.order) {
    Row& r = o.rows[uid];
    if (r.level == 1) {
      o.top.push_back(uid);
      reached.insert(uid);
    }
    for (int other : o.order) {
      const Row& c = o.rows[other];
      // A child is exactly one level deeper and its number starts with the parent's number and a
      // dot. For row "1", "1.2" matches, "10.1" fails on the dot, and "1.2.1" fails on the level.
      if (c.level == r.level + 1 && c.number.size() > r.number.size() &&
          c.number.compare(0, r.number.size() + 1, r.number + ".") == 0) {
        r.children.push_back(other);
        reached.insert(other);
      }
    }
  }
  for (int uid : o.order) {
    const Row& r = o.rows[uid];
    // Rows at level 1 count as reached. A row "2.1" at level 2 with no row "2" is claimed by
    // nobody and ends up here.
    if (!reached.count(uid)) o.problems.push_back("row " + r.number + " " + r.name + " has no parent");
    // Links are checked only now because a predecessor may come later in the file than the row
    // that names it.
    for (int p : r.predecessors)
      if (!o.rows.count(p)) o.problems.push_back("row " + r.name + " links to a missing row");
  }
  std::set<int> resources;
  for (auto res : project.child("Resources").children("Resource")) {
    Resource r;
    r.uid = res.child("UID").text().as_int();
    r.name = res.child_value("Name");
    r.email = res.child_value("EmailAddress");
    r.max_units = res.child_value("MaxUnits");
    r.rate = res.child_value("StandardRate");
    r.rate_format = res.child_value("StandardRateFormat");
    // Absence becomes -1, so it can be told apart from a calendar whose UID is 0.
    r.calendar_uid = res.child("CalendarUID") ? res.child("CalendarUID").text().as_int() : -1;
    resources.insert(r.uid);
    o.resources.push_back(r);
  }
  for (auto a : project.child("Assignments").children("Assignment")) {
    Assignment x{a.child("TaskUID").text().as_int(), a.child("ResourceUID").text().as_int(), a.child_value("Units"),
                 a.child_value("Work"), a.child_value("Start"), a.child_value("Finish")};
    // An assignment with a bad reference is reported but still added, so a test can look at its
    // other fields. Both lookups need the rows and resources read above.
    if (!o.rows.count(x.task_uid)) o.problems.push_back("an assignment on a missing row");
    if (!resources.count(x.resource_uid)) o.problems.push_back("an assignment of a missing resource");
    o.assignments.push_back(x);
  }
  // The entry is created with the first exception, so a calendar without exceptions has no key in
  // the map. An exception lacking its TimePeriod is stored as two empty strings.
  for (auto c : project.child("Calendars").children("Calendar"))
    for (auto e : c.child("Exceptions").children("Exception"))
      o.exceptions[c.child("UID").text().as_int()].emplace_back(e.child("TimePeriod").child_value("FromDate"),
                                                                 e.child("TimePeriod").child_value("ToDate"));
  return o;
}

}  // namespace qvtest::mspdi
