/*
 * Registers a repair whose body replaces one settings value, writes the marker and commits, all in
 * one session.
 */
#include "settings/upkeep.h"

#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "model/settings.h"

namespace settings {

void register_settings_upkeep() {
  db::Repair r;
  r.order = "6";
  r.marker = std::string(kCritiqueMarker);
  r.body = [](db::Pool& pool) {
    db::Session s(pool);
    {
      db::UntrackedScope untracked(s);  // schema upkeep is no user action
      model::settings::replace_value(s, "llm_critique_enabled", "1", "auto");
    }
    // Written before the commit, so the marker and the replaced value go out together.
    db::write_marker(s, kCritiqueMarker, "1");
    s.commit();
  };
  db::register_repair(std::move(r));
}

}  // namespace settings
