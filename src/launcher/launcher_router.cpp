/*
 * Serves the /api/launcher routes: reading how the server was started, saving the start-up
 * preference, opening the default browser and taking tab heartbeats. What the launcher decided
 * arrives through the process environment, read again on each request; a server counts as managed
 * when the data directory variable is set. launcher_router builds the handlers over a presence
 * tracker, a throttle and a clock, taken from its argument or from shared defaults. Each handler
 * checks the local origin first, and refusals leave it as exceptions.
 */
#include "launcher/launcher_router.h"

#include <cstdlib>
#include <filesystem>

#include "api/http.h"
#include "api/origins.h"
#include "api/shape.h"
#include "core/clock.h"
#include "core/log.h"
#include "launcher/files.h"
#include "launcher/platform.h"
#include "launcher/presence.h"

namespace launcher {

namespace fs = std::filesystem;
using api::Request;
using api::Response;
using api::shape::Rules;
using api::shape::Shape;

namespace {

const core::log::Logger kLog("desktop_launcher");

constexpr const char* kNotManaged = "This server was not started by the Quorvin desktop app.";
constexpr const char* kNoPort = "The desktop app did not report its port.";
constexpr const char* kThrottled = "The browser was opened a moment ago.";
constexpr const char* kUnwritable = "The start-up preference could not be saved.";

// The defaults are the complete answer for an unmanaged server: current_state returns the struct
// untouched in that case.
struct LauncherStateOut {
  bool managed = false;
  std::string launch_mode = "app";
  std::string lifetime = "window";
  bool app_window_available = false;
  std::optional<std::string> url;
  static const Shape<LauncherStateOut>& shape() {
    static const auto s = Shape<LauncherStateOut>("LauncherStateOut")
                              .field("managed", &LauncherStateOut::managed)
                              .field("launch_mode", &LauncherStateOut::launch_mode, {.one_of = {"app", "browser"}})
                              .field("lifetime", &LauncherStateOut::lifetime, {.one_of = {"window", "presence"}})
                              .field("app_window_available", &LauncherStateOut::app_window_available)
                              .field("url", &LauncherStateOut::url);
    return s;
  }
};

struct LaunchModeIn {
  std::string launch_mode;
  static const Shape<LaunchModeIn>& shape() {
    static const auto s = Shape<LaunchModeIn>("LaunchModeIn")
                              .forbid_extra()
                              .field("launch_mode", &LaunchModeIn::launch_mode, {.one_of = {"app", "browser"}});
    return s;
  }
};

struct OpenInBrowserOut {
  bool opened = false;
  std::string url;
  static const Shape<OpenInBrowserOut>& shape() {
    static const auto s = Shape<OpenInBrowserOut>("OpenInBrowserOut")
                              .field("opened", &OpenInBrowserOut::opened)
                              .field("url", &OpenInBrowserOut::url);
    return s;
  }
};

struct HeartbeatOut {
  bool tracked = false;
  static const Shape<HeartbeatOut>& shape() {
    static const auto s = Shape<HeartbeatOut>("HeartbeatOut").field("tracked", &HeartbeatOut::tracked);
    return s;
  }
};

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::mutex g_opener_mu;
// Allocated once and never freed, so a request on another thread can still use the slot while
// static objects are destroyed at exit. Access needs g_opener_mu.
UrlOpener& opener_slot() {
  static UrlOpener* o = new UrlOpener();
  return *o;
}

// The opener is copied under the lock and called outside it, so a slow one blocks neither
// set_url_opener nor other requests. An empty slot means the platform's own browser call.
bool open_url(const std::string& url) {
  UrlOpener opener;
  {
    std::lock_guard lock(g_opener_mu);
    opener = opener_slot();
  }
  return opener ? opener(url) : open_default_browser(url);
}

LauncherStateOut current_state(const Presence& presence) {
  LauncherStateOut out;
  auto data_dir = env("QUORVIN_DATA_DIR");
  if (!data_dir) return out;
  out.managed = true;
  out.launch_mode = launch_mode_word(read_launch_mode(*data_dir));
  out.lifetime = presence.enabled() ? "presence" : "window";
  out.app_window_available = env("QUORVIN_APP_WINDOW") == "1";
  out.url = own_url();
  return out;
}

// Query values arrive as text; problems are reported like body fields, under "query".
std::string required_tab_id(const Request& req, api::shape::Problems& problems) {
  api::shape::Loc loc = {std::string("query"), std::string("tab_id")};
  auto raw = req.query_param("tab_id");
  if (!raw) {
    // Problems are collected rather than thrown, so one reply can report both parameters. The
    // empty string returned here is a placeholder, and the caller must look at problems before
    // using it.
    api::shape::add_problem(problems, loc, "Field required", "missing");
    return {};
  }
  std::string out;
  api::shape::Codec<std::string>::decode(Json(*raw), out, loc, problems, Rules{.min_length = 1, .max_length = 64});
  return out;
}

// An absent flag counts as 0. Otherwise the text has to pass two stages: it must be an integer,
// which 1.5 or a lone sign is not, and then lie between 0 and 1. So +1 gives 1 and -0 gives 0,
// while 2 parses but falls to the range rule.
int bye_flag(const Request& req, api::shape::Problems& problems) {
  api::shape::Loc loc = {std::string("query"), std::string("bye")};
  auto raw = req.query_param("bye");
  if (!raw) return 0;
  long long v = 0;
  // At most 18 characters keep v below 10 to the 18th, well inside long long, so the
  // multiplication below cannot overflow.
  bool digits = !raw->empty() && raw->size() <= 18;
  std::size_t i = 0;
  if (digits && ((*raw)[0] == '-' || (*raw)[0] == '+')) i = 1;
  if (i == raw->size()) digits = false;
  for (; digits && i < raw->size(); ++i) {
    char c = (*raw)[i];
    if (c < '0' || c > '9') digits = false;
    else v = v * 10 + (c - '0');
  }
  if (!digits) {
    api::shape::add_problem(problems, loc, "Input should be a valid integer, unable to parse string as an integer",
                            "int_parsing");
    return 0;
  }
  if ((*raw)[0] == '-') v = -v;
  Rules r{.ge = 0.0, .le = 1.0};
  int out = 0;
  api::shape::Codec<int>::decode(Json(v), out, loc, problems, r);
  return out;
}

}  // namespace

// Check and update share one lock, so two simultaneous requests cannot both act on the same last_.
// A refused attempt leaves last_ as it was, so repeated clicks do not extend the wait. The first
// call, and the first after reset(), passes whatever now is.
bool OpenThrottle::try_accept(double now) {
  std::lock_guard lock(mu_);
  if (last_ && now - *last_ < kOpenThrottleS) return false;
  last_ = now;
  return true;
}

void OpenThrottle::reset() {
  std::lock_guard lock(mu_);
  last_.reset();
}

OpenThrottle& open_throttle() {
  static OpenThrottle* t = new OpenThrottle();
  return *t;
}

void set_url_opener(UrlOpener opener) {
  std::lock_guard lock(g_opener_mu);
  opener_slot() = std::move(opener);
}

bool is_managed() { return env("QUORVIN_DATA_DIR").has_value(); }

std::optional<std::string> own_url() {
  if (!is_managed()) return std::nullopt;
  auto port = env("QUORVIN_PORT");
  // No default is guessed: a guessed port could belong to a foreign server.
  if (!port || port->empty() || port->size() > 5) return std::nullopt;
  // Checking digit by digit refuses signs and blanks, and the five-character limit keeps v at
  // 99999 or less. The address is rebuilt from the number, so 08080 comes out as port 8080.
  long v = 0;
  for (char c : *port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return std::nullopt;
  // Always the literal address: "localhost" would be another origin with other browser storage.
  return "http://127.0.0.1:" + std::to_string(v);
}

api::Router launcher_router(LauncherRouteDeps deps) {
  // The handlers capture raw pointers, so a tracker or throttle passed in deps must outlive the
  // router.
  Presence* presence_ptr = deps.presence ? deps.presence : &presence();
  OpenThrottle* throttle = deps.throttle ? deps.throttle : &open_throttle();
  std::function<double()> now = deps.monotonic ? deps.monotonic : [] { return core::clock().monotonic(); };
  auto state_schema = [](api::shape::SchemaSet& set) { return LauncherStateOut::shape().ref(set); };

  api::Router r("launcher");

  r.get("/api/launcher",
        [presence_ptr](Request& req) {
          api::require_local_origin(req);
          return Response::json(api::shape::to_json(current_state(*presence_ptr)));
        },
        {.summary = "How the desktop app launched this server", .response = state_schema});

  r.put("/api/launcher/launch-mode",
        [presence_ptr](Request& req) {
          api::require_local_origin(req);
          // The body is validated before the handler looks at the process, as for every route.
          LaunchModeIn in = LaunchModeIn::shape().decode(req.json());
          auto data_dir = env("QUORVIN_DATA_DIR");
          if (!data_dir) throw api::LauncherError(409, "not_managed", kNotManaged);
          fs::path file = fs::path(*data_dir) / kLaunchModeFile;
          try {
            write_file_replacing(file, in.launch_mode);
          } catch (const std::exception& e) {
            kLog.error("Could not write {}: {}", file.string(), e.what());
            throw api::LauncherError(500, "launch_mode_unwritable", kUnwritable);
          }
          // The state is read again from the data directory, so the reply shows the stored
          // preference rather than echoing the request.
          return Response::json(api::shape::to_json(current_state(*presence_ptr)));
        },
        {.summary = "Set the start-up preference for the next launch",
         .request_body = [](api::shape::SchemaSet& set) { return LaunchModeIn::shape().ref(set); },
         .response = state_schema});

  r.post("/api/launcher/open-in-browser",
         [throttle, now](Request& req) {
           api::require_local_origin(req);
           if (!is_managed()) throw api::LauncherError(409, "not_managed", kNotManaged);
           auto url = own_url();
           if (!url) throw api::LauncherError(409, "not_managed", kNoPort);
           // The throttle is asked after the managed and port checks, so those refusals do not use
           // up the slot, but before the browser call, so a failed opening counts as well.
           if (!throttle->try_accept(now())) {
             api::Headers h;
             h.emplace("Retry-After", "3");
             throw api::LauncherError(429, "throttled", kThrottled, h);
           }
           OpenInBrowserOut out;
           out.url = *url;
           try {
             out.opened = open_url(*url);
           } catch (const std::exception& e) {
             kLog.warning("Could not open {} in the default browser: {}", *url, e.what());
             // A browser that does not open still gives a normal reply, with opened false and the
             // url filled in, so the page can show the address.
             out.opened = false;
           }
           return Response::json(api::shape::to_json(out));
         },
         {.summary = "Open this server in the default browser",
          .response = [](api::shape::SchemaSet& set) { return OpenInBrowserOut::shape().ref(set); }});

  r.post("/api/launcher/heartbeat",
         [presence_ptr, now](Request& req) {
           api::require_local_origin(req);
           api::shape::Problems problems;
           std::string tab_id = required_tab_id(req, problems);
           int bye = bye_flag(req, problems);
           // Thrown once both parameters are read and before the managed check, so bad input is
           // refused whether or not tabs are tracked.
           if (!problems.empty()) throw core::ValidationError(std::move(problems));
           HeartbeatOut out;
           // With presence off the beat is dropped and tracked stays false, as on a server whose
           // lifetime follows its window.
           if (is_managed() && presence_ptr->enabled()) {
             out.tracked = bye == 1 ? presence_ptr->bye(tab_id, now()) : presence_ptr->beat(tab_id, now());
           }
           return Response::json(api::shape::to_json(out));
         },
         {.summary = "A browser tab is alive (or leaving, with bye=1)",
          .response = [](api::shape::SchemaSet& set) { return HeartbeatOut::shape().ref(set); },
          .query = {{.name = "tab_id", .type = "string", .required = true, .description = "1 to 64 characters"},
                    {.name = "bye", .type = "integer", .required = false, .description = "0 or 1 (default 0)"}}});
  return r;
}

}  // namespace launcher
