/*
 * Keeps a scenario's content as JSON documents, puts one back over its scenario, and pins one as
 * the baseline whose dates are reported. Content goes out through serialize_scenario into a stored
 * row and comes back through parse_document into apply_data, so a restore and a comparison share
 * one reading path. Functions given both a scenario and a snapshot id check the scenario first,
 * then that the snapshot belongs to it, before they write. Pin and snapshot rows are tied:
 * restoring drops the pin, and deleting refuses the pinned row.
 */
#include "documents/snapshots.h"

#include <set>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/log.h"
#include "db/error.h"
#include "db/session.h"
#include "model/epics.h"
#include "model/scenarios.h"
#include "model/snapshots.h"
#include "db/unit_of_work.h"
#include "model/tasks.h"
#include "planning/scenarios.h"

namespace documents {

using planning::get_scenario;
using planning::kNotFound;

namespace {

// With no pin the comparison is skipped and is_baseline is false.
SnapshotInfo info(const model::snapshots::Head& h, std::optional<std::int64_t> pinned) {
  return SnapshotInfo{h.id, h.scenario_id, h.name, h.created_at, h.kind, pinned && *pinned == h.id};
}

std::optional<std::int64_t> pinned_snapshot(db::Session& s, std::int64_t scenario_id) {
  auto pin = model::baselines::of_scenario(s, scenario_id);
  if (!pin) return std::nullopt;
  return pin->snapshot_id;
}

// A snapshot of another scenario gets the same refusal as a missing one, so an id alone does not
// reveal that it exists elsewhere. The caller supplies the text because delete answers differently
// from restore and pinning.
model::snapshots::Head snapshot_of(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id,
                                   const char* not_found) {
  auto head = model::snapshots::find(s, snapshot_id);
  if (!head || head->scenario_id != scenario_id) throw core::Error(core::ErrorKind::NotFound, not_found);
  return *head;
}

// The stored document as an object, or the corrupt-data refusal.
Json parse_document(db::Session& s, std::int64_t snapshot_id) {
  auto text = model::snapshots::data(s, snapshot_id);
  // A missing row becomes a JSON null, so it fails the object check below just like broken text or
  // a valid non-object such as [1].
  Json doc = text ? core::parse_json(*text) : Json();
  if (doc.is_discarded() || !doc.is_object()) throw core::Error(core::ErrorKind::BadRequest, kSnapshotCorrupted);
  return doc;
}

// An absent key, a null, a number and an empty string all come back as no date. The text itself is
// not checked to be a date.
std::optional<std::string> date_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Ids become text so that the number 7 and the string "7" share the key 7. Strings need their own
// branch because dump() would keep the quotes.
std::optional<std::string> key_of(const Json& obj) {
  auto it = obj.find("id");
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Collects dates leniently: a project, list or item of the wrong shape is skipped, not refused,
// and an item without an id is neither listed nor counted as missing. If an id repeats, the later
// entry wins.
Baseline payload(db::Session& s, std::int64_t scenario_id, const model::baselines::Pin& pin, const Json& doc) {
  Baseline out;
  auto head = model::snapshots::find(s, pin.snapshot_id);
  if (head) out.snapshot = info(*head, pin.snapshot_id);
  out.pinned_at = pin.pinned_at;
  auto projects = doc.find("projects");
  if (projects != doc.end() && projects->is_array()) {
    for (const Json& p : *projects) {
      if (!p.is_object()) continue;
      for (auto [key, target] : {std::pair{"epics", &out.epics}, std::pair{"tasks", &out.tasks}}) {
        auto list = p.find(key);
        if (list == p.end() || !list->is_array()) continue;
        for (const Json& item : *list) {
          if (!item.is_object()) continue;
          auto id = key_of(item);
          if (id) (*target)[*id] = BaselineDates{date_text(item, "start_date"), date_text(item, "end_date")};
        }
      }
    }
  }
  // Live ids are turned into text to match key_of. With snapshot epics 3 and 4 and live epics 4
  // and 9, epic 3 adds one to missing_count; 9, added since, does not count.
  std::set<std::string> live_epics;
  for (auto id : model::epics::ids_in_scenario(s, scenario_id)) live_epics.insert(std::to_string(id));
  std::set<std::string> live_tasks;
  for (auto id : model::tasks::ids_in_scenario(s, scenario_id)) live_tasks.insert(std::to_string(id));
  for (const auto& [id, _] : out.epics) out.missing_count += live_epics.count(id) ? 0 : 1;
  for (const auto& [id, _] : out.tasks) out.missing_count += live_tasks.count(id) ? 0 : 1;
  return out;
}

}  // namespace

// The first 19 characters reach through the seconds; whatever utc_iso puts after them is replaced
// by a plain Z.
std::string stored_now() { return core::utc_iso(core::clock().now()).substr(0, 19) + "Z"; }

std::vector<SnapshotInfo> list_snapshots(db::Session& s, std::int64_t scenario_id) {
  get_scenario(s, scenario_id);
  auto pinned = pinned_snapshot(s, scenario_id);
  std::vector<SnapshotInfo> out;
  for (const auto& h : model::snapshots::of_scenario(s, scenario_id)) out.push_back(info(h, pinned));
  return out;
}

// Does not check that the scenario exists; create_snapshot does so before calling here.
std::int64_t create_snapshot_row(db::Session& s, std::int64_t scenario_id, const std::string& name,
                                 const std::string& kind) {
  const std::string stored_kind = kind == "auto" ? "auto" : "manual";
  const std::string data = core::dump_json(serialize_scenario(s, scenario_id, false));
  const std::int64_t id = model::snapshots::insert(s, scenario_id, name, stored_now(), stored_kind, data);
  if (stored_kind == "auto") {
    // Runs after the insert, so the new row takes part in the count. With 21 ids returned, the
    // loop starts at index 20 and removes just the oldest; with 20 or fewer it does nothing.
    auto ids = model::snapshots::auto_ids_newest_first(s, scenario_id, pinned_snapshot(s, scenario_id));
    for (std::size_t i = kAutoSnapshotsKept; i < ids.size(); ++i) model::snapshots::remove(s, ids[i]);
  }
  return id;
}

SnapshotInfo create_snapshot(db::Session& s, std::int64_t scenario_id, const std::string& name,
                             const std::string& kind) {
  get_scenario(s, scenario_id);
  auto id = create_snapshot_row(s, scenario_id, name, kind);
  // Reads the row back so the answer shows the kind and time as stored, not as requested.
  return info(*model::snapshots::find(s, id), pinned_snapshot(s, scenario_id));
}

RestoreResult restore_snapshot(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id) {
  auto scenario = model::Scenario::mapping().find(s, scenario_id);
  if (!scenario) throw core::Error(core::ErrorKind::NotFound, kScenarioNotFound);
  snapshot_of(s, scenario_id, snapshot_id, kSnapshotNotFound);
  const Json doc = parse_document(s, snapshot_id);
  RestoreResult out;
  try {
    out.applied = apply_data(s, *scenario, doc);
    // Baseline dates are matched by id, so after the apply has replaced the ids a kept pin would
    // count its entries as missing.
    out.baseline_cleared = model::baselines::remove(s, scenario_id);
  } catch (const core::Error& e) {
    // These two kinds keep their meaning for the caller. Others, even a NotFound from inside the
    // apply, become Internal with the original nested.
    if (e.kind() == core::ErrorKind::BadRequest || e.kind() == core::ErrorKind::Busy) throw;
    std::throw_with_nested(
        core::Error(core::ErrorKind::Internal, std::string("Failed to restore snapshot: ") + e.type_name() + ": " + e.what()));
  } catch (const std::exception& e) {
    std::throw_with_nested(core::Error(core::ErrorKind::Internal,
                                       std::string("Failed to restore snapshot: ") + core::log::exception_type_name(e) + ": " + e.what()));
  }
  return out;
}

void delete_snapshot(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id) {
  get_scenario(s, scenario_id);
  snapshot_of(s, scenario_id, snapshot_id, kNotFound);
  // A pin pointing at a removed row would leave get_baseline without a document to read, so the
  // pin has to be cleared first.
  if (model::baselines::of_snapshot(s, snapshot_id))
    throw core::Error(core::ErrorKind::Conflict, kBaselinePinnedMessage, {},
                      Json{{"code", kBaselinePinnedCode}, {"message", kBaselinePinnedMessage}});
  model::snapshots::remove(s, snapshot_id);
}

Baseline get_baseline(db::Session& s, std::int64_t scenario_id) {
  get_scenario(s, scenario_id);
  auto pin = model::baselines::of_scenario(s, scenario_id);
  // Having no pin is an ordinary answer: no snapshot, empty maps and a zero count.
  if (!pin) return Baseline{};
  return payload(s, scenario_id, *pin, parse_document(s, pin->snapshot_id));
}

namespace {

// Inserts, moves or leaves the pin. With 5 pinned, asking for 5 writes nothing and returns the old
// time; asking for 8 moves the existing row and stamps a new time.
model::baselines::Pin write_pin(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id) {
  auto pin = model::baselines::of_scenario(s, scenario_id);
  if (!pin) {
    pin = model::baselines::Pin{scenario_id, snapshot_id, stored_now()};
    model::baselines::insert(s, *pin);
  } else if (pin->snapshot_id != snapshot_id) {
    pin->snapshot_id = snapshot_id;
    pin->pinned_at = stored_now();
    model::baselines::move(s, scenario_id, snapshot_id, pin->pinned_at);
  }
  return *pin;
}

}  // namespace

Baseline set_baseline(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id) {
  get_scenario(s, scenario_id);
  snapshot_of(s, scenario_id, snapshot_id, kSnapshotNotFound);
  const Json doc = parse_document(s, snapshot_id);
  // The document parsed before the write is reused here, so it is not read twice.
  return payload(s, scenario_id, write_pin(s, scenario_id, snapshot_id), doc);
}

void pin_baseline(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id) {
  get_scenario(s, scenario_id);
  snapshot_of(s, scenario_id, snapshot_id, kSnapshotNotFound);
  write_pin(s, scenario_id, snapshot_id);
}

// Reads no document, so a pin on an unreadable snapshot can still be dropped.
void clear_baseline(db::Session& s, std::int64_t scenario_id) {
  get_scenario(s, scenario_id);
  model::baselines::remove(s, scenario_id);
}

planning::ScenarioFigures snapshot_figures(db::Session& s, std::int64_t snapshot_id) {
  auto head = model::snapshots::find(s, snapshot_id);
  if (!head) throw core::Error(core::ErrorKind::NotFound, kSnapshotNotFound);
  auto owner = model::Scenario::mapping().find(s, head->scenario_id);
  if (!owner) throw core::Error(core::ErrorKind::NotFound, kSnapshotNotFound);
  // Parsed ahead of the preview, so a corrupt document is refused before the scratch scenario is
  // created.
  const Json doc = parse_document(s, snapshot_id);
  return db::preview(s, [&](db::Session& w) {
    model::Scenario scratch;
    scratch.name = "(comparing snapshot " + std::to_string(snapshot_id) + " at " + stored_now() + ")";
    // Must precede apply_data and figures_of, which work on the scratch row and its id.
    model::scenarios::insert(w, scratch);
    apply_data(w, scratch, doc);
    auto figures = planning::figures_of(w, scratch.id);
    // The scratch id means nothing once the preview is rolled back, so the figures are relabelled
    // with the real scenario and snapshot before they leave.
    figures.scenario_id = head->scenario_id;
    figures.snapshot_id = snapshot_id;
    figures.label = owner->name + " \u00b7 " + head->name;
    return figures;
  });
}

}  // namespace documents
