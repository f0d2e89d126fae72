/*
 * Tells the browser client how the desktop launcher started this server, stores the launch
 * preference, opens the default browser and records tab heartbeats. The handlers share one
 * constant LaunchInfo, a presence tracker, a throttle and a clock, all settled when the router is
 * built. An unmanaged server still answers state and heartbeat requests with neutral values, but
 * refuses the two actions with a conflict. The browser opener is process-wide and has to be
 * installed with set_url_opener before a request can open anything.
 */
#include "api/routers/launcher_router.h"

#include <filesystem>

#include "api/http.h"
#include "api/origins.h"
#include "api/presence.h"
#include "api/typed_routes.h"
#include "shape/shape.h"
#include "core/clock.h"
#include "core/log.h"

namespace api {

namespace fs = std::filesystem;
using shape::Rules;
using shape::Shape;

namespace {

const core::log::Logger kLog("desktop_launcher");

constexpr const char* kNotManaged = "This server was not started by the Quorvin desktop app.";
// Sent with the same error code as kNotManaged, so the sentence is what tells the two cases apart.
constexpr const char* kNoPort = "The desktop app did not report its port.";
constexpr const char* kThrottled = "The browser was opened a moment ago.";
constexpr const char* kUnwritable = "The start-up preference could not be saved.";

// The defaults are the complete answer of an unmanaged server: current_state returns them
// untouched, with no url.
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

// The one_of rule matters beyond the answer: the handler writes this word to the preference file
// as it stands, so the shape is what limits the file to "app" or "browser".
struct LaunchModeIn {
  std::string launch_mode;
  static const Shape<LaunchModeIn>& shape() {
    static const auto s = Shape<LaunchModeIn>("LaunchModeIn")
                              .forbid_extra()
                              .field("launch_mode", &LaunchModeIn::launch_mode, {.one_of = {"app", "browser"}});
    return s;
  }
};

// A false opened is a normal answer, given when no opener is installed, when it returns false or
// when it throws. The url is filled in either way.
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

// Guards the opener slot; set_url_opener and open_url both take it before touching the slot.
std::mutex g_opener_mu;
// Allocated once and never deleted, so the slot outlives static destruction and a late request at
// shutdown still finds it.
UrlOpener& opener_slot() {
  static UrlOpener* o = new UrlOpener();
  return *o;
}

// Copies the opener under the lock and calls it after the lock is released. A slow opener
// therefore does not hold up set_url_opener, and an opener that replaces itself does not deadlock.
// What the opener throws passes through to the route.
bool open_url(const std::string& url) {
  UrlOpener opener;
  {
    std::lock_guard lock(g_opener_mu);
    opener = opener_slot();
  }
  // Calling an empty std::function would throw, so a missing opener is logged and answered with
  // false.
  if (!opener) {
    kLog.warning("No browser opener is installed; {} was not opened", url);
    return false;
  }
  return opener(url);
}

// The managed() test has to come first, because data_dir is dereferenced right after it. The
// launch mode is asked for anew on each call, so the answer after a change carries the stored
// preference.
LauncherStateOut current_state(const LaunchInfo& launch, const Presence& presence) {
  LauncherStateOut out;
  if (!launch.managed()) return out;
  out.managed = true;
  out.launch_mode = launch_mode_word(read_launch_mode(*launch.data_dir));
  out.lifetime = presence.enabled() ? "presence" : "window";
  out.app_window_available = launch.app_window_available;
  out.url = own_url(launch);
  return out;
}

// Query values arrive as text; problems are reported like body fields, under "query".
std::string required_tab_id(const Request& req, shape::Problems& problems) {
  shape::Loc loc = {std::string("query"), std::string("tab_id")};
  auto raw = req.query_param("tab_id");
  // An absent parameter is reported as missing; one that is present but empty goes on and fails
  // the minimum length instead. On failure the returned text is of no use, so the caller must look
  // at problems first.
  if (!raw) {
    shape::add_problem(problems, loc, "Field required", "missing");
    return {};
  }
  std::string out;
  shape::Codec<std::string>::decode(Json(*raw), out, loc, problems, Rules{.min_length = 1, .max_length = 64});
  return out;
}

// Reads bye as an optional whole number, 0 when absent. "1" and "+1" give 1; "2" and "-1" parse
// but fail the range rule; "1.0" and "yes" fail as not an integer.
int bye_flag(const Request& req, shape::Problems& problems) {
  shape::Loc loc = {std::string("query"), std::string("bye")};
  auto raw = req.query_param("bye");
  if (!raw) return 0;
  long long v = 0;
  // At most 18 characters keeps v below 10^18, well inside a long long, so the loop cannot
  // overflow. The empty test also protects the look at the first character below.
  bool digits = !raw->empty() && raw->size() <= 18;
  std::size_t i = 0;
  if (digits && ((*raw)[0] == '-' || (*raw)[0] == '+')) i = 1;
  // A lone sign has no digits: for "+", i is 1 and so is the size.
  if (i == raw->size()) digits = false;
  for (; digits && i < raw->size(); ++i) {
    char c = (*raw)[i];
    if (c < '0' || c > '9') digits = false;
    else v = v * 10 + (c - '0');
  }
  if (!digits) {
    shape::add_problem(problems, loc, "Input should be a valid integer, unable to parse string as an integer",
                            "int_parsing");
    return 0;
  }
  if ((*raw)[0] == '-') v = -v;
  Rules r{.ge = 0.0, .le = 1.0};
  int out = 0;
  shape::Codec<int>::decode(Json(v), out, loc, problems, r);
  return out;
}

}  // namespace

// Checks and stamps in one locked step, so of two simultaneous calls just one gets through. A
// refused call leaves the stamp alone: after an accept at 10.0, a call at 12.0 is refused and one
// at 13.0 passes, since exactly 3 seconds is enough. The times must come from a monotonic clock,
// as a step backwards would prolong the wait.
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

// Builds the URL from the parsed number, not from the text, so "08000" becomes port 8000. "70000"
// fits the length limit but fails the range check, and a sign or a space is refused by the digit
// test.
std::optional<std::string> own_url(const LaunchInfo& launch) {
  if (!launch.managed()) return std::nullopt;
  const std::string& port = launch.port_value;
  // No default is guessed: a guessed port could belong to a foreign server.
  if (port.empty() || port.size() > 5) return std::nullopt;
  long v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return std::nullopt;
  // Always the literal address: "localhost" would be another origin with other browser storage.
  return "http://127.0.0.1:" + std::to_string(v);
}

// The presence and throttle pointers are kept as raw pointers in the handlers, so objects passed
// in deps must outlive the router.
Router launcher_router(LauncherRouteDeps deps) {
  Presence* presence_ptr = deps.presence ? deps.presence : &presence();
  OpenThrottle* throttle = deps.throttle ? deps.throttle : &open_throttle();
  std::function<double()> now = deps.monotonic ? deps.monotonic : [] { return core::clock().monotonic(); };
  // Shared by the handlers; the routes guard with the same port the server was started for.
  auto launch = std::make_shared<const LaunchInfo>(std::move(deps.launch));

  Router r("launcher");

  // No route here touches the database: the launch state is the process's own.
  std::shared_ptr<db::Pool> no_pool;
  typed::get<typed::NoBody, LauncherStateOut>(
      r, no_pool, "/api/launcher",
      [launch, presence_ptr](const Request&) { return current_state(*launch, *presence_ptr); },
      {.summary = "How the desktop app launched this server"});

  typed::put<LaunchModeIn, LauncherStateOut>(
      r, no_pool, "/api/launcher/launch-mode",
      [launch, presence_ptr](const LaunchModeIn& in, const Request&) {
        // The body is validated before the handler looks at the process, as for every route.
        if (!launch->managed()) throw core::Error(core::ErrorKind::Conflict, kNotManaged, "not_managed");
        fs::path file = fs::path(*launch->data_dir) / kLaunchModeFile;
        try {
          write_file_replacing(file, in.launch_mode);
        } catch (const std::exception&) {
          // The client gets the sentence; the failure rides along as its cause and is logged once.
          std::throw_with_nested(core::Error(core::ErrorKind::Internal, kUnwritable, "launch_mode_unwritable"));
        }
        return current_state(*launch, *presence_ptr);
      },
      {.summary = "Set the start-up preference for the next launch"});

  typed::post<typed::NoBody, OpenInBrowserOut>(
      r, no_pool, "/api/launcher/open-in-browser",
      [launch, throttle, now](const Request&) {
        if (!launch->managed()) throw core::Error(core::ErrorKind::Conflict, kNotManaged, "not_managed");
        // The order of checks matters: the throttle comes last, so a request refused for want of a
        // managed server or a port does not use up the slot. Once accepted, the slot stays used
        // even if the browser then fails to open.
        auto url = own_url(*launch);
        if (!url) throw core::Error(core::ErrorKind::Conflict, kNoPort, "not_managed");
        if (!throttle->try_accept(now())) throw core::Error(core::ErrorKind::TooManyRequests, kThrottled, "throttled");
        OpenInBrowserOut out;
        out.url = *url;
        try {
          out.opened = open_url(*url);
        } catch (const std::exception& e) {
          kLog.warning("Could not open {} in the default browser: {}", *url, e.what());
          out.opened = false;
        }
        return out;
      },
      {.summary = "Open this server in the default browser"});

  typed::post<typed::NoBody, HeartbeatOut>(
      r, no_pool, "/api/launcher/heartbeat",
      [launch, presence_ptr, now](const Request& req) {
        shape::Problems problems;
        std::string tab_id = required_tab_id(req, problems);
        int bye = bye_flag(req, problems);
        // Both parameters are read before this throw, so one answer can name the problems of both.
        if (!problems.empty()) throw core::ValidationError(std::move(problems));
        HeartbeatOut out;
        // Parameters are checked even when nothing is tracked, so a malformed heartbeat fails the
        // same way on an unmanaged server.
        if (launch->managed() && presence_ptr->enabled()) {
          out.tracked = bye == 1 ? presence_ptr->bye(tab_id, now()) : presence_ptr->beat(tab_id, now());
        }
        return out;
      },
      {.summary = "A browser tab is alive (or leaving, with bye=1)",
       .query = {{.name = "tab_id", .type = "string", .required = true, .description = "1 to 64 characters"},
                 {.name = "bye", .type = "integer", .required = false, .description = "0 or 1 (default 0)"}}});
  // Only this app's own pages may see or steer how it was launched, reads included.
  for (auto& route : r.routes()) route.local_only = true;
  return r;
}

}  // namespace api
