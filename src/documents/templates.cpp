/*
 * Keeps a scenario's content as a named JSON text and builds new scenarios from it. Creating dumps
 * the serialized scenario into one template row; applying reads that text back, parses it, creates
 * a scenario and passes both to apply_data. The functions work on the caller's session, so when
 * one throws midway, undoing the earlier writes is up to the caller.
 */
#include "documents/templates.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/error.h"
#include "db/error.h"
#include "db/refusals.h"
#include "db/session.h"
#include "model/snapshots.h"
#include "documents/document.h"
#include "documents/snapshots.h"

namespace documents {

using planning::kNotFound;
using planning::ScenarioCreate;
using planning::create_scenario;

namespace {

TemplateInfo info(const model::templates::Head& h) { return TemplateInfo{h.id, h.name, h.description, h.created_at}; }

}  // namespace

std::vector<TemplateInfo> list_templates(db::Session& s) {
  std::vector<TemplateInfo> out;
  for (const auto& h : model::templates::all(s)) out.push_back(info(h));
  return out;
}

TemplateInfo create_template(db::Session& s, std::int64_t scenario_id, const TemplateCreate& in) {
  auto scenario = model::Scenario::mapping().find(s, scenario_id);
  if (!scenario) throw core::Error(core::ErrorKind::NotFound, kScenarioNotFound);
  if (model::templates::name_taken(s, in.name)) throw core::Error(core::ErrorKind::BadRequest, kTemplateNameExists);
  std::string description;
  // An empty description counts as not given: "" on a scenario described as "Draft" stores
  // "Draft".
  if (in.description && !in.description->empty()) description = *in.description;
  else if (scenario->description) description = *scenario->description;
  const std::string data = core::dump_json(serialize_scenario(s, scenario_id, false));
  std::int64_t id = 0;
  try {
    id = model::templates::insert(s, in.name, description, stored_now(), data);
  } catch (const db::DbError& e) {
    // Another writer took the name between the check and the insert.
    if (auto refusal = db::refusal_for(e)) throw *refusal;
    // An error that maps to no refusal keeps its own type.
    throw;
  }
  // Read back by id, so the caller sees the stored row, including its created_at.
  return info(*model::templates::find(s, id));
}

void delete_template(db::Session& s, std::int64_t template_id) {
  if (!model::templates::find(s, template_id)) throw core::Error(core::ErrorKind::NotFound, kNotFound);
  model::templates::remove(s, template_id);
}

model::Scenario apply_template(db::Session& s, std::int64_t template_id, const ScenarioCreate& in) {
  if (!model::templates::find(s, template_id)) throw core::Error(core::ErrorKind::NotFound, kTemplateNotFound);
  auto text = model::templates::data(s, template_id);
  // A template without text becomes a null value, which the object test below refuses just like
  // text that does not parse.
  Json doc = text ? core::parse_json(*text) : Json();
  // Has to come before create_scenario, or a corrupted template would leave an empty new scenario
  // in the session.
  if (doc.is_discarded() || !doc.is_object()) throw core::Error(core::ErrorKind::BadRequest, kTemplateCorrupted);
  model::Scenario scenario = create_scenario(s, in);
  apply_data(s, scenario, doc);
  return scenario;
}

}  // namespace documents
