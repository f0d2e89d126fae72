/*
 * Validates and stores project notes, turns stored rows into the served form, and gathers active
 * risks per project. A write runs its checks first, then builds a complete row, hands it to the
 * model layer and flushes; no commit is issued here. Serving works on a whole batch: ids are
 * collected from the rows and their stored mentions, looked up together, and then spread back over
 * the notes. A bad field is thrown as BadRequest, and a record that is absent or in another
 * project as NotFound.
 */
#include "notes/notes.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/clock.h"
#include "core/error.h"
#include "core/text.h"
#include "db/session.h"
#include "history/values.h"
#include "model/epics.h"
#include "model/note_attachments.h"
#include "model/note_targets.h"
#include "model/projects.h"
#include "model/tasks.h"
#include "notes/attachments.h"
#include "notes/text.h"

namespace notes {

namespace {

[[noreturn]] void refuse(std::string message) { throw core::Error(core::ErrorKind::BadRequest, std::move(message)); }
[[noreturn]] void not_found(std::string message) { throw core::Error(core::ErrorKind::NotFound, std::move(message)); }

bool listed(const std::vector<std::string>& values, std::string_view v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

std::string checked_title(std::string_view raw) {
  // Trimming comes first, so a title of blanks counts as empty and surrounding blanks do not use
  // up the 200 characters.
  std::string title(text::trim(raw));
  if (title.empty()) refuse("Title is required.");
  if (core::code_points(title) > kNoteTitleMax) refuse("Title must be 200 characters or fewer.");
  return title;
}

void check_category(const std::string& category) {
  if (!listed(categories(), category))
    refuse("Unknown category '" + category + "'. Expected one of: " + joined(categories()) + ".");
}

void check_body(const std::optional<std::string>& body) {
  // The limit counts code points, not bytes, and an absent body passes.
  if (body && core::code_points(*body) > kNoteBodyMaxChars) refuse("Body must be 20,000 characters or fewer.");
}

std::string now_stored() { return core::utc_timestamp(core::clock().now()); }

std::optional<std::string> iso_time(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  return history::iso_from_storage(*stored);
}

std::optional<core::Date> stored_date(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return core::Date::parse(*v);
}

// A patch has two levels: not sent keeps the stored value, sent as null clears it, and sent with a
// value replaces it. Testing only the inner level would lose the difference between "leave alone"
// and "clear".
template <class T>
std::optional<T> patched(const Patch<T>& p, const std::optional<T>& stored) {
  return p ? *p : stored;
}

}  // namespace

const std::vector<std::string>& categories() {
  static const std::vector<std::string> v = {"decision", "general", "meeting", "risk"};
  return v;
}

const std::vector<std::string>& risk_states() {
  static const std::vector<std::string> v = {"active", "inactive"};
  return v;
}

bool is_active_risk(std::string_view category, const std::optional<std::string>& risk_state) {
  // A risk without a stored state counts as active, in line with the default that
  // normalise_risk_state fills in.
  return category == "risk" && (!risk_state || *risk_state == "active");
}

std::optional<std::string> normalise_risk_state(std::string_view category,
                                                const std::optional<std::string>& risk_state) {
  // A given state is checked for every category, but the default is added for risks alone: "risk"
  // with no state becomes "active", "meeting" with no state stays null.
  if (risk_state && !listed(risk_states(), *risk_state)) refuse("risk_state must be one of: active, inactive.");
  if (!risk_state && category == "risk") return std::string("active");
  return risk_state;
}

model::ProjectNote get_note(db::Session& s, std::int64_t note_id) {
  auto row = model::notes::find(s, note_id);
  if (!row) not_found("Note not found");
  return std::move(*row);
}

model::ProjectNote create_note(db::Session& s, std::int64_t project_id, const NoteCreate& data) {
  std::string title = checked_title(data.title);
  check_category(data.category);
  check_body(data.body_markdown);
  if (data.epic_id && data.task_id) refuse("A note links to an epic or a task, never both.");
  if (data.epic_id && model::epics::project_of(s, *data.epic_id) != project_id)
    not_found("Epic not found in this project");
  if (data.task_id) {
    auto placement = model::tasks::placement(s, *data.task_id);
    // A task that does not exist and one in another project get the same answer, so the caller
    // cannot tell them apart.
    if (!placement || placement->project_id != project_id) not_found("Task not found in this project");
  }
  // Runs even when no mentions were sent; the empty list then becomes a null column through
  // mentions_json. Entries that the body does not back are dropped silently, while an unknown type
  // or too many entries refuse the whole note.
  auto mentions = reconcile_mentions(data.body_markdown, data.mentions.value_or(std::vector<Mention>{}));
  auto risk_state = normalise_risk_state(data.category, data.risk_state);

  model::ProjectNote row;
  row.project_id = project_id;
  row.epic_id = data.epic_id;
  row.task_id = data.task_id;
  row.category = data.category;
  row.title = std::move(title);
  row.note_date = data.note_date.value_or(core::Date::today());
  row.body_markdown = data.body_markdown;
  row.mentions_json = mentions_json(mentions);
  row.risk_state = std::move(risk_state);
  row.impact_date = data.impact_date;
  row.estimated_cost = data.estimated_cost;
  // Only the creation time is set here; updated_at is first written by an update that changes
  // something.
  row.created_at = now_stored();
  model::notes::insert(s, row);
  s.flush();
  return row;
}

model::ProjectNote update_note(db::Session& s, const model::ProjectNote& note, const NoteUpdate& data) {
  // Everything passed is judged before anything changes.
  std::optional<std::string> title;
  // A title sent as null becomes an empty string, so checked_title refuses it as required instead
  // of clearing it. The category below takes the same route and fails as unknown.
  if (data.title) title = checked_title(data.title->value_or(""));
  std::optional<std::string> category;
  if (data.category) {
    category = data.category->value_or("");
    check_category(*category);
  }
  if (data.body_markdown) check_body(*data.body_markdown);
  // Refusing null here is also what makes the double dereference of note_date further down valid.
  if (data.note_date && !*data.note_date) refuse("note_date cannot be cleared.");

  // This is the body as it will stand after the update. Mentions are matched against it, so a new
  // body and new mentions sent together agree.
  const std::optional<std::string> body = patched(data.body_markdown, note.body_markdown);
  std::optional<std::vector<Mention>> mentions;
  if (data.mentions) {
    // Mentions sent as null are an empty list and so clear the column.
    mentions = reconcile_mentions(body, data.mentions->value_or(std::vector<Mention>{}));
  } else if (data.body_markdown) {
    // A new body re-checks the stored mentions: an "@text" edited away un-mentions.
    mentions = reconcile_mentions(body, parse_mentions(note.mentions_json));
  }
  std::optional<std::optional<std::string>> risk_state;
  // Either field can affect the result, so both are combined with the stored values first. A
  // "meeting" note without a state that moves to "risk" becomes "active", and so does a risk whose
  // state is sent as null. The outer optional stays empty when neither was sent, which leaves the
  // column alone.
  if (data.category || data.risk_state)
    risk_state.emplace(normalise_risk_state(category.value_or(note.category), patched(data.risk_state, note.risk_state)));

  // Starting from a copy carries over the columns an update cannot change: the project and the
  // epic or task link.
  model::ProjectNote row = note;
  if (title) row.title = std::move(*title);
  if (category) row.category = std::move(*category);
  if (data.note_date) row.note_date = **data.note_date;
  row.body_markdown = body;
  if (mentions) row.mentions_json = mentions_json(*mentions);
  if (risk_state) row.risk_state = std::move(*risk_state);
  row.impact_date = patched(data.impact_date, note.impact_date);
  row.estimated_cost = patched(data.estimated_cost, note.estimated_cost);

  // This list must cover each column assigned above. A field assigned but not compared would be
  // lost without notice whenever it is the only one that changed.
  const bool changed = row.title != note.title || row.category != note.category || row.note_date != note.note_date ||
                       row.body_markdown != note.body_markdown || row.mentions_json != note.mentions_json ||
                       row.risk_state != note.risk_state || row.impact_date != note.impact_date ||
                       row.estimated_cost != note.estimated_cost;
  // An update that changes nothing writes nothing, so a save of files alone leaves no undo entry.
  if (!changed) return row;
  // Stamped after the comparison, since a new time would otherwise make every update look like a
  // change.
  row.updated_at = now_stored();
  model::notes::update(s, row);
  s.flush();
  return row;
}

std::vector<std::string> delete_note(db::Session& s, const model::ProjectNote& note) {
  std::vector<std::string> digests;
  // The digests are collected while the note still exists, because they are needed after its
  // removal.
  for (const auto& a : model::note_attachments::of_note(s, note.id)) digests.push_back(a.sha256);
  model::notes::remove(s, note.id);
  // The removal has to reach the database before the release step looks for remaining references;
  // otherwise the note's own attachments could still hold their blobs.
  s.flush();
  release_unreferenced_blobs(s, digests);
  // The result names all digests the note had, including those whose blobs stay because something
  // else uses them. Two attachments with equal bytes give the same digest twice.
  return digests;
}

std::vector<ServedNote> serialize_notes(db::Session& s, const std::vector<model::ProjectNote>& rows) {
  std::vector<ServedNote> out;
  if (rows.empty()) return out;
  std::vector<std::int64_t> note_ids;
  std::set<std::int64_t> project_ids;
  std::set<std::int64_t> ids_of[5];  // project, employee, label, epic, task (milestones included)
  // The numbers index both ids_of and targets, so the order must be the same in all three places.
  // parse_mentions lets only known types through, which leaves "task" and "milestone" for the last
  // slot.
  auto slot = [](const std::string& type) {
    if (type == "project") return 0;
    if (type == "employee") return 1;
    if (type == "label") return 2;
    if (type == "epic") return 3;
    return 4;
  };
  std::vector<std::vector<Mention>> mentions;
  mentions.reserve(rows.size());
  for (const auto& r : rows) {
    note_ids.push_back(r.id);
    project_ids.insert(r.project_id);
    // Parsed once and kept at the same index as its row, so that the second loop can pair
    // mentions[i] with rows[i].
    mentions.push_back(parse_mentions(r.mentions_json));
    for (const auto& m : mentions.back()) ids_of[slot(m.type)].insert(m.id);
    if (r.epic_id) ids_of[3].insert(*r.epic_id);
    if (r.task_id) ids_of[4].insert(*r.task_id);
  }

  std::unordered_map<std::int64_t, std::vector<ServedAttachment>> attachments;
  for (auto& a : model::note_attachments::of_notes(s, note_ids))
    attachments[a.note_id].push_back(ServedAttachment{a.id, std::move(a.filename), std::move(a.content_type),
                                                      a.byte_size, iso_time(a.created_at)});
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> scenario_of;
  for (const auto& [pid, sid] :
       model::projects::scenarios_of(s, std::vector<std::int64_t>(project_ids.begin(), project_ids.end())))
    scenario_of[pid] = sid;
  auto vec = [](const std::set<std::int64_t>& ids) { return std::vector<std::int64_t>(ids.begin(), ids.end()); };
  // Five lookups serve the whole batch however many notes it holds, and the sets ensure that an id
  // used by several notes is asked for once.
  const model::note_targets::Targets targets[5] = {
      model::note_targets::projects(s, vec(ids_of[0])), model::note_targets::employees(s, vec(ids_of[1])),
      model::note_targets::labels(s, vec(ids_of[2])), model::note_targets::epics(s, vec(ids_of[3])),
      model::note_targets::tasks(s, vec(ids_of[4]))};

  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    ServedNote n;
    n.id = r.id;
    n.project_id = r.project_id;
    n.epic_id = r.epic_id;
    n.task_id = r.task_id;
    n.category = r.category;
    n.title = r.title;
    n.note_date = r.note_date;
    n.body_markdown = r.body_markdown;
    // The linked name stays unset when the lookup does not return the target. Unlike mentions,
    // this link is not compared with the note's scenario.
    if (r.epic_id) {
      if (auto it = targets[3].find(*r.epic_id); it != targets[3].end()) n.linked_issue_name = it->second.name;
    } else if (r.task_id) {
      if (auto it = targets[4].find(*r.task_id); it != targets[4].end()) n.linked_issue_name = it->second.name;
    }
    const auto sc = scenario_of.find(r.project_id);
    const std::optional<std::int64_t> scenario = sc == scenario_of.end() ? std::nullopt : sc->second;
    for (auto& m : mentions[i]) {
      const auto& t = targets[slot(m.type)];
      auto it = t.find(m.id);
      // Only a target of the note's own scenario resolves; an id of another scenario dangles.
      bool exists = it != t.end() && it->second.scenario_id == scenario;
      // A resolved mention shows the target's current name: "@Ann" for an employee now called "Ann
      // Lee" is served with text "Ann" and name "Ann Lee". A dangling one falls back to its own
      // text. The name must be taken before m.text is moved on the next line.
      std::string name = exists ? it->second.name : m.text;
      n.mentions.push_back(ServedMention{std::move(m.type), m.id, std::move(m.text), std::move(name), exists});
    }
    // The list is moved out of the map, so this relies on each note appearing once in the batch.
    if (auto it = attachments.find(r.id); it != attachments.end()) n.attachments = std::move(it->second);
    n.risk_state = r.risk_state;
    n.impact_date = r.impact_date;
    n.estimated_cost = r.estimated_cost;
    n.created_at = iso_time(r.created_at);
    n.updated_at = iso_time(r.updated_at);
    out.push_back(std::move(n));
  }
  return out;
}

ServedNote serialize_note(db::Session& s, const model::ProjectNote& row) {
  // One row in gives exactly one served note out, so front() is valid.
  return std::move(serialize_notes(s, {row}).front());
}

std::vector<ServedNote> list_project_notes(db::Session& s, std::int64_t project_id) {
  return serialize_notes(s, model::notes::of_project(s, project_id));
}

std::vector<ServedNote> list_scenario_notes(db::Session& s, std::int64_t scenario_id) {
  return serialize_notes(s, model::notes::of_scenario(s, scenario_id));
}

std::vector<model::ProjectNote> list_note_rows(db::Session& s, std::int64_t scenario_id, const NoteFilters& filters) {
  // No filter means "active", not "all"; inactive risks have to be asked for. "all" is accepted
  // here although it is not a state a note can store.
  std::string risk = filters.risk_state.empty() ? std::string("active") : filters.risk_state;
  if (risk != "active" && risk != "inactive" && risk != "all") refuse("risk_state must be one of: active, all, inactive.");
  model::notes::Filters f;
  f.project_id = filters.project_id;
  f.epic_id = filters.epic_id;
  f.task_id = filters.task_id;
  f.category = filters.category;
  f.since = filters.since;
  f.until = filters.until;
  f.query = filters.query;
  f.risk_state = risk;
  return model::notes::filtered(s, scenario_id, f);
}

std::optional<std::string> flatten_note_body(const ServedNote& note, std::size_t limit) {
  std::vector<MentionName> names;
  // The "@" goes with the replaced token. A resolved mention reads as the target's name, and a
  // dangling one keeps its text: "@Ann" becomes "Ann".
  for (const auto& m : note.mentions) names.push_back(MentionName{m.text, m.name});
  return flatten_body(note.body_markdown, std::move(names), limit);
}

std::map<std::int64_t, RiskSummary> active_risk_summary(db::Session& s, std::int64_t scenario_id,
                                                        std::optional<std::int64_t> project_id, bool include_ignored) {
  std::map<std::int64_t, RiskSummary> out;
  // Projects for which the query returns no row have no entry in the map. A damaged next date
  // leaves only the date empty, and the count and cost are still reported.
  for (const auto& r : model::notes::active_risk_summary(s, scenario_id, project_id, include_ignored))
    out[r.project_id] = RiskSummary{r.count, r.cost, stored_date(r.next_impact_date)};
  return out;
}

std::map<std::int64_t, std::vector<RiskMarker>> active_risk_markers(db::Session& s,
                                                                    std::optional<std::int64_t> scenario_id,
                                                                    std::optional<std::int64_t> project_id) {
  std::map<std::int64_t, std::vector<RiskMarker>> out;
  for (auto& r : model::notes::active_risk_markers(s, scenario_id, project_id)) {
    auto date = core::Date::parse(r.impact_date);
    if (!date) continue;  // a damaged date is no marker
    // The project's entry is created only at this point, so a project whose dates are all damaged
    // does not appear with an empty list.
    out[r.project_id].push_back(RiskMarker{r.id, std::move(r.title), *date, r.estimated_cost});
  }
  return out;
}

}  // namespace notes
