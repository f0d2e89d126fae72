/*
 * Finds out whether a newer version of the program is published and opens the page that offers it.
 * The detected distribution selects a Channel, which bundles the request address, the page address
 * and the parser for that source's answer; check() fetches through it and compares the result with
 * the installed version. An HTTP failure or an unreadable answer becomes a state and a reason in
 * the result. Cached results and the time of the last opening have separate mutexes, so opening a
 * page never waits for a running check.
 */
#include "appsvc/updates.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "appsvc/versions.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "net/http_client.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
extern char** environ;
#else
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
extern char** environ;
#endif

namespace appsvc {

namespace {

const core::log::Logger kLog("updates");

#if defined(_WIN32)
std::wstring widen(const std::string& s) {
  // MultiByteToWideChar treats a zero length as an error, so empty text returns early. Otherwise
  // the first call measures and the second fills the buffer.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Looked up at run time: the function is missing on systems older than Windows 8.
bool has_package_identity() {
  using Fn = LONG(WINAPI*)(UINT32*, PWSTR);
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  if (!k) return false;
  auto fn = reinterpret_cast<Fn>(GetProcAddress(k, "GetCurrentPackageFullName"));
  if (!fn) return false;
  UINT32 length = 0;
  // With no buffer offered, a packaged process answers "insufficient buffer", which is enough to
  // prove an identity; the name itself is not needed.
  LONG rc = fn(&length, nullptr);
  return rc == 0 || rc == ERROR_INSUFFICIENT_BUFFER;  // APPMODEL_ERROR_NO_PACKAGE (15700): none
}
#endif

#if defined(__APPLE__)
bool runs_from_app_bundle() {
  uint32_t size = 0;
  // This call is meant to fail: with size 0 it only stores the length the path needs.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return false;
  return path.find("/Contents/MacOS/") != std::string::npos;
}
#endif

// The request paths appended to the result begin with "/", so a base ending in one or more slashes
// would otherwise double them.
std::string trim_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string iso_z(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  std::string iso = core::utc_iso(secs);  // whole seconds: no fraction
  return iso + "Z";
}

// The highest valid version of several candidates.
void keep_highest(std::optional<std::string>& best, std::optional<Version>& best_v, const std::string& candidate) {
  // best keeps the candidate's own spelling and best_v its parsed form, so both must change
  // together. Unreadable candidates are ignored, and on a tie the earlier one stays.
  auto v = parse_version(candidate);
  if (!v) return;
  if (!best_v || compare_versions(*v, *best_v) > 0) {
    best_v = v;
    best = candidate;
  }
}

// Gives null for a non-object as well as for an absent key, so the parsers can walk JSON of any
// shape without exceptions. The pointer refers into obj and is valid only while that document
// lives.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first "_a.b.c.d_" in a package's full name, without the underscores.
std::optional<std::string> package_version(std::string_view name) {
  for (std::size_t start = name.find('_'); start != std::string_view::npos; start = name.find('_', start + 1)) {
    std::size_t i = start + 1;
    bool ok = true;
    for (int part = 0; part < 4 && ok; ++part) {
      if (part > 0) {
        if (i < name.size() && name[i] == '.') ++i;
        else ok = false;
      }
      std::size_t b = i;
      while (i < name.size() && is_digit(name[i])) ++i;
      if (i == b) ok = false;
    }
    // Requiring the closing underscore rejects longer numbers: "_1.2.3.4.5_" stops at the fourth
    // dot and does not match.
    if (ok && i < name.size() && name[i] == '_') return std::string(name.substr(start + 1, i - start - 1));
  }
  return std::nullopt;
}

}  // namespace

std::string detect_distribution(const DistributionEnv& env) {
  // A recognised forced value wins even over an unpackaged build; an unrecognised one is ignored
  // and detection goes on.
  if (env.forced == "dev" || env.forced == "mac" || env.forced == "msix" || env.forced == "snap") return env.forced;
  if (!env.packaged) return "dev";
  if (env.snap_name == "quorvin") return "snap";
#if defined(_WIN32)
  if (has_package_identity()) return "msix";
#elif defined(__APPLE__)
  if (runs_from_app_bundle()) return "mac";
#endif
  // channel_for() has no entry for this name, so check() reports "skipped" and open() reports
  // NoChannel.
  return "unknown";
}

// An override replaces only the address that is queried; page_url keeps the built-in target.
// unix_now matters only to the mac request, so callers that need just the page pass 0.
std::optional<Channel> channel_for(const std::string& distribution, const ChannelSettings& s, long long unix_now) {
  Channel c;
  if (distribution == "msix") {
    std::string base = trim_slash(s.override_url.empty() ? s.store_catalogue_url : s.override_url);
    c.source = "microsoft_store";
    c.request_url = base + "/v7.0/products?bigIds=" + net::url_encode(s.store_product_id) + "&market=US&languages=en-US";
    c.page_url = "ms-windows-store://pdp/?productid=" + net::url_encode(s.store_product_id);
    c.parse = parse_store_catalogue;
  } else if (distribution == "snap") {
    std::string base = trim_slash(s.override_url.empty() ? s.snap_api_url : s.override_url);
    c.source = "snap_store";
    c.request_url = base + "/v2/snaps/info/quorvin?fields=version";
    c.headers = {{"Snap-Device-Series", "16"}};
    c.page_url = s.snap_page_url;
    c.parse = parse_snap_info;
  } else if (distribution == "mac") {
    std::string base = s.override_url.empty() ? s.homepage_url : s.override_url;
    c.source = "homepage";
    // The base is a page address that may carry its own query: without one the suffix is
    // "?nc=1700000000", otherwise "&nc=1700000000". The changing number keeps a cache keyed by the
    // full address from answering with an older page.
    c.request_url = base + (base.find('?') == std::string::npos ? "?" : "&") + "nc=" + std::to_string(unix_now);
    c.page_url = s.homepage_url;
    c.parse = parse_homepage;
  } else {
    return std::nullopt;
  }
  return c;
}

// Missing or mistyped parts are skipped at each level below the product list, so one malformed
// entry does not hide versions in the others.
std::optional<std::string> parse_store_catalogue(std::string_view body) {
  nlohmann::json doc = core::parse_plain_json(body);
  if (doc.is_discarded()) return std::nullopt;
  const auto* products = member(doc, "Products");
  if (!products || !products->is_array()) return std::nullopt;
  std::optional<std::string> best;
  std::optional<Version> best_v;
  for (const auto& product : *products) {
    const auto* skus = member(product, "DisplaySkuAvailabilities");
    if (!skus || !skus->is_array()) continue;
    for (const auto& avail : *skus) {
      const auto* sku = member(avail, "Sku");
      const auto* props = sku ? member(*sku, "Properties") : nullptr;
      const auto* packages = props ? member(*props, "Packages") : nullptr;
      if (!packages || !packages->is_array()) continue;
      for (const auto& pkg : *packages) {
        const auto* name = member(pkg, "PackageFullName");
        if (!name || !name->is_string()) continue;
        if (auto v = package_version(name->get_ref<const std::string&>())) keep_highest(best, best_v, *v);
      }
    }
  }
  return best;
}

std::optional<std::string> parse_snap_info(std::string_view body) {
  nlohmann::json doc = core::parse_plain_json(body);
  if (doc.is_discarded()) return std::nullopt;
  const auto* map = member(doc, "channel-map");
  if (!map || !map->is_array()) return std::nullopt;
  std::optional<std::string> best;
  std::optional<Version> best_v;
  for (const auto& entry : *map) {
    const auto* version = member(entry, "version");
    if (!version || !version->is_string()) continue;
    const std::string& text = version->get_ref<const std::string&>();
    const auto* channel = member(entry, "channel");
    const auto* track = channel ? member(*channel, "track") : nullptr;
    const auto* risk = channel ? member(*channel, "risk") : nullptr;
    // Comparing the JSON values directly means a track or risk that is not a string simply does
    // not match.
    if (track && risk && *track == "latest" && *risk == "stable") {
      // The stable release decides, even when its version is unreadable.
      if (parse_version(text)) return text;
      return std::nullopt;
    }
    // Reached for entries of other channels; their highest version is the answer only if no
    // latest/stable entry ends the loop.
    keep_highest(best, best_v, text);
  }
  return best;
}

// Reads the text behind the first marker only: " v1.4.2 " followed by "<" gives "1.4.2". The
// bounds checks make a body cut off anywhere in that text yield nothing.
std::optional<std::string> parse_homepage(std::string_view body) {
  static constexpr std::string_view kMarker = "data-dl-version=\"mac\">";
  std::size_t at = body.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + kMarker.size();
  while (i < body.size() && core::is_space(body[i])) ++i;
  if (i < body.size() && body[i] == 'v') ++i;
  if (i >= body.size() || !is_digit(body[i])) return std::nullopt;
  std::size_t begin = i;
  while (i < body.size() && !core::is_space(body[i]) && body[i] != '<') ++i;
  std::string version(body.substr(begin, i - begin));
  while (i < body.size() && core::is_space(body[i])) ++i;
  // Only white space may stand between the version and the next tag, so "1.4.2 beta" is refused
  // rather than shortened.
  if (i >= body.size() || body[i] != '<') return std::nullopt;
  if (!parse_version(version)) return std::nullopt;
  return version;
}

bool open_with_system(const std::string& url) {
#if defined(_WIN32)
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; smaller values are error codes.
  return rc > 32;
#else
#if defined(__APPLE__)
  const char* program = "/usr/bin/open";
#else
  const char* program = "xdg-open";
#endif
  // The URL travels as one argument: no shell ever sees it.
  std::string arg0 = program;
  // posix_spawnp takes non-const argument pointers, so the strings are copied into writable
  // storage.
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // Returns an error number directly instead of setting errno. Zero means the child was created,
  // not that it managed to open the page.
  int rc = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) {
    kLog.warning("Could not start {} to open {}", program, url);
    return false;
  }
  // The child must be waited for or it stays a zombie. A detached thread does that without
  // delaying the caller, and it copies pid because it outlives this function.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
#endif
}

UpdateChecker::UpdateChecker(std::shared_ptr<net::HttpClient> client, ChannelSettings channels, DistributionEnv env,
                             std::string installed_version, UrlOpener opener)
    : client_(std::move(client)),
      channels_(std::move(channels)),
      env_(std::move(env)),
      installed_(std::move(installed_version)),
      opener_(std::move(opener)) {}

UpdateCheckResult UpdateChecker::fetch(const std::string& distribution, const Channel& channel) {
  UpdateCheckResult r;
  r.distribution = distribution;
  r.installed = installed_;
  r.source = channel.source;
  r.update_url = channel.page_url;
  r.checked_at = iso_z(core::clock().now());
  // Set before the request so that each early return below only has to add its reason.
  r.state = "unavailable";
  net::HttpRequest req;
  req.url = channel.request_url;
  req.headers = channel.headers;
  req.connect_timeout = std::chrono::milliseconds(3000);
  req.read_timeout = std::chrono::milliseconds(5000);
  // Caps the whole exchange, which matters because check() holds its cache lock while this runs.
  req.total_timeout = std::chrono::milliseconds(5000);
  req.max_body_bytes = 4u * 1024 * 1024;
  req.follow_redirects = true;
  net::HttpResponse res;
  try {
    res = client_->send(req);
  } catch (const net::HttpError& e) {
    kLog.debug("Update check through {} failed: {}", channel.source, e.what());
    r.reason = "network";
    return r;
  }
  if (res.status != 200) {
    kLog.debug("Update check through {} answered HTTP {}", channel.source, res.status);
    r.reason = "network";
    return r;
  }
  std::optional<std::string> latest = channel.parse(res.body);
  auto installed = parse_version(installed_);
  auto published = latest ? parse_version(*latest) : std::nullopt;
  // An unreadable installed version ends here too, since there is nothing to compare the published
  // one with.
  if (!published || !installed) {
    kLog.debug("Update check through {}: no version could be read", channel.source);
    r.reason = "parse";
    return r;
  }
  r.latest = latest;
  // An installed version newer than the published one also counts as "up_to_date".
  r.state = compare_versions(*installed, *published) < 0 ? "update_available" : "up_to_date";
  return r;
}

UpdateCheckResult UpdateChecker::check(bool force, bool enabled) {
  UpdateCheckResult r;
  r.installed = installed_;
  // force overrides the opt-out. When opted out, nothing is sent, but the source and page are
  // still filled in for the caller.
  if (!force && !enabled) {
    r.state = "disabled";
    r.reason = "opted_out";
    r.distribution = detect_distribution(env_);
    auto c = channel_for(r.distribution, channels_, 0);
    if (c) {
      r.source = c->source;
      r.update_url = c->page_url;
    }
    return r;
  }
  r.distribution = detect_distribution(env_);
  auto unix_now =
      std::chrono::duration_cast<std::chrono::seconds>(core::clock().now().time_since_epoch()).count();
  auto channel = channel_for(r.distribution, channels_, unix_now);
  if (!channel) {
    r.state = "skipped";
    r.reason = "no_channel";
    return r;
  }
  // Held across the fetch, so callers arriving together send one request: the others wait and then
  // find the fresh result, unless they force their own.
  std::lock_guard lock(cache_mu_);
  // Read after the lock is taken, so time spent waiting counts towards the age of the entry.
  double now = core::clock().monotonic();
  if (!force && cache_ && cache_->result.distribution == r.distribution) {
    // Failed checks are cached as well, under a freshness limit of their own, so an unreachable
    // service is not asked on every call.
    double limit = cache_->result.state == "unavailable" ? kUnavailableFreshSeconds : kFreshSeconds;
    if (now - cache_->at < limit) return cache_->result;
  }
  UpdateCheckResult fresh = fetch(r.distribution, *channel);
  // Forced results are stored too. The time is read again so that the duration of the request does
  // not age the entry.
  cache_ = Cached{fresh, core::clock().monotonic()};
  return fresh;
}

OpenResult UpdateChecker::open() {
  OpenResult out;
  auto channel = channel_for(detect_distribution(env_), channels_, 0);
  if (!channel) {
    out.outcome = OpenOutcome::NoChannel;
    return out;
  }
  // Filled in before the throttle check, so the caller has the address even when nothing is
  // opened.
  out.url = channel->page_url;
  {
    std::lock_guard lock(open_mu_);
    double now = core::clock().monotonic();
    if (last_open_ && now - *last_open_ < kOpenThrottleSeconds) {
      out.outcome = OpenOutcome::Throttled;
      return out;
    }
    // Recorded before the opener runs: a second call during a slow opening is throttled, and a
    // failed attempt counts as well. The lock ends here so that the opener runs without it.
    last_open_ = now;
  }
  bool opened = false;
  try {
    // An unset opener leaves opened false, and a standard exception does the same, so both end as
    // NotOpened.
    opened = opener_ && opener_(out.url);
  } catch (const std::exception& e) {
    kLog.warning("Opening {} failed: {}", out.url, e.what());
  }
  if (!opened) kLog.warning("The system did not open {}", out.url);
  out.outcome = opened ? OpenOutcome::Opened : OpenOutcome::NotOpened;
  return out;
}

}  // namespace appsvc
