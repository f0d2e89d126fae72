#pragma once
// The update check: which channel installed this program, whether that channel publishes a newer
// version (one keyless GET, nothing about the user sent), and opening the channel's page.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {
class HttpClient;
}

namespace appsvc {

// What tells the installation's channel apart, as the process was started.
struct DistributionEnv {
  std::string forced;     // QUORVIN_DISTRIBUTION
  bool packaged = false;  // QUORVIN_PACKAGED=1
  std::string snap_name;  // SNAP_NAME, set by the Snap runtime
};

// "msix", "snap", "mac", "dev" or "unknown".
std::string detect_distribution(const DistributionEnv& env);

// The channels' addresses (build settings; the override replaces the detected channel's base).
struct ChannelSettings {
  std::string store_catalogue_url;  // the Microsoft Store display catalogue
  std::string store_product_id;
  std::string snap_api_url;   // the Snap Store API
  std::string snap_page_url;  // the Snap Store page of the snap
  std::string homepage_url;   // the product homepage (macOS downloads)
  std::string changelog_url;
  std::string override_url;  // QUORVIN_UPDATE_URL
};

struct Channel {
  std::string source;       // microsoft_store, snap_store, homepage
  std::string request_url;  // what the check reads
  std::vector<std::pair<std::string, std::string>> headers;
  std::string page_url;  // what the open action opens
  std::function<std::optional<std::string>(std::string_view)> parse;
};

// The channel of a distribution; nullopt for dev and unknown. unix_now feeds the homepage's
// cache-defeating query.
std::optional<Channel> channel_for(const std::string& distribution, const ChannelSettings& settings,
                                   long long unix_now);

// Channel parsers: the published version, or nothing on any structural surprise.
std::optional<std::string> parse_store_catalogue(std::string_view body);
std::optional<std::string> parse_snap_info(std::string_view body);
std::optional<std::string> parse_homepage(std::string_view body);

struct UpdateCheckResult {
  std::string state;  // update_available, up_to_date, skipped, unavailable, disabled
  std::string distribution;
  std::string installed;
  std::optional<std::string> latest;
  std::optional<std::string> source;
  std::optional<std::string> update_url;
  std::optional<std::string> checked_at;
  std::optional<std::string> reason;  // no_channel, network, parse, opted_out
};

enum class OpenOutcome { Opened, NotOpened, NoChannel, Throttled };
struct OpenResult {
  OpenOutcome outcome = OpenOutcome::NotOpened;
  std::string url;
};

using UrlOpener = std::function<bool(const std::string& url)>;
// Opens a URL with the system's default handler, without a shell. False when nothing could.
bool open_with_system(const std::string& url);

inline constexpr double kFreshSeconds = 21600;
inline constexpr double kUnavailableFreshSeconds = 900;
inline constexpr double kOpenThrottleSeconds = 3.0;

class UpdateChecker {
 public:
  UpdateChecker(std::shared_ptr<net::HttpClient> client, ChannelSettings channels, DistributionEnv env,
                std::string installed_version, UrlOpener opener = open_with_system);

  // Never fails: an unreachable or unexpected source is "unavailable".
  UpdateCheckResult check(bool force, bool enabled);
  // Opens the detected channel's page (computed here, never taken from a caller or the cache).
  OpenResult open();

  const ChannelSettings& channels() const { return channels_; }

 private:
  UpdateCheckResult fetch(const std::string& distribution, const Channel& channel);

  std::shared_ptr<net::HttpClient> client_;
  ChannelSettings channels_;
  DistributionEnv env_;
  std::string installed_;
  UrlOpener opener_;

  std::mutex cache_mu_;  // held across the fetch: callers arriving together fetch once
  struct Cached {
    UpdateCheckResult result;
    double at = 0;
  };
  std::optional<Cached> cache_;

  std::mutex open_mu_;
  std::optional<double> last_open_;
};

}  // namespace appsvc
