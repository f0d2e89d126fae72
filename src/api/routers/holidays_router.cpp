/*
 * Serves public holiday data over HTTP by passing each request to one shared HolidayService and
 * copying its answer into output structs. Every struct carries a Shape that binds its members to
 * JSON or query field names, and the typed route helpers use it to read input and write output.
 * Three routes read (countries, subdivisions, a date range) and one asks for a new fetch. The
 * handlers keep no state of their own; each captures the service pointer by value.
 */
#include "api/routers/holidays_router.h"

#include "api/routers/planning_common.h"
#include "shape/shape.h"
#include "shape/shape_date.h"
#include "api/typed_routes.h"
#include "calendar/holidays.h"

namespace api {

namespace {

using typed::NoBody;

namespace hol = calendar::holidays;
using shape::Shape;

// The name given to the Shape is independent of the struct's name, so renaming the struct leaves
// the published type name as it is, while changing the string alters it for clients.
struct HolidayOut {
  std::string date;
  std::string local_name;
  std::string name;
  static const Shape<HolidayOut>& shape() {
    // A function-local static is built on the first call and reused afterwards. The language
    // guarantees a single initialisation even when two requests arrive together, and the returned
    // reference stays valid for the rest of the run.
    static const auto s = Shape<HolidayOut>("PublicHolidayOut")
                              .field("date", &HolidayOut::date)
                              .field("local_name", &HolidayOut::local_name)
                              .field("name", &HolidayOut::name);
    return s;
  }
};

// The three lists and the flags are copied from the service's result without being recomputed, so
// their meaning is settled there. The defaults describe an unconfigured, empty range.
struct RangeOut {
  bool configured = false;
  std::string country;
  std::optional<std::string> subdivision;
  std::vector<HolidayOut> holidays;
  std::vector<int> years;
  std::vector<int> unfetched;
  bool stale = false;
  bool offline = false;
  static const Shape<RangeOut>& shape() {
    static const auto s = Shape<RangeOut>("HolidayRangeOut")
                              .field("configured", &RangeOut::configured)
                              .field("country", &RangeOut::country)
                              .field("subdivision", &RangeOut::subdivision)
                              .field("holidays", &RangeOut::holidays)
                              .field("years", &RangeOut::years)
                              .field("unfetched", &RangeOut::unfetched)
                              .field("stale", &RangeOut::stale)
                              .field("offline", &RangeOut::offline);
    return s;
  }
};

// Every field is optional, so a default SyncIn (used for an empty body) and a body of {} reach the
// service as the same three missing values.
struct SyncIn {
  std::optional<std::string> country;
  std::optional<std::string> subdivision;
  std::optional<std::vector<int>> years;
  static const Shape<SyncIn>& shape() {
    static const auto s = Shape<SyncIn>("HolidaySyncIn")
                              .field("country", &SyncIn::country)
                              .field("subdivision", &SyncIn::subdivision)
                              .field("years", &SyncIn::years);
    return s;
  }
};

struct FetchedOut {
  int year = 0;
  int count = 0;
  static const Shape<FetchedOut>& shape() {
    static const auto s =
        Shape<FetchedOut>("HolidaySyncFetched").field("year", &FetchedOut::year).field("count", &FetchedOut::count);
    return s;
  }
};

// A year that could not be fetched is reported as data beside the years that worked, so one bad
// year does not turn the whole answer into an error.
struct FailedOut {
  int year = 0;
  std::string error;
  static const Shape<FailedOut>& shape() {
    static const auto s =
        Shape<FailedOut>("HolidaySyncFailed").field("year", &FailedOut::year).field("error", &FailedOut::error);
    return s;
  }
};

struct SyncOut {
  std::vector<FetchedOut> fetched;
  std::vector<FailedOut> failed;
  bool offline = false;
  static const Shape<SyncOut>& shape() {
    static const auto s = Shape<SyncOut>("HolidaySyncOut")
                              .field("fetched", &SyncOut::fetched)
                              .field("failed", &SyncOut::failed)
                              .field("offline", &SyncOut::offline);
    return s;
  }
};

struct CodeNameOut {
  std::string code;
  std::string name;
  static const Shape<CodeNameOut>& shape() {
    static const auto s =
        Shape<CodeNameOut>("HolidayCodeName").field("code", &CodeNameOut::code).field("name", &CodeNameOut::name);
    return s;
  }
};

// The Shape lists the values allowed for source, but the handler copies the service's string as it
// comes. A new source in the service therefore has to be added to that list too.
struct CountriesOut {
  std::vector<CodeNameOut> countries;
  bool available = false;
  std::string source;
  std::optional<std::string> error;
  static const Shape<CountriesOut>& shape() {
    static const auto s = Shape<CountriesOut>("HolidayCountriesOut")
                              .field("countries", &CountriesOut::countries)
                              .field("available", &CountriesOut::available)
                              .field("source", &CountriesOut::source, {.one_of = {"cache", "network", "none"}})
                              .field("error", &CountriesOut::error);
    return s;
  }
};

struct SubdivisionsOut {
  std::string country;
  std::vector<CodeNameOut> subdivisions;
  bool available = false;
  static const Shape<SubdivisionsOut>& shape() {
    static const auto s = Shape<SubdivisionsOut>("HolidaySubdivisionsOut")
                              .field("country", &SubdivisionsOut::country)
                              .field("subdivisions", &SubdivisionsOut::subdivisions)
                              .field("available", &SubdivisionsOut::available);
    return s;
  }
};

// Shared by the countries and subdivisions routes. Order and duplicates are kept, and an empty
// input gives an empty list.
std::vector<CodeNameOut> code_names(const std::vector<hol::FeedCountry>& in) {
  std::vector<CodeNameOut> out;
  out.reserve(in.size());
  // The braces fill CodeNameOut by position. Both members are strings, so swapping their
  // declarations would still compile and would exchange code and name in the answer.
  for (const auto& c : in) out.push_back({c.code, c.name});
  return out;
}

struct SubdivisionsQuery {
  std::string country;
  std::optional<std::int64_t> year;
  static const Shape<SubdivisionsQuery>& shape() {
    static const auto s = Shape<SubdivisionsQuery>("SubdivisionsQuery")
                              .field("country", &SubdivisionsQuery::country)
                              .field("year", &SubdivisionsQuery::year);
    return s;
  }
};

// A country or subdivision left out stays nullopt all the way to the service, which differs from
// sending an empty string.
struct RangeQuery {
  core::Date start;
  core::Date end;
  std::optional<std::string> country;
  std::optional<std::string> subdivision;
  static const Shape<RangeQuery>& shape() {
    static const auto s = Shape<RangeQuery>("HolidayRangeQuery")
                              .field("start", &RangeQuery::start)
                              .field("end", &RangeQuery::end)
                              .field("country", &RangeQuery::country)
                              .field("subdivision", &RangeQuery::subdivision);
    return s;
  }
};

}  // namespace

// The service must not be null, since the handlers dereference it unchecked. Each handler owns a
// copy of the shared pointer, so the service lives at least as long as the routes.
Router holidays_router(std::shared_ptr<hol::HolidayService> service) {
  // The holiday routes answer from the feed's own store: no session.
  std::shared_ptr<db::Pool> no_pool;
  Router r("holidays");

  typed::get<NoBody, CountriesOut>(
      r, no_pool, "/api/holidays/countries",
      [service](const Request&) {
        hol::CountriesResult c = service->countries();
        return CountriesOut{code_names(c.countries), c.available, c.source, c.error};
      },
      {.summary = "Countries the holiday feed knows"});

  typed::get<NoBody, SubdivisionsOut, SubdivisionsQuery>(
      r, no_pool, "/api/holidays/subdivisions",
      [service](const SubdivisionsQuery& q, const Request&) {
        hol::SubdivisionsResult s =
            service->subdivisions(q.country, q.year ? std::optional<int>(static_cast<int>(*q.year)) : std::nullopt);
        // The country sent back is the one in the service's result, not the text of the query.
        return SubdivisionsOut{s.country, code_names(s.subdivisions), s.available};
      },
      {.summary = "Subdivisions named by a country's holidays"});

  typed::get<NoBody, RangeOut, RangeQuery>(
      r, no_pool, "/api/holidays",
        [service](const RangeQuery& q, const Request&) {
          hol::RangeResult res = service->range(q.start, q.end, q.country, q.subdivision);
          RangeOut out;
          out.configured = res.configured;
          out.country = res.country;
          out.subdivision = res.subdivision;
          // The service's english_name is published as name. The order here must follow the
          // members of HolidayOut, all three of which are strings.
          for (const auto& h : res.holidays) out.holidays.push_back({h.date, h.local_name, h.english_name});
          out.years = res.years;
          out.unfetched = res.unfetched;
          out.stale = res.stale;
          out.offline = res.offline;
          return out;
        },
        {.summary = "Public holidays of a date range"});

  // An empty body asks for the configured country's years.
  typed::custom_body<SyncIn, SyncOut>(
      r, no_pool, "POST", "/api/holidays/sync",
      [](Request& req) { return req.body.empty() ? SyncIn{} : shape::from_json<SyncIn>(req.json()); },
         [service](SyncIn& in, const Request&) {
           // Both lists may be filled by one run: if 2024 succeeds with 12 days and 2025 fails,
           // the answer holds {2024, 12} under fetched and 2025 with its error text under failed.
           hol::SyncResult res = service->sync(in.country, in.subdivision, in.years);
           SyncOut out;
           for (const auto& f : res.fetched) out.fetched.push_back({f.year, f.count});
           for (const auto& f : res.failed) out.failed.push_back({f.year, f.error});
           out.offline = res.offline;
           return out;
         },
      {.summary = "Fetch the holidays of some years again"});
  return r;
}

}  // namespace api
