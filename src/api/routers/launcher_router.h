#pragma once
// /api/launcher: the browser client reads and changes the launch preference, asks for the default
// browser, and reports tab presence. A server is "managed" when the desktop launcher started it
// (it then passes its data directory down at start); a development or container server answers as
// unmanaged.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "api/launch_state.h"
#include "api/router.h"

namespace api {

class Presence;

inline constexpr double kOpenThrottleS = 3.0;

// The open-in-browser throttle: checked and stamped under its own lock.
class OpenThrottle {
 public:
  // True (and stamped) when the previous accepted call was at least kOpenThrottleS ago.
  bool try_accept(double now);
  void reset();

 private:
  std::mutex mu_;
  std::optional<double> last_;
};
OpenThrottle& open_throttle();  // process-wide

using UrlOpener = std::function<bool(const std::string& url)>;
// The process-wide default-browser opener the route uses. Opening a browser is the platform
// layer's business, which sits above the server: the desktop launcher installs its opener before
// serving, and without one the route reports that nothing was opened. nullptr removes it.
void set_url_opener(UrlOpener opener);

struct LauncherRouteDeps {
  LaunchInfo launch;                   // unmanaged unless the desktop launcher started the server
  Presence* presence = nullptr;        // the process-wide tracker when null
  OpenThrottle* throttle = nullptr;    // the process-wide throttle when null
  std::function<double()> monotonic;   // core::clock().monotonic() when empty
};

// The server's own URL: http://127.0.0.1:<port> when managed and the port is a whole number in
// 1..65535.
std::optional<std::string> own_url(const LaunchInfo& launch);

Router launcher_router(LauncherRouteDeps deps = {});

}  // namespace api
