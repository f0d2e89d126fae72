/*
 * Serves a project's tracker binding, its saved queries, connection tests and sync runs. The
 * ShapeOf specialisations describe the bodies read and written, and jira_router registers handlers
 * that take the project id from the path, run a shared guard and hand the work to a ConfigService
 * or the SyncService. The two routes that talk to the tracker while the client waits do their
 * database work in a short session of their own and finish it before the network call. The
 * specialisations stand before the routes because C++ requires them to be declared before a use
 * that would instantiate them.
 */
#include "api/routers/jira_router.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/typed_routes.h"
#include "core/error.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "imports/jira_config.h"
#include "imports/jira_sync.h"
#include "shape/shape.h"

namespace {

namespace ij = imports::jira;

// The body of a saved-query change as it arrives; the PATCH handler copies it into
// ij::FilterPatch. label is a Tri because leaving it out and sending null must stay distinct,
// while the optional members hold either a value or nothing.
struct FilterPatchIn {
  shape::Tri<std::string> label;
  std::optional<std::string> jql;
  std::optional<bool> enabled;
  std::optional<std::int64_t> filter_order;
};

// The default carries the answer: the delete handlers return DeletedOut{} once the service call
// comes back, and a failure leaves by exception before that.
struct DeletedOut {
  bool deleted = true;
};

// Holds "no_active_filters", "already_running" or "started", as chosen by the /run handler.
struct RunStatusOut {
  std::string status;
};

// Shared by the create, patch and test shapes, so a new deployment type is accepted by all three
// at once. The shapes read these vectors when get() first runs, so no static initialiser in
// another source file should call get(), as the vectors might not be built yet.
const std::vector<std::string> kDeployments = {"datacenter", "cloud"};
const std::vector<std::string> kIntervals = {"off", "hourly", "daily"};

}  // namespace

namespace shape {

template <>
struct ShapeOf<ij::FilterOut> {
  using T = ij::FilterOut;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("JiraFilterOut")
                              .field("id", &T::id)
                              .field("config_id", &T::config_id)
                              .field("project_id", &T::project_id)
                              .field("label", &T::label)
                              .field("jql", &T::jql)
                              .field("enabled", &T::enabled)
                              .field("filter_order", &T::filter_order);
    return s;
  }
};

template <>
struct ShapeOf<ij::ConfigOut> {
  using T = ij::ConfigOut;
  // Describes credentials through pat_set, pat_preview and their tempo counterparts; the pat,
  // api_token and tempo_pat fields of the request shapes have no entry here. Keep that in mind
  // when adding a field, since this list decides what a client gets to see.
  static const Shape<T>& get() {
    static const auto s = Shape<T>("JiraConfigOut")
                              .field("id", &T::id)
                              .field("project_id", &T::project_id)
                              .field("deployment_type", &T::deployment_type)
                              .field("base_url", &T::base_url)
                              .field("cloud_email", &T::cloud_email)
                              .field("pat_set", &T::pat_set)
                              .field("pat_preview", &T::pat_preview)
                              .field("jql", &T::jql)
                              .field("sync_interval", &T::sync_interval)
                              .field("tempo_enabled", &T::tempo_enabled)
                              .field("tempo_pat_set", &T::tempo_pat_set)
                              .field("tempo_pat_preview", &T::tempo_pat_preview)
                              .field("api_version", &T::api_version)
                              .field("last_sync_at", &T::last_sync_at)
                              .field("last_sync_summary", &T::last_sync_summary)
                              .field("last_sync_error", &T::last_sync_error)
                              .field("last_sync_warning", &T::last_sync_warning)
                              .field("sync_running", &T::sync_running)
                              .field("filters", &T::filters);
    return s;
  }
};

template <>
struct ShapeOf<ij::ConfigCreate> {
  using T = ij::ConfigCreate;
  // deployment_type, sync_interval and tempo_enabled are marked as not required, so a body may
  // leave them out. A value that is sent for one of the first two must still be in its list:
  // "weekly" is refused as a sync_interval, "daily" is accepted.
  static const Shape<T>& get() {
    static const auto s = Shape<T>("JiraConfigCreate")
                              .field("deployment_type", &T::deployment_type, {.required = false, .one_of = kDeployments})
                              .field("base_url", &T::base_url, {.max_length = 500})
                              .field("pat", &T::pat, {.max_length = 500})
                              .field("cloud_email", &T::cloud_email, {.max_length = 500})
                              .field("api_token", &T::api_token, {.max_length = 500})
                              .field("jql", &T::jql)
                              .field("sync_interval", &T::sync_interval, {.required = false, .one_of = kIntervals})
                              .field("tempo_enabled", &T::tempo_enabled, {.required = false})
                              .field("tempo_pat", &T::tempo_pat, {.max_length = 500});
    return s;
  }
};

template <>
struct ShapeOf<ij::ConfigPatch> {
  using T = ij::ConfigPatch;
  // Takes the same fields, length limits and value lists as the create shape, so a value that
  // could be set at creation can also be set by a change. A limit altered in one should be altered
  // in the other.
  static const Shape<T>& get() {
    static const auto s = Shape<T>("JiraConfigPatch")
                              .field("deployment_type", &T::deployment_type, {.one_of = kDeployments})
                              .field("base_url", &T::base_url, {.max_length = 500})
                              .field("pat", &T::pat, {.max_length = 500})
                              .field("cloud_email", &T::cloud_email, {.max_length = 500})
                              .field("api_token", &T::api_token, {.max_length = 500})
                              .field("jql", &T::jql)
                              .field("sync_interval", &T::sync_interval, {.one_of = kIntervals})
                              .field("tempo_enabled", &T::tempo_enabled)
                              .field("tempo_pat", &T::tempo_pat, {.max_length = 500});
    return s;
  }
};

template <>
struct ShapeOf<ij::FilterCreate> {
  using T = ij::FilterCreate;
  // Has no filter_order, which a client can send only through the patch shape below.
  static const Shape<T>& get() {
    static const auto s = Shape<T>("JiraFilterCreate")
                              .field("label", &T::label, {.max_length = 100})
                              .field("jql", &T::jql)
                              .field("enabled", &T::enabled);
    return s;
  }
};

template <>
struct ShapeOf<FilterPatchIn> {
  using T = FilterPatchIn;
  // label keeps the limit of 100 that applies at creation; filter_order is accepted here in
  // addition to the fields of the create shape.
  static const Shape<T>& get() {
    static const auto s = Shape<T>("JiraFilterPatch")
                              .field("label", &T::label, {.max_length = 100})
                              .field("jql", &T::jql)
                              .field("enabled", &T::enabled)
                              .field("filter_order", &T::filter_order);
    return s;
  }
};

template <>
struct ShapeOf<ij::TestRequest> {
  using T = ij::TestRequest;
  // The length limits match those of the create shape, so an address or credential that passes
  // here is not refused for its length when it is saved afterwards.
  static const Shape<T>& get() {
    static const auto s = Shape<T>("JiraTestRequest")
                              .field("base_url", &T::base_url, {.max_length = 500})
                              .field("deployment_type", &T::deployment_type, {.required = false, .one_of = kDeployments})
                              .field("pat", &T::pat, {.max_length = 500})
                              .field("cloud_email", &T::cloud_email, {.max_length = 500})
                              .field("api_token", &T::api_token, {.max_length = 500});
    return s;
  }
};

template <>
struct ShapeOf<ij::RunOut> {
  using T = ij::RunOut;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("JiraSyncRunOut")
                              .field("id", &T::id)
                              .field("trigger", &T::trigger)
                              .field("started_at", &T::started_at)
                              .field("finished_at", &T::finished_at)
                              .field("summary", &T::summary)
                              .field("error", &T::error)
                              .field("warning", &T::warning)
                              .field("notes", &T::notes);
    return s;
  }
};

template <>
struct ShapeOf<DeletedOut> {
  static const Shape<DeletedOut>& get() {
    static const auto s = Shape<DeletedOut>("JiraDeletedOut").field("deleted", &DeletedOut::deleted);
    return s;
  }
};

template <>
struct ShapeOf<RunStatusOut> {
  static const Shape<RunStatusOut>& get() {
    static const auto s = Shape<RunStatusOut>("JiraRunOut").field("status", &RunStatusOut::status);
    return s;
  }
};

}  // namespace shape

namespace api {

using typed::NoBody;

Router jira_router(std::shared_ptr<db::Pool> pool, settings::Deployment deployment,
                   std::shared_ptr<imports::jira::SyncService> sync) {
  // The handlers capture by value, so they hold their own shared pointers to the pool, the
  // services and the guard's state, and remain usable after this function has returned.
  Router r("jira");
  const std::string base = "/api/projects/{pid}/jira-config";
  // Reads sync straight away, so it must not be null when the router is built. The service gets
  // the data directory and the client policy of the sync, which keeps both working from the same
  // settings.
  auto service = std::make_shared<ij::ConfigService>(sync->data_dir(), sync->options().client.policy);

  // Every route first: the switch, then the project.
  auto guard = [deployment, service](db::Session& s, std::int64_t pid) {
    // Evaluated on each request, not when the router is built. With the switch off the answer is a
    // plain "Not found", given before the project is looked up, so it is the same whether or not
    // the project exists.
    if (!settings::jira_enabled(s, deployment)) throw core::Error(core::ErrorKind::NotFound, "Not found");
    service->require_project(s, pid);
  };

  typed::get<NoBody, ij::ConfigOut>(
      r, pool, base,
      [=](db::Session& s, const Request& req) {
        auto pid = req.path_int("pid");
        // Asked before the first read: a sync that has ended has committed its status by then.
        const bool running = sync->is_running(pid);
        guard(s, pid);
        auto out = service->get(s, pid);
        // Set here because the running state comes from the sync service and not from the stored
        // binding. Asking after the read could pair an old status with false, as if the sync had
        // ended without a result; asked first, the worst case is true beside a finished status,
        // which the next request corrects.
        out.sync_running = running;
        return out;
      },
      {.summary = "The project's issue tracker binding"});

  typed::post<ij::ConfigCreate, ij::ConfigOut>(
      r, pool, base,
      [=](db::Session& s, const ij::ConfigCreate& in, const Request& req) {
        auto pid = req.path_int("pid");
        guard(s, pid);
        return service->create(s, pid, in);
      },
      {.summary = "Bind the project to an issue tracker (replaces a binding it has)", .status = 201});

  // add() takes the method and path before the pool, whereas get, post and del take the pool
  // before the path.
  typed::add<ij::ConfigPatch, ij::ConfigOut>(
      r, "PATCH", base, pool,
      [=](db::Session& s, const ij::ConfigPatch& in, const Request& req) {
        auto pid = req.path_int("pid");
        guard(s, pid);
        return service->patch(s, pid, in);
      },
      {.summary = "Change the project's issue tracker binding"});

  typed::del<NoBody, DeletedOut>(
      r, pool, base,
      [=](db::Session& s, const Request& req) {
        auto pid = req.path_int("pid");
        guard(s, pid);
        service->remove(s, pid);
        return DeletedOut{};
      },
      {.summary = "Remove the binding (imported epics and tasks stay)"});

  // This handler takes no session, because the call to the tracker can be slow and should not hold
  // one open. The answer is raw Json, since its keys depend on the outcome, so the schema below is
  // written by hand and has to be kept in step with the keys set here.
  typed::post<ij::TestRequest, Json>(
      r, pool, base + "/test",
      [=](const ij::TestRequest& in, const Request& req) {
        auto pid = req.path_int("pid");
        // Opens a read session just for the guard and ends it before the client is used. An
        // unknown project or a disabled switch throws here, so no request goes out to the tracker.
        db::run(*pool, {.session = db::SessionKind::Read}, [&](db::Session& s) { guard(s, pid); });
        ij::Client client(sync->http(), sync->options().client);
        ij::TestOut t = service->test(client, in);
        Json out = {{"ok", t.ok}};
        if (t.ok) {
          out["display_name"] = t.display_name.value_or("");
          out["email"] = t.email.value_or("");
        } else {
          out["error"] = t.error.value_or("");
          // Three cases: without with_status the key is left out, with it but without a code the
          // value is null, and with both the number is sent. A refused login might give {"ok":
          // false, "error": "...", "status_code": 401}.
          if (t.with_status) out["status_code"] = t.status_code ? Json(*t.status_code) : Json(nullptr);
        }
        return out;
      },
      {.summary = "Try the credentials against the tracker (nothing is saved)", .response = [](shape::SchemaSet&) {
         Json text = {{"type", "string"}};
         return Json{{"title", "JiraTestOut"},
                     {"type", "object"},
                     {"properties",
                      {{"ok", {{"type", "boolean"}}},
                       {"display_name", text},
                       {"email", text},
                       {"error", text},
                       {"status_code", {{"anyOf", Json::array({{{"type", "integer"}}, {{"type", "null"}}})}}}}},
                     {"required", Json::array({"ok"})}};
       }});

  typed::post<NoBody, RunStatusOut>(
      r, pool, base + "/run",
      [=](db::Session& s, const Request& req) {
        auto pid = req.path_int("pid");
        guard(s, pid);
        service->get(s, pid);  // 404 without a binding
        // Having nothing to run is reported as a status and not as an error. It comes after the
        // binding check, so a project without a binding gets the 404 and not this answer.
        if (service->enabled_filters(s, pid) == 0) return RunStatusOut{"no_active_filters"};
        // The return value alone decides between started and already running. Asking is_running
        // first would leave a gap in which two requests could both see no sync. For project 7 the
        // name passed is "jira-import-manual-7".
        if (!sync->spawn_sync(pid, "jira-import-manual-" + std::to_string(pid), "manual"))
          return RunStatusOut{"already_running"};
        return RunStatusOut{"started"};
      },
      {.summary = "Start a sync now (answers at once; the sync runs in the background)",
       .session = db::SessionKind::Read});

  typed::get<NoBody, std::vector<ij::RunOut>>(
      r, pool, base + "/runs",
      [=](db::Session& s, const Request& req) {
        auto pid = req.path_int("pid");
        guard(s, pid);
        // Called for its exception, as in /run: a project without a binding gets a 404 instead of
        // an empty history.
        service->get(s, pid);
        return service->runs(s, pid);
      },
      {.summary = "The project's last syncs, newest first"});

  typed::post<ij::FilterCreate, ij::FilterOut>(
      r, pool, base + "/filters",
      [=](db::Session& s, const ij::FilterCreate& in, const Request& req) {
        auto pid = req.path_int("pid");
        guard(s, pid);
        return service->add_filter(s, pid, in);
      },
      {.summary = "Add a saved query (at most 5)", .status = 201});

  typed::add<FilterPatchIn, ij::FilterOut>(
      r, "PATCH", base + "/filters/{fid}", pool,
      [=](db::Session& s, const FilterPatchIn& in, const Request& req) {
        auto pid = req.path_int("pid");
        guard(s, pid);
        ij::FilterPatch p;
        // Splits the Tri into a flag and a value. {"label": null} gives label_given true with an
        // empty label, {} gives label_given false, and {"label": "Bugs"} gives true with the text.
        // Without the flag the first two would look the same to the service.
        p.label_given = in.label.present();
        p.label = in.label.as_optional();
        p.jql = in.jql;
        p.enabled = in.enabled;
        p.filter_order = in.filter_order;
        // The guard has checked the project but not the filter, so both ids go to the service.
        return service->change_filter(s, pid, req.path_int("fid"), p);
      },
      {.summary = "Change a saved query"});

  typed::post<NoBody, Json>(
      r, pool, base + "/filters/{fid}/test",
      [=](const Request& req) {
        auto pid = req.path_int("pid");
        // Declared outside the session so that the credentials and the query text outlive it; the
        // tracker is asked after the session has ended.
        std::pair<ij::Credentials, std::string> probe;
        db::run(*pool, {.session = db::SessionKind::Read}, [&](db::Session& s) {
          guard(s, pid);
          // Runs outside the try below, so an error about the project or the filter is thrown to
          // the caller and not turned into an ok: false answer.
          probe = service->filter_probe(s, pid, req.path_int("fid"));
        });
        ij::Client client(sync->http(), sync->options().client);
        try {
          // Credentials first, query second, in the order of the pair. The count is present only
          // on success.
          return Json{{"ok", true}, {"count", client.count(probe.first, probe.second)}};
        } catch (const ij::ClientError& e) {
          // A tracker failure is a result of the test, so it is returned as data. Unlike the
          // connection test, status_code is present on every such failure and is null when the
          // error carries no status.
          return Json{{"ok", false},
                      {"error", e.what()},
                      {"status_code", e.status() ? Json(*e.status()) : Json(nullptr)}};
        }
      },
      {.summary = "How many issues a saved query finds (always 200)", .response = [](shape::SchemaSet&) {
         return Json{{"title", "JiraFilterTestOut"},
                     {"type", "object"},
                     {"properties",
                      {{"ok", {{"type", "boolean"}}},
                       {"count", {{"type", "integer"}}},
                       {"error", {{"type", "string"}}},
                       {"status_code", {{"anyOf", Json::array({{{"type", "integer"}}, {{"type", "null"}}})}}}}},
                     {"required", Json::array({"ok"})}};
       }});

  typed::del<NoBody, DeletedOut>(
      r, pool, base + "/filters/{fid}",
      [=](db::Session& s, const Request& req) {
        auto pid = req.path_int("pid");
        guard(s, pid);
        // Gets the project id along with the filter id, for the same reason as the change route.
        service->remove_filter(s, pid, req.path_int("fid"));
        return DeletedOut{};
      },
      {.summary = "Delete a saved query (what it imported stays linked)"});

  return r;
}

}  // namespace api
