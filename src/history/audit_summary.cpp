/*
 * Turns one captured row change into the English sentence kept as its audit summary. audit_summary
 * picks the wording by type name and action, and takes names, ids, periods and amounts from the
 * row through the small helpers. For updates it usually appends a clause built from the change
 * JSON: diff_clause covers columns, and changes_clause adds association members to that. Values
 * that are not known become marks such as "#?" or "? PD", so a sentence still comes out.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "db/registry.h"
#include "db/session.h"
#include "history/audit_detail.h"
#include "history/detail.h"
#include "history/values.h"

namespace history::detail {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of non-ASCII text can be.
std::string lower(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Absent and NULL both give an empty text, which callers test to put in a default word such as
// "task".
std::string text_of(const db::Value* v) {
  if (!v || v->is_null()) return {};
  if (const auto* t = v->if_text()) return *t;
  return v->debug_string();
}

// "#<id>", or "#?" when the id is not known.
std::string ref(const db::RowChange& r, std::string_view column) {
  const db::Value* v = r.current(column);
  if (!v || v->is_null()) return "#?";
  return "#" + text_of(v);
}

// Prefers a non-empty name, then a non-empty title, then the key: a row with neither and key 12 is
// called "#12".
std::string entity_label(db::Session& s, const db::RowChange& r) {
  for (const char* col : {"name", "title"}) {
    auto v = row_value(s, r, col);
    if (v && v->if_text() && !v->if_text()->empty()) return *v->if_text();
  }
  if (r.pk.is_null()) return "#?";
  return "#" + text_of(&r.pk);
}

// Year 2024, month 3 and week 5 give "2024-03 W5". A week of 0 or none adds no suffix; a missing
// year or month leaves "?" for that part.
std::string period(const db::RowChange& r) {
  auto y = as_int(r.current("year"));
  auto m = as_int(r.current("month"));
  std::string out = "?";
  if (y && m) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld-%02lld", static_cast<long long>(*y), static_cast<long long>(*m));
    out = buf;
  }
  if (auto w = as_int(r.current("week")); w && *w != 0) out += " W" + std::to_string(*w);
  return out;
}

// One decimal is always shown: 3 gives "3.0 PD".
std::string amount(const db::RowChange& r) {
  const db::Value* v = r.current("pd");
  if (!v || v->is_null()) return "? PD";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f PD", v->as_double());
  return buf;
}

// Describes an added or removed member by what is known of it: "Ann" (#4), then "Ann" alone, then
// the type with #4, then the type alone. The test for both parts must come first, or the id would
// be lost.
std::string member_text(const Json& m) {
  bool has_id = m.contains("id") && !m["id"].is_null();
  bool has_name = m.contains("name") && m["name"].is_string();
  std::string id = has_id ? m["id"].dump() : "";
  if (has_name && has_id) return "\"" + m["name"].get<std::string>() + "\" (#" + id + ")";
  if (has_name) return "\"" + m["name"].get<std::string>() + "\"";
  std::string type = m.value("type", std::string());
  return has_id ? type + " #" + id : type;
}

// An attachment row holds only the id of its note, so the title is looked up. A missing table or
// note, or a failed query, falls back to "#" and the id, so a summary is not lost over a title.
std::string note_title(db::Session& s, const db::RowChange& r) {
  auto nid = as_int(r.current("note_id"));
  if (!nid) return "#?";
  try {
    if (db::find_table("project_notes")) {
      if (auto v = s.query_value("SELECT title FROM project_notes WHERE id = ?", *nid); v && v->if_text())
        return *v->if_text();
    }
  } catch (const std::exception&) {
  }
  return "#" + std::to_string(*nid);
}

}  // namespace

std::string render_value(const Json& v) {
  if (v.is_null()) return "∅";
  if (v.is_string()) return "\"" + core::cut_ellipsis(v.get<std::string>(), 60) + "\"";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  // Must be tested before is_number, which is also true for floats.
  if (v.is_number_float()) return float_text(v.get<double>());
  if (v.is_number()) return v.dump();
  return v.dump();
}

// Lists at most six columns as old → new. Keys that start with "_" hold other data and are neither
// shown nor counted.
std::string diff_clause(const Json& changes) {
  std::vector<std::string> parts;
  std::size_t total = 0;
  for (const auto& [col, pair] : changes.items()) {
    if (!col.empty() && col[0] == '_') continue;
    ++total;
    // An entry that is not an old/new pair is counted but not shown, so it appears in the "more"
    // number.
    if (parts.size() < 6 && pair.is_array() && pair.size() == 2)
      parts.push_back(col + " " + render_value(pair[0]) + " → " + render_value(pair[1]));
  }
  if (parts.empty()) return "(no scalar changes)";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  // Eight changed columns give six parts and " (+2 more)".
  if (total > parts.size()) out += " (+" + std::to_string(total - parts.size()) + " more)";
  return out;
}

// Puts the column diff first, then one part for each association.
std::string changes_clause(const Json& changes) {
  std::vector<std::string> parts;
  bool has_diff = false;
  for (const auto& [col, v] : changes.items()) {
    if (!col.empty() && col[0] != '_') has_diff = true;
  }
  // Without this test, a change to associations alone would start with "(no scalar changes)".
  if (has_diff) parts.push_back(diff_clause(changes));
  if (changes.contains("_associations")) {
    for (const auto& [rel, d] : changes["_associations"].items()) {
      std::string p = rel;
      std::size_t rest = 0;
      for (const char* side : {"added", "removed"}) {
        if (!d.contains(side)) continue;
        // The limit of six applies to each side, while rest runs over both: 8 added and 7 removed
        // show 12 members and "(+3 more)".
        std::size_t shown = 0;
        for (const auto& m : d[side]) {
          if (shown < 6) {
            p += std::string(" ") + (side[0] == 'a' ? "+" : "-") + member_text(m);
            ++shown;
          } else {
            ++rest;
          }
        }
      }
      if (rest) p += " (+" + std::to_string(rest) + " more)";
      parts.push_back(p);
    }
  }
  if (parts.empty()) return "(no scalar changes)";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// An action other than "create" or "delete" is worded as an update. The first matching type
// returns, and a type without its own branch reaches the general wording at the end.
std::string audit_summary(db::Session& s, const db::RowChange& r, std::string_view action, const Json& changes,
                          bool redacted) {
  const std::string& t = r.type_name();
  const bool create = action == "create", del = action == "delete";
  const std::string label = entity_label(s, r);
  const std::string id = r.pk.is_null() ? "?" : text_of(&r.pk);
  if (t == "Task") {
    std::string type = lower(text_of(r.current("task_type")));
    if (create) return "Created " + (type.empty() ? std::string("task") : type) + " \"" + label + "\".";
    if (del) return "Deleted task \"" + label + "\" (#" + id + ").";
    return "Updated task \"" + label + "\": " + diff_clause(changes);
  }
  if (t == "Epic") {
    if (create) return "Created epic \"" + label + "\".";
    if (del) return "Deleted epic \"" + label + "\" (#" + id + ").";
    return "Updated epic \"" + label + "\": " + diff_clause(changes);
  }
  if (t == "Project") {
    if (create) return "Created project \"" + label + "\".";
    if (del) return "Deleted project \"" + label + "\" (#" + id + ").";
    // Project uses changes_clause, so its association changes are named too; branches that use
    // diff_clause list columns only.
    return "Updated project \"" + label + "\": " + changes_clause(changes);
  }
  if (t == "ProjectNote") {
    std::string cat = lower(text_of(r.current("category")));
    if (create) return "Created " + (cat.empty() ? std::string("general") : cat) + " note \"" + label + "\".";
    if (del) return "Deleted note \"" + label + "\" (#" + id + ").";
    return "Updated note \"" + label + "\": " + diff_clause(changes);
  }
  if (t == "NoteAttachment") {
    std::string file = text_of(r.current("filename"));
    // Without a file name, the attachment's own id stands in for it.
    if (file.empty()) file = "#" + id;
    if (create) return "Attached \"" + file + "\" to note \"" + note_title(s, r) + "\".";
    if (del) return "Removed attachment \"" + file + "\" from note \"" + note_title(s, r) + "\".";
    return "Updated attachment \"" + file + "\": " + diff_clause(changes);
  }
  if (t == "Assignment") {
    if (create) return "Assigned employee " + ref(r, "employee_id") + " to task " + ref(r, "task_id") + ".";
    if (del) return "Unassigned employee " + ref(r, "employee_id") + " from task " + ref(r, "task_id") + ".";
    return "Updated assignment (task " + ref(r, "task_id") + ", emp " + ref(r, "employee_id") + "): " +
           diff_clause(changes);
  }
  if (t == "ProjectAllocation") {
    std::string who = "emp " + ref(r, "employee_id") + " on project " + ref(r, "project_id");
    if (create) return "Set allocation for " + who + " (" + period(r) + ").";
    if (del) return "Removed allocation for " + who + " (" + period(r) + ").";
    return "Updated allocation (emp " + ref(r, "employee_id") + ", project " + ref(r, "project_id") + ", " + period(r) +
           "): " + diff_clause(changes);
  }
  if (t == "TaskPlanOverride") {
    std::string who = "emp " + ref(r, "employee_id") + " on task " + ref(r, "task_id");
    if (create) return "Pinned plan for " + who + " (" + period(r) + ") at " + amount(r) + ".";
    if (del) return "Removed plan pin for " + who + " (" + period(r) + ").";
    return "Updated plan pin (emp " + ref(r, "employee_id") + ", task " + ref(r, "task_id") + ", " + period(r) +
           "): " + diff_clause(changes);
  }
  if (t == "TaskActual") {
    std::string who = "emp " + ref(r, "employee_id") + " on task " + ref(r, "task_id");
    if (create) return "Booked actual for " + who + " (" + period(r) + "): " + amount(r) + ".";
    if (del) return "Removed actual for " + who + " (" + period(r) + ").";
    // States the new amount only; the old one and other changed columns are not mentioned.
    return "Changed actual for " + who + " (" + period(r) + ") to " + amount(r) + ".";
  }
  if (t == "Setting") {
    // The row's key is the setting's name. Creating names the key but leaves out the value.
    std::string key = text_of(&r.pk);
    if (create) return "Set setting \"" + key + "\".";
    if (del) return "Cleared setting \"" + key + "\".";
    // Must stay ahead of the branches below, which would write the old and new values into the
    // summary.
    if (redacted) return "Updated setting \"" + key + "\" (value redacted).";
    if (changes.contains("value") && changes["value"].is_array())
      return "Updated setting \"" + key + "\": " + render_value(changes["value"][0]) + " → " +
             render_value(changes["value"][1]) + ".";
    return "Updated setting \"" + key + "\": " + diff_clause(changes);
  }
  // The general wording uses the lowercased type name and changes_clause, so a new type gets a
  // usable sentence with its associations before it has a branch here.
  std::string type = lower(t);
  if (create) return "Created " + type + " \"" + label + "\".";
  if (del) return "Deleted " + type + " " + label + ".";
  return "Updated " + type + " " + label + ": " + changes_clause(changes);
}

}  // namespace history::detail
