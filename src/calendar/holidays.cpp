/*
 * Reads public holidays from an outside feed, reduces them to the rows one scope needs and serves
 * them from the database. A range read resolves the scope, looks up which years have a fetch
 * marker, fetches those that lack one, and then reads everything back from the cache. Sync skips
 * the marker check and replaces the years asked for. Feed problems travel as FeedError, whose
 * missing status means no answer was obtained; the service methods turn them into result flags,
 * while database errors pass through. The retry times and the country list live in memory, each
 * behind its own mutex.
 */
#include "calendar/holidays.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/json.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/error.h"
#include "db/pool.h"
#include "db/session.h"
#include "model/holiday_fetches.h"
#include "net/http_client.h"

namespace calendar::holidays {

namespace {

const core::log::Logger kLog("holidays");
constexpr std::size_t kNameLimit = 200;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only, whatever the locale. Other bytes stay as they are, and the two
// normalise functions then refuse them through is_upper and is_digit.
std::string upper_trimmed(std::string_view text) {
  std::string s(core::trim(text));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string what_year(const std::string& country, int year) { return country + " " + std::to_string(year); }

// A text field of an outside object, or empty when it is missing or not a text.
std::string text_field(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string cut_name(std::string_view name) { return std::string(core::cut(core::trim(name), kNameLimit)); }

}  // namespace

std::optional<std::string> normalise_country(std::string_view text) {
  std::string s = upper_trimmed(text);
  if (s.size() != 2 || !is_upper(s[0]) || !is_upper(s[1])) return std::nullopt;
  return s;
}

std::optional<std::string> normalise_subdivision(std::string_view text) {
  std::string s = upper_trimmed(text);
  // The length test comes first, so the reads of s[0] to s[2] stay in range. "DE-BY" has 5
  // characters; "DE-" has 3 and is refused for having nothing after the dash.
  if (s.size() < 4 || s.size() > 6 || !is_upper(s[0]) || !is_upper(s[1]) || s[2] != '-') return std::nullopt;
  for (std::size_t i = 3; i < s.size(); ++i)
    if (!is_upper(s[i]) && !is_digit(s[i])) return std::nullopt;
  return s;
}

// ---- the feed ----

HolidayFeed::HolidayFeed(std::shared_ptr<net::HttpClient> client, FeedOptions options)
    : client_(std::move(client)), options_(std::move(options)) {
  while (!options_.base_url.empty() && options_.base_url.back() == '/') options_.base_url.pop_back();
  // The host is used in error messages only. A base URL without a recognisable host is shown
  // whole, so a message still names something.
  host_ = net::url_host(options_.base_url);
  if (host_.empty()) host_ = options_.base_url;
}

// Returns the body of a successful answer and turns the client's HttpError and unsuccessful
// statuses into FeedError. Whether a status is attached matters: callers read its absence as being
// offline and pass that on in their results.
std::string HolidayFeed::get(const std::string& path, const std::string& what) const {
  net::HttpRequest req;
  req.url = options_.base_url + path;
  req.headers = {{"Accept", "application/json"}};
  req.connect_timeout = options_.connect_timeout;
  req.read_timeout = options_.read_timeout;
  req.max_body_bytes = options_.max_body_bytes;
  req.follow_redirects = true;
  net::HttpResponse res;
  try {
    res = client_->send(req);
  } catch (const net::HttpError& e) {
    kLog.debug("Holiday feed call for {} failed: {}", what, e.what());
    if (e.kind() == net::FailureKind::Timeout) throw FeedError("Request to " + what + " timed out.", std::nullopt);
    // An oversized answer did arrive; it is simply not what the feed sends.
    if (e.kind() == net::FailureKind::TooLarge)
      throw FeedError(host_ + " returned an unexpected payload for " + what + ".", e.status());
    throw FeedError("Could not reach " + host_ + " for " + what + ". Check your connection.", std::nullopt);
  }
  if (res.status == 404) throw FeedError(host_ + " has no data for " + what + " (HTTP 404).", 404);
  if (!res.ok()) throw FeedError(host_ + " returned HTTP " + std::to_string(res.status) + " for " + what + ".", res.status);
  return std::move(res.body);
}

namespace {
// Both failures carry a status, so an unreadable answer does not count as offline. The parser
// reports bad JSON through a discarded value, which must be tested before the array check to get
// the right message.
nlohmann::json parse_array(const std::string& body, const std::string& host, const std::string& what, int status) {
  nlohmann::json doc = core::parse_plain_json(body);
  if (doc.is_discarded()) throw FeedError(host + " returned a non-JSON response for " + what + ".", status);
  if (!doc.is_array()) throw FeedError(host + " returned an unexpected payload for " + what + ".", status);
  return doc;
}
}  // namespace

std::vector<FeedHoliday> HolidayFeed::holidays(const std::string& country, int year) const {
  std::string what = what_year(country, year);
  std::string body = get("/PublicHolidays/" + std::to_string(year) + "/" + country, what);
  nlohmann::json doc = parse_array(body, host_, what, 200);
  std::vector<FeedHoliday> out;
  for (const auto& el : doc) {
    if (!el.is_object()) continue;
    FeedHoliday h;
    h.date = text_field(el, "date");
    h.local_name = text_field(el, "localName");
    h.name = text_field(el, "name");
    auto g = el.find("global");
    // A missing or non-boolean flag counts as false, which does not make the holiday regional by
    // itself: applies_to also looks at the counties.
    h.global = g != el.end() && g->is_boolean() && g->get<bool>();
    auto c = el.find("counties");
    // A null or missing list leaves counties unset. Codes that are not text are skipped, so a list
    // holding nothing else ends up empty, and applies_to treats that like an unset one.
    if (c != el.end() && c->is_array()) {
      std::vector<std::string> codes;
      for (const auto& code : *c)
        if (code.is_string()) codes.push_back(code.get<std::string>());
      h.counties = std::move(codes);
    }
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<FeedCountry> HolidayFeed::countries() const {
  const std::string what = "the country list";
  std::string body = get("/AvailableCountries", what);
  nlohmann::json doc = parse_array(body, host_, what, 200);
  std::vector<FeedCountry> out;
  for (const auto& el : doc) {
    if (!el.is_object()) continue;
    FeedCountry c;
    c.code = upper_trimmed(text_field(el, "countryCode"));
    c.name = std::string(core::trim(text_field(el, "name")));
    // The code identifies the entry, so one without it is useless. An empty name is kept, since
    // sorting falls back to the code.
    if (c.code.empty()) continue;
    out.push_back(std::move(c));
  }
  return out;
}

bool applies_to(const FeedHoliday& h, const std::optional<std::string>& subdivision) {
  // An entry that lists no region counts as nationwide even when its global flag is false.
  if (h.global || !h.counties || h.counties->empty()) return true;
  // A scope for the whole country leaves regional holidays out instead of showing them to
  // everybody.
  if (!subdivision) return false;
  for (const auto& c : *h.counties)
    if (upper_trimmed(c) == *subdivision) return true;
  return false;
}

std::vector<model::HolidayRow> rows_for_scope(const std::vector<FeedHoliday>& feed,
                                              const std::optional<std::string>& subdivision) {
  std::vector<model::HolidayRow> rows;
  std::set<std::string> dates;
  for (const auto& h : feed) {
    // The scope filter must run before the date check below. Otherwise a holiday of another region
    // could claim the date and push out one that applies here.
    if (!applies_to(h, subdivision)) continue;
    // A value such as "2024-12-25T00:00:00" is read as 2024-12-25. An entry whose date does not
    // parse is left out without failing the year.
    auto date = core::Date::parse(std::string_view(h.date).substr(0, 10));
    if (!date) continue;
    std::string local = cut_name(h.local_name);
    std::string english = cut_name(h.name);
    if (local.empty() && english.empty()) continue;
    if (local.empty()) local = english;
    if (english.empty()) english = local;
    // The feed may list two holidays on one day; a scope stores one row per date (the first),
    // which is also the one every read shows.
    if (!dates.insert(date->iso()).second) continue;
    rows.push_back({date->iso(), std::move(local), std::move(english)});
  }
  return rows;
}

// ---- the service ----

HolidayService::HolidayService(std::shared_ptr<db::Pool> pool, HolidayFeed feed, ScopeReader stored_scope)
    : pool_(std::move(pool)), feed_(std::move(feed)), stored_scope_(std::move(stored_scope)) {}

// Settles country and subdivision separately: a non-blank parameter wins, otherwise the stored
// setting is used. A malformed parameter is the caller's mistake and throws, while a malformed
// setting is logged and treated as unset, so a bad stored value does not break reads.
std::optional<model::HolidayScope> HolidayService::resolve(db::Session& s, const std::optional<std::string>& country_param,
                                                           const std::optional<std::string>& subdivision_param) {
  std::optional<std::string> country;
  std::optional<std::string> subdivision;
  bool country_given = country_param && !core::is_blank(*country_param);
  bool subdivision_given = subdivision_param && !core::is_blank(*subdivision_param);
  if (country_given) {
    country = normalise_country(*country_param);
    if (!country)
      throw core::Error(core::ErrorKind::BadRequest,
                        "'" + *country_param + "' is not an ISO-3166-1 alpha-2 country code (e.g. 'DE').");
  }
  if (subdivision_given) {
    subdivision = normalise_subdivision(*subdivision_param);
    if (!subdivision)
      throw core::Error(core::ErrorKind::BadRequest,
                        "'" + *subdivision_param + "' is not an ISO-3166-2 subdivision code (e.g. 'DE-BY').");
  }
  if (!country_given || !subdivision_given) {
    StoredScope stored = stored_scope_(s);
    if (!country_given && !core::is_blank(stored.country)) {
      country = normalise_country(stored.country);
      if (!country) kLog.warning("Ignoring malformed holiday_country setting");
    }
    if (!subdivision_given && !core::is_blank(stored.subdivision)) {
      subdivision = normalise_subdivision(stored.subdivision);
      if (!subdivision) kLog.warning("Ignoring malformed holiday_subdivision setting");
    }
  }
  if (!country) return std::nullopt;
  // A subdivision must belong to the country. With "FR" as parameter and "DE-BY" stored, the scope
  // becomes FR without a subdivision. Comparing with the dash included matches the whole country
  // part.
  if (subdivision && subdivision->rfind(*country + "-", 0) != 0) subdivision.reset();
  return model::HolidayScope{*country, subdivision};
}

// Deletes the old rows, inserts the new ones and records the marker in one write transaction, so a
// failure part way leaves the previously cached year in place.
int HolidayService::store_year(const model::HolidayScope& scope, int year, const std::vector<model::HolidayRow>& rows) {
  db::Session s(*pool_, db::Access::Write);
  try {
    std::string now = core::utc_timestamp(core::clock().now());
    model::public_holidays::delete_year(s, scope, year);
    for (const auto& r : rows) model::public_holidays::insert(s, scope, year, r, now);
    // The marker is written even for zero rows. Without it, a year with no matching holidays would
    // look missing and be fetched again on each range read.
    model::holiday_fetches::record(s, scope, year, static_cast<int>(rows.size()), now);
    s.commit();
    return static_cast<int>(rows.size());
  } catch (const db::DbError& e) {
    if (!e.is_constraint()) throw;
    // A concurrent identical fetch stored the year first; its rows stand.
    s.rollback();
    // A new session is opened after the rollback to read what the other fetch committed. The count
    // is 0 if no marker is found.
    db::Session r(*pool_, db::Access::Read);
    auto m = model::holiday_fetches::find(r, scope, year);
    return m ? m->holiday_count : 0;
  }
}

// The feed is asked before store_year opens its write session. If it fails, the FeedError leaves
// here with the cached rows untouched.
int HolidayService::fetch_and_store(const model::HolidayScope& scope, int year) {
  std::vector<FeedHoliday> feed = feed_.holidays(scope.country, year);
  return store_year(scope, year, rows_for_scope(feed, scope.subdivision));
}

RangeResult HolidayService::range(core::Date start, core::Date end, const std::optional<std::string>& country,
                                  const std::optional<std::string>& subdivision) {
  if (end < start) throw core::Error(core::ErrorKind::BadRequest, "'end' must not be earlier than 'start'.");
  RangeResult out;
  // One snapshot serves a read whose years are all cached; it is closed before any fetch.
  std::optional<db::Session> s(std::in_place, *pool_, db::Access::Read);
  auto scope = resolve(*s, country, subdivision);
  if (!scope) return out;
  out.configured = true;
  out.country = scope->country;
  out.subdivision = scope->subdivision;

  int first = start.year();
  // Limits the years looked at to five from the first. For 2020 to 2030 this is 2024, and 2025 to
  // 2030 are reported as unfetched without checking their markers.
  int last_considered = std::min(end.year(), first + kMaxYearsPerRequest - 1);
  for (int y = last_considered + 1; y <= end.year(); ++y) out.unfetched.push_back(y);

  std::vector<int> missing;
  auto markers = model::holiday_fetches::for_years(*s, *scope, first, last_considered);
  {
    std::set<int> marked;
    for (const auto& m : markers) marked.insert(m.year);
    for (int y = first; y <= last_considered; ++y)
      if (!marked.count(y)) missing.push_back(y);
  }
  // Resetting the session also tells the code after the loop that it must open a new one and read
  // the markers again.
  if (!missing.empty()) {
    s->commit();
    s.reset();
  }

  for (int year : missing) {
    BackoffKey key{scope->country, scope->subdivision.value_or(""), year};
    double now = core::clock().monotonic();
    {
      // The lock covers the map lookup only. Holding it during the fetch would make other requests
      // wait for the feed.
      std::lock_guard lock(backoff_mu_);
      auto it = backoff_.find(key);
      // A failure at second 1000 blocks the year until second 1600. Meanwhile the recorded offline
      // flag is repeated, so the result looks the same as when the call failed. The monotonic
      // clock keeps wall-clock changes out of this.
      if (it != backoff_.end() && now - it->second.at < kRetryBackoffSeconds) {
        out.unfetched.push_back(year);
        out.offline = out.offline || it->second.offline;
        continue;
      }
    }
    try {
      fetch_and_store(*scope, year);
      std::lock_guard lock(backoff_mu_);
      backoff_.erase(key);
    } catch (const FeedError& e) {
      kLog.info("Holidays of {} not available: {}", what_year(scope->country, year), e.what());
      out.unfetched.push_back(year);
      out.offline = out.offline || e.offline();
      std::lock_guard lock(backoff_mu_);
      // The time is read again because the failed call may itself have taken seconds; the pause
      // runs from the failure, not from the start of the attempt.
      backoff_[key] = Backoff{core::clock().monotonic(), e.offline()};
    }
  }

  if (!s) {
    s.emplace(*pool_, db::Access::Read);
    markers = model::holiday_fetches::for_years(*s, *scope, first, last_considered);
  }
  std::string newest;
  for (const auto& m : markers) {
    // Compares with the last year added only, so repeats are dropped when markers of the same year
    // are adjacent.
    if (out.years.empty() || out.years.back() != m.year) out.years.push_back(m.year);
    newest = std::max(newest, m.fetched_at);
  }
  if (!markers.empty()) {
    std::string threshold = core::utc_timestamp(core::clock().now() - std::chrono::hours(24 * kStaleAfterDays));
    // The timestamps are compared as text, which relies on core::utc_timestamp writing them in a
    // form that sorts by time. The newest marker decides: one year fetched yesterday keeps the
    // range from being stale even if the others are older than 180 days.
    out.stale = newest < threshold;
  }
  out.holidays = model::public_holidays::in_range(*s, *scope, start.iso(), end.iso());
  s->commit();
  // Years past the limit were added before the failed ones. For 2020 to 2026 with 2021 failing,
  // the list is 2025, 2026, 2021 until it is sorted.
  std::sort(out.unfetched.begin(), out.unfetched.end());
  out.unfetched.erase(std::unique(out.unfetched.begin(), out.unfetched.end()), out.unfetched.end());
  return out;
}

SyncResult HolidayService::sync(const std::optional<std::string>& country, const std::optional<std::string>& subdivision,
                                const std::optional<std::vector<int>>& years) {
  std::optional<model::HolidayScope> scope;
  {
    db::Session s(*pool_, db::Access::Read);
    scope = resolve(s, country, subdivision);
    s.commit();
  }
  if (!scope) throw core::Error(core::ErrorKind::BadRequest, "No holiday country configured.");
  // The set removes repeats before the limit is checked, so 2024, 2024, 2025 counts as two years.
  // A list that is given but empty fetches nothing; the default years apply only when there is no
  // list.
  std::set<int> wanted;
  if (years) {
    wanted.insert(years->begin(), years->end());
  } else {
    int y = core::Date::today().year();
    wanted = {y - 1, y, y + 1};
  }
  if (wanted.size() > static_cast<std::size_t>(kMaxYearsPerRequest))
    throw core::Error(core::ErrorKind::BadRequest, "At most 5 years per sync request.");
  SyncResult out;
  for (int year : wanted) {
    BackoffKey key{scope->country, scope->subdivision.value_or(""), year};
    // Each year is tried and committed on its own. A feed failure is recorded, the year's old rows
    // stay, and the remaining years still run.
    try {
      out.fetched.push_back({year, fetch_and_store(*scope, year)});
      std::lock_guard lock(backoff_mu_);
      backoff_.erase(key);
    } catch (const FeedError& e) {
      out.failed.push_back({year, e.what()});
      out.offline = out.offline || e.offline();
    }
  }
  return out;
}

CountriesResult HolidayService::countries() {
  // Held through the feed call, so callers arriving together wait and then find the list the first
  // one cached. The clock is read after the lock, so a caller that waited judges the cache by the
  // current time.
  std::lock_guard lock(countries_mu_);
  double now = core::clock().monotonic();
  CountriesResult out;
  if (countries_cache_ && now - countries_cache_->first < kCountryCacheSeconds) {
    out.countries = countries_cache_->second;
    out.available = true;
    out.source = "cache";
    return out;
  }
  try {
    std::vector<FeedCountry> list = feed_.countries();
    std::stable_sort(list.begin(), list.end(), [](const FeedCountry& a, const FeedCountry& b) {
      const std::string& ka = a.name.empty() ? a.code : a.name;
      const std::string& kb = b.name.empty() ? b.code : b.name;
      return ka < kb;
    });
    countries_cache_ = std::make_pair(now, list);
    out.countries = std::move(list);
    out.available = true;
    out.source = "network";
  } catch (const FeedError& e) {
    kLog.info("Holiday country list not available: {}", e.what());
    // An expired list is better than none. Its time is not renewed, so the next call asks the feed
    // again.
    if (countries_cache_) {
      out.countries = countries_cache_->second;
      out.available = true;
      out.source = "cache";
    } else {
      out.available = false;
      out.source = "none";
      out.error = "Country list unavailable \xE2\x80\x94 check your connection";
    }
  }
  return out;
}

// Derives the subdivisions from the regions named in one year's holidays, so a region without a
// holiday of its own that year does not appear. The result is not cached; each call with a valid
// country asks the feed.
SubdivisionsResult HolidayService::subdivisions(const std::string& country, std::optional<int> year) {
  if (core::is_blank(country)) throw core::Error(core::ErrorKind::BadRequest, "A country code is required.");
  auto code = normalise_country(country);
  if (!code)
    throw core::Error(core::ErrorKind::BadRequest,
                      "'" + country + "' is not an ISO-3166-1 alpha-2 country code (e.g. 'DE').");
  SubdivisionsResult out;
  out.country = *code;
  try {
    std::set<std::string> codes;
    for (const auto& h : feed_.holidays(*code, year.value_or(core::Date::today().year())))
      if (h.counties)
        for (const auto& c : *h.counties) {
          std::string u = upper_trimmed(c);
          if (!u.empty()) codes.insert(u);
        }
    for (const auto& c : codes) out.subdivisions.push_back({c, c});
    // Set only after the feed has answered. An empty list with this flag means no regions were
    // named; without it, the feed call failed.
    out.available = true;
  } catch (const FeedError& e) {
    kLog.info("Subdivisions of {} not available: {}", *code, e.what());
  }
  return out;
}

}  // namespace calendar::holidays
