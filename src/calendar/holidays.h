#pragma once
// Public holidays: a display-only overlay fetched per scope (country, optional subdivision) and
// year from the public Nager.Date feed and cached in two tables. Nothing here changes a workday.
//
// Unlike most services this one works across several transactions: the feed is slow and may
// be unreachable, and no transaction may stay open while it waits (a held write lock would make
// every other writer fail busy). So it takes the pool and commits each step itself: find what is
// missing and close the snapshot, ask the feed, then store one year per write transaction.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/date.h"
#include "model/public_holidays.h"

namespace db {
class Pool;
class Session;
}  // namespace db
namespace net {
class HttpClient;
}

namespace calendar::holidays {

inline constexpr int kMaxYearsPerRequest = 5;
inline constexpr int kStaleAfterDays = 180;
inline constexpr double kCountryCacheSeconds = 86400;
// A year whose fetch failed is not asked for again by range reads for this long, so a view
// loaded without network does not wait on the feed every time. Sync ignores it.
inline constexpr double kRetryBackoffSeconds = 600;

// Trimmed and upper-cased when it is two letters A-Z.
std::optional<std::string> normalise_country(std::string_view text);
// Trimmed and upper-cased when it is two letters A-Z, "-", then one to three letters or digits.
std::optional<std::string> normalise_subdivision(std::string_view text);

// ---- the feed ----

struct FeedHoliday {
  std::string date;  // as sent; only the first 10 characters are read
  std::string local_name;
  std::string name;
  bool global = false;
  std::optional<std::vector<std::string>> counties;  // nullopt: none listed
};

struct FeedCountry {
  std::string code;
  std::string name;
};

// One failure of a feed call, with the feed's status when an answer arrived.
class FeedError : public std::runtime_error {
 public:
  FeedError(std::string message, std::optional<int> status) : std::runtime_error(std::move(message)), status_(status) {}
  std::optional<int> status() const { return status_; }
  bool offline() const { return !status_; }

 private:
  std::optional<int> status_;
};

struct FeedOptions {
  std::string base_url;  // e.g. https://date.nager.at/api/v3
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds read_timeout{10000};
  std::size_t max_body_bytes = 2u * 1024 * 1024;
};

// The Nager.Date v3 client: two keyless reads. An answer is untrusted: capped in size, parsed
// defensively, elements that are not objects dropped.
class HolidayFeed {
 public:
  HolidayFeed(std::shared_ptr<net::HttpClient> client, FeedOptions options);
  std::vector<FeedHoliday> holidays(const std::string& country, int year) const;  // throws FeedError
  std::vector<FeedCountry> countries() const;                                     // throws FeedError
  const std::string& host() const { return host_; }

 private:
  std::string get(const std::string& path, const std::string& what) const;
  std::shared_ptr<net::HttpClient> client_;
  FeedOptions options_;
  std::string host_;
};

// Whether a holiday applies to somebody working in the scope: nationwide ones always, regional
// ones only for a subdivision they list.
bool applies_to(const FeedHoliday& h, const std::optional<std::string>& subdivision);
// The rows a fetched year stores: kept by scope, dated, named (trimmed, cut to 200 characters,
// one name standing in for a missing other), one per date.
std::vector<model::HolidayRow> rows_for_scope(const std::vector<FeedHoliday>& feed,
                                              const std::optional<std::string>& subdivision);

// ---- the service ----

// The holiday settings as stored (raw; validated here).
struct StoredScope {
  std::string country;
  std::string subdivision;
};
using ScopeReader = std::function<StoredScope(db::Session&)>;

struct RangeResult {
  bool configured = false;
  std::string country;
  std::optional<std::string> subdivision;
  std::vector<model::HolidayRow> holidays;
  std::vector<int> years;
  std::vector<int> unfetched;
  bool stale = false;
  bool offline = false;
};

struct SyncFetched {
  int year = 0;
  int count = 0;
};
struct SyncFailed {
  int year = 0;
  std::string error;
};
struct SyncResult {
  std::vector<SyncFetched> fetched;
  std::vector<SyncFailed> failed;
  bool offline = false;
};

struct CountriesResult {
  std::vector<FeedCountry> countries;
  bool available = false;
  std::string source;  // "cache", "network" or "none"
  std::optional<std::string> error;
};

struct SubdivisionsResult {
  std::string country;
  std::vector<FeedCountry> subdivisions;  // code and name (the name is the code)
  bool available = false;
};

class HolidayService {
 public:
  HolidayService(std::shared_ptr<db::Pool> pool, HolidayFeed feed, ScopeReader stored_scope);

  // Cached holidays of start..end (inclusive), filling at most five missing years from the feed.
  // country/subdivision override the settings when non-empty; a malformed one is refused (400).
  RangeResult range(core::Date start, core::Date end, const std::optional<std::string>& country,
                    const std::optional<std::string>& subdivision);
  // Fetches the years again (default: this year and its neighbours), replacing the cache.
  SyncResult sync(const std::optional<std::string>& country, const std::optional<std::string>& subdivision,
                  const std::optional<std::vector<int>>& years);
  CountriesResult countries();
  SubdivisionsResult subdivisions(const std::string& country, std::optional<int> year);

  // Fetch and store one year; the marker's count when a concurrent identical fetch won.
  int fetch_and_store(const model::HolidayScope& scope, int year);

 private:
  std::optional<model::HolidayScope> resolve(db::Session& s, const std::optional<std::string>& country,
                                             const std::optional<std::string>& subdivision);
  int store_year(const model::HolidayScope& scope, int year, const std::vector<model::HolidayRow>& rows);

  struct Backoff {
    double at = 0;
    bool offline = false;
  };
  using BackoffKey = std::tuple<std::string, std::string, int>;

  std::shared_ptr<db::Pool> pool_;
  HolidayFeed feed_;
  ScopeReader stored_scope_;
  std::mutex backoff_mu_;
  std::map<BackoffKey, Backoff> backoff_;
  std::mutex countries_mu_;
  std::optional<std::pair<double, std::vector<FeedCountry>>> countries_cache_;
};

}  // namespace calendar::holidays
