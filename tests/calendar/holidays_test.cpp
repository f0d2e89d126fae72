// The holiday cache against a scripted feed on the loopback interface.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calendar/holidays.h"
#include "core/error.h"
#include "db/migrations.h"
#include "db/registry.h"
#include "model/holiday_fetches.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/temp_db.h"
#include "support/test_clock.h"

namespace {

using namespace std::chrono_literals;
using calendar::holidays::FeedError;
using calendar::holidays::FeedHoliday;
using calendar::holidays::HolidayService;
using qvtest::FakeHttpServer;
using qvtest::FakeReply;

// Three holidays of one year: a nationwide one, one without a region list, and a regional one.
std::string year_body(int year) {
  std::string y = std::to_string(year);
  // The order is not by date, so sorted results are the service's work. Labour Day is not marked
  // global but has no region list, and so counts as nationwide: the national scope stores two rows
  // per year, a listed region three. The last two items are not objects and must be skipped
  // without failing the year.
  return R"([{"date":")" + y + R"(-01-01","localName":"Neujahr","name":"New Year's Day","countryCode":"DE","global":true,"counties":null},
             {"date":")" + y + R"(-05-01","localName":"Tag der Arbeit","name":"Labour Day","countryCode":"DE","global":false,"counties":null},
             {"date":")" + y + R"(-01-06","localName":"Heilige Drei Könige","name":"Epiphany","countryCode":"DE","global":false,"counties":["DE-BW","DE-BY"]},
             "not an object", 42])";
}

class HolidayServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables have to be registered before the migrations run, since these build the schema the
    // service writes to.
    db::register_builtin_tables();
    model::register_holiday_tables();
    db::run_migrations(tdb.pool());
    calendar::holidays::FeedOptions feed;
    feed.base_url = fake.url() + "/api/v3";
    feed.connect_timeout = 1000ms;
    feed.read_timeout = 1000ms;
    // Kept small so that the oversized reply further down can pass the limit with 70 KiB.
    feed.max_body_bytes = 64 * 1024;
    // The callback returns the stored member at the time of the call, so a test can change the
    // settings scope after SetUp.
    service = std::make_unique<HolidayService>(
        tdb.pool_ptr(), calendar::holidays::HolidayFeed(net::make_curl_client(), feed),
        [this](db::Session&) { return stored; });
  }

  void serve_years(const std::string& country, int first, int last) {
    for (int y = first; y <= last; ++y)
      fake.on("GET", "/api/v3/PublicHolidays/" + std::to_string(y) + "/" + country, FakeReply::json(year_body(y)));
  }
  // Counts by full path, so requests for different scopes of the same country and year add up.
  std::size_t fetches(const std::string& country, int year) {
    return fake.count("/api/v3/PublicHolidays/" + std::to_string(year) + "/" + country);
  }
  std::vector<std::string> dates(const calendar::holidays::RangeResult& r) {
    std::vector<std::string> out;
    for (const auto& h : r.holidays) out.push_back(h.date);
    return out;
  }
  // Dereferences the parse result unchecked; pass only valid ISO dates.
  core::Date d(const char* iso) { return *core::Date::parse(iso); }

  qvtest::ScopedTestClock clock;
  qvtest::TempDb tdb;
  FakeHttpServer fake;
  calendar::holidays::StoredScope stored;
  // Declared last and therefore destroyed first, while the pool, the server and the stored scope
  // its callback reads still exist.
  std::unique_ptr<HolidayService> service;
};

TEST_F(HolidayServiceTest, FeedFailuresBecomeOneErrorWithTheTextsOfTheirKind) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string message;
    std::optional<int> status;
  };
  FakeReply stall = FakeReply::stalled();
  std::vector<Case> cases = {
      {"404", FakeReply::json("[]", 404), "127.0.0.1 has no data for DE 2026 (HTTP 404).", 404},
      {"500", FakeReply::json("{}", 500), "127.0.0.1 returned HTTP 500 for DE 2026.", 500},
      {"not json", FakeReply::text("<html>busy</html>", "text/html"), "127.0.0.1 returned a non-JSON response for DE 2026.", 200},
      {"nested too deeply", FakeReply::json(std::string(30000, '[') + std::string(30000, ']')),
       "127.0.0.1 returned a non-JSON response for DE 2026.", 200},
      {"not an array", FakeReply::json(R"({"holidays":[]})"), "127.0.0.1 returned an unexpected payload for DE 2026.", 200},
      {"oversized", FakeReply::json("[" + std::string(70 * 1024, ' ') + "]"), "127.0.0.1 returned an unexpected payload for DE 2026.", 200},
      {"stall", stall, "Request to DE 2026 timed out.", std::nullopt},
  };
  calendar::holidays::FeedOptions opts;
  opts.base_url = fake.url() + "/api/v3";
  opts.read_timeout = 1000ms;
  opts.max_body_bytes = 64 * 1024;
  calendar::holidays::HolidayFeed feed(net::make_curl_client(), opts);
  for (auto& c : cases) {
    fake.on("GET", "/api/v3/PublicHolidays/2026/DE", c.reply);
    try {
      feed.holidays("DE", 2026);
      ADD_FAILURE() << c.name << " did not fail";
    } catch (const FeedError& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
      EXPECT_EQ(e.status(), c.status) << c.name;
    }
  }
  opts.base_url = "http://127.0.0.1:" + std::to_string(qvtest::closed_port());
  calendar::holidays::HolidayFeed offline(net::make_curl_client(), opts);
  try {
    offline.countries();
    ADD_FAILURE() << "a closed port answered";
  } catch (const FeedError& e) {
    EXPECT_EQ(std::string(e.what()), "Could not reach 127.0.0.1 for the country list. Check your connection.");
    EXPECT_TRUE(e.offline());
  }
}

TEST_F(HolidayServiceTest, ScopeDecidesWhichHolidaysAYearStores) {
  serve_years("DE", 2026, 2026);
  // The lower-case country is normalised before use. Epiphany is left out because it lists regions
  // and no region was asked for.
  auto national = service->range(d("2026-01-01"), d("2026-12-31"), "de", std::nullopt);
  EXPECT_EQ(dates(national), (std::vector<std::string>{"2026-01-01", "2026-05-01"}));
  EXPECT_EQ(national.subdivision, std::nullopt);

  // Blanks are trimmed and letters raised, so " de-by " selects DE-BY. A region's answer holds the
  // nationwide days plus its own, in date order.
  auto bavaria = service->range(d("2026-01-01"), d("2026-12-31"), "DE", " de-by ");
  EXPECT_EQ(dates(bavaria), (std::vector<std::string>{"2026-01-01", "2026-01-06", "2026-05-01"}));
  EXPECT_EQ(bavaria.subdivision, "DE-BY");
  EXPECT_EQ(bavaria.holidays[1].local_name, "Heilige Drei Könige");
  EXPECT_EQ(bavaria.holidays[1].english_name, "Epiphany");
  EXPECT_EQ(fetches("DE", 2026), 2u);  // each scope is fetched on its own

  // A subdivision of another country is dropped: the national rows answer.
  auto foreign = service->range(d("2026-01-01"), d("2026-12-31"), "DE", "AT-9");
  EXPECT_EQ(foreign.subdivision, std::nullopt);
  EXPECT_EQ(dates(foreign), dates(national));
  // The dropped subdivision leads back to the national scope, which is already stored, so the
  // count stays at two.
  EXPECT_EQ(fetches("DE", 2026), 2u);
}

TEST_F(HolidayServiceTest, NamesAreTrimmedCutAndStandInForEachOther) {
  std::string long_name(250, 'x');
  // The fields are date, local name, English name, the global flag and the region list. All
  // entries are nationwide, so only the date and name rules decide what survives.
  std::vector<FeedHoliday> feed = {
      {"2026-01-01T00:00:00", "  Neujahr ", "", true, std::nullopt},
      {"2026-02-01", "", "Only English", true, std::nullopt},
      {"2026-03-01", "", "  ", true, std::nullopt},
      {"2026-13-01", "Bad date", "Bad date", true, std::nullopt},
      {"2026-04-01", long_name, "Long", true, std::nullopt},
      {"2026-04-01", "Second on the day", "Second", true, std::nullopt},
  };
  auto rows = calendar::holidays::rows_for_scope(feed, std::nullopt);
  // Three of six remain. The March entry has no name in either language, month 13 is no date, and
  // of the two entries on 2026-04-01 the first one wins.
  ASSERT_EQ(rows.size(), 3u);
  // A time behind the date is cut off.
  EXPECT_EQ(rows[0].date, "2026-01-01");
  EXPECT_EQ(rows[0].local_name, "Neujahr");
  // A missing name is filled from the other language, here from local to English and in the next
  // row the other way round.
  EXPECT_EQ(rows[0].english_name, "Neujahr");
  EXPECT_EQ(rows[1].local_name, "Only English");
  // 250 characters are cut to 200; the row is shortened, not dropped.
  EXPECT_EQ(rows[2].local_name.size(), 200u);
}

TEST_F(HolidayServiceTest, RangeReadsFillMissingYearsOnceAndAtMostFive) {
  serve_years("DE", 2020, 2031);
  // Twelve years are missing and one read fetches at most five, earliest first. The other seven
  // are reported as unfetched instead of delaying the answer. Five years with two national days
  // each make ten holidays.
  auto r = service->range(d("2020-01-01"), d("2031-12-31"), "DE", std::nullopt);
  EXPECT_EQ(r.years, (std::vector<int>{2020, 2021, 2022, 2023, 2024}));
  EXPECT_EQ(r.unfetched, (std::vector<int>{2025, 2026, 2027, 2028, 2029, 2030, 2031}));
  EXPECT_FALSE(r.offline);
  EXPECT_EQ(r.holidays.size(), 10u);
  EXPECT_EQ(fetches("DE", 2025), 0u);

  // Stored years are never fetched again by a read, also when they held no holidays.
  fake.on("GET", "/api/v3/PublicHolidays/2025/DE", FakeReply::json("[]"));
  // Of these four years only 2025 is missing, so this read makes a single request and stores a
  // year without holidays.
  auto again = service->range(d("2022-06-01"), d("2025-12-31"), "DE", std::nullopt);
  EXPECT_EQ(again.years, (std::vector<int>{2022, 2023, 2024, 2025}));
  EXPECT_TRUE(again.unfetched.empty());
  auto third = service->range(d("2025-01-01"), d("2025-12-31"), "DE", std::nullopt);
  EXPECT_EQ(third.years, (std::vector<int>{2025}));
  // One request per year over all three reads, including the empty 2025.
  for (int y = 2020; y <= 2025; ++y) EXPECT_EQ(fetches("DE", y), 1u) << y;
  db::Session s(tdb.pool(), db::Access::Read);
  // The fetch marker with a count of zero is what tells an empty year from one that was never
  // fetched. Without it 2025 would be requested on every read.
  EXPECT_EQ(model::holiday_fetches::find(s, {"DE", std::nullopt}, 2025)->holiday_count, 0);
}

TEST_F(HolidayServiceTest, AFailedYearIsRetriedOnlyAfterTheBackoffButSyncRetriesAtOnce) {
  serve_years("DE", 2026, 2026);
  fake.on("GET", "/api/v3/PublicHolidays/2027/DE", FakeReply::json("{}", 503));
  auto first = service->range(d("2026-01-01"), d("2027-12-31"), "DE", std::nullopt);
  EXPECT_EQ(first.years, std::vector<int>{2026});
  EXPECT_EQ(first.unfetched, std::vector<int>{2027});
  EXPECT_FALSE(first.offline);  // the feed answered
  EXPECT_EQ(fetches("DE", 2027), 1u);

  clock.clock.mono += 60;
  auto second = service->range(d("2027-01-01"), d("2027-12-31"), "DE", std::nullopt);
  EXPECT_EQ(second.unfetched, std::vector<int>{2027});
  EXPECT_EQ(fetches("DE", 2027), 1u);

  // Sync ignores the back-off, and a success clears it.
  fake.on("GET", "/api/v3/PublicHolidays/2027/DE", FakeReply::json(year_body(2027)));
  auto synced = service->sync("DE", std::nullopt, std::vector<int>{2027});
  ASSERT_EQ(synced.fetched.size(), 1u);
  EXPECT_EQ(synced.fetched[0].count, 2);
  EXPECT_EQ(fetches("DE", 2027), 2u);

  // After the back-off a read asks again.
  fake.on("GET", "/api/v3/PublicHolidays/2028/DE", FakeReply::json("{}", 500));
  service->range(d("2028-01-01"), d("2028-12-31"), "DE", std::nullopt);
  clock.clock.mono += calendar::holidays::kRetryBackoffSeconds + 1;
  fake.on("GET", "/api/v3/PublicHolidays/2028/DE", FakeReply::json(year_body(2028)));
  auto later = service->range(d("2028-01-01"), d("2028-12-31"), "DE", std::nullopt);
  EXPECT_EQ(later.years, std::vector<int>{2028});
  EXPECT_EQ(fetches("DE", 2028), 2u);
}

TEST_F(HolidayServiceTest, AnUnreachableFeedIsReportedOfflineInsideTheAnswer) {
  serve_years("DE", 2026, 2026);
  // Fills 2026 while the feed still answers, so that the cache has something to offer once the
  // server stops.
  service->range(d("2026-01-01"), d("2026-12-31"), "DE", std::nullopt);
  fake.stop();
  auto r = service->range(d("2026-03-01"), d("2027-12-31"), "DE", std::nullopt);
  EXPECT_TRUE(r.configured);
  EXPECT_EQ(r.years, std::vector<int>{2026});
  EXPECT_EQ(r.unfetched, std::vector<int>{2027});
  EXPECT_TRUE(r.offline);
  // Holidays are cut to the requested days, not to whole years: New Year's Day lies before 1 March
  // and is missing, although 2026 is cached.
  EXPECT_EQ(dates(r), std::vector<std::string>{"2026-05-01"});
  // Within the back-off the flag stays, without another wait on the network.
  auto again = service->range(d("2027-01-01"), d("2027-12-31"), "DE", std::nullopt);
  EXPECT_TRUE(again.offline);

  // Sync does not throw for an unreachable feed either. It lists the year with the message meant
  // for the user.
  auto sync = service->sync("DE", std::nullopt, std::vector<int>{2027});
  EXPECT_TRUE(sync.offline);
  ASSERT_EQ(sync.failed.size(), 1u);
  EXPECT_EQ(sync.failed[0].error, "Could not reach 127.0.0.1 for DE 2027. Check your connection.");
  auto subs = service->subdivisions("DE", 2027);
  EXPECT_FALSE(subs.available);
  EXPECT_TRUE(subs.subdivisions.empty());
}

TEST_F(HolidayServiceTest, ScopeComesFromParametersElseFromTheSettings) {
  // With neither a parameter nor a stored country there is nothing to look up. The answer says so
  // through configured and no request is sent.
  auto none = service->range(d("2026-01-01"), d("2026-12-31"), std::nullopt, std::nullopt);
  EXPECT_FALSE(none.configured);
  EXPECT_EQ(none.country, "");
  EXPECT_TRUE(none.holidays.empty() && none.years.empty() && none.unfetched.empty());
  EXPECT_EQ(fake.requests().size(), 0u);

  serve_years("DE", 2026, 2026);
  stored = {"de", "DE-BY"};
  // An empty country parameter counts as absent, so both parts of the scope come from the
  // settings, with the country normalised to upper case.
  auto from_settings = service->range(d("2026-01-01"), d("2026-12-31"), "", std::nullopt);
  EXPECT_EQ(from_settings.country, "DE");
  EXPECT_EQ(from_settings.subdivision, "DE-BY");

  // A malformed stored value is ignored; a malformed parameter is refused.
  stored = {"Germany", ""};
  EXPECT_FALSE(service->range(d("2026-01-01"), d("2026-12-31"), std::nullopt, std::nullopt).configured);
  struct Bad {
    std::optional<std::string> country, subdivision;
    std::string message;
  };
  // The form is checked before anything else: two letters for the country, and for a region the
  // country, a hyphen and a short code, so BAVA with four characters is too long. A well-formed
  // code of another country, like AT-9 above, is dropped without an error.
  for (const auto& b : std::vector<Bad>{
           {"DEU", std::nullopt, "'DEU' is not an ISO-3166-1 alpha-2 country code (e.g. 'DE')."},
           {"DE", "BY", "'BY' is not an ISO-3166-2 subdivision code (e.g. 'DE-BY')."},
           {"DE", "DE-BAVA", "'DE-BAVA' is not an ISO-3166-2 subdivision code (e.g. 'DE-BY')."}}) {
    try {
      service->range(d("2026-01-01"), d("2026-12-31"), b.country, b.subdivision);
      ADD_FAILURE() << b.message;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest);
      EXPECT_EQ(e.message(), b.message);
    }
  }
  try {
    service->range(d("2026-02-01"), d("2026-01-31"), "DE", std::nullopt);
    ADD_FAILURE() << "end before start";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.message(), "'end' must not be earlier than 'start'.");
  }
}

TEST_F(HolidayServiceTest, SyncTakesEachYearOnceAndReplacesTheCache) {
  serve_years("DE", 2026, 2027);
  // The years are sorted and duplicates removed before fetching, so 2026 comes first and is
  // requested once.
  auto r = service->sync("DE", std::nullopt, std::vector<int>{2027, 2026, 2026});
  ASSERT_EQ(r.fetched.size(), 2u);
  EXPECT_EQ(r.fetched[0].year, 2026);
  EXPECT_EQ(r.fetched[1].year, 2027);
  EXPECT_EQ(fetches("DE", 2026), 1u);

  // The new reply has one different day. After the sync the old days of 2026 must be gone, which
  // shows that a year's rows are replaced rather than merged.
  fake.on("GET", "/api/v3/PublicHolidays/2026/DE",
          FakeReply::json(R"([{"date":"2026-10-03","localName":"Tag der Deutschen Einheit","name":"German Unity Day","global":true}])"));
  service->sync("DE", std::nullopt, std::vector<int>{2026});
  auto read = service->range(d("2026-01-01"), d("2026-12-31"), "DE", std::nullopt);
  EXPECT_EQ(dates(read), std::vector<std::string>{"2026-10-03"});

  // Expects a sync to be refused as a bad request with exactly this message.
  auto refuse = [&](std::optional<std::string> country, std::vector<int> years, const std::string& message) {
    try {
      service->sync(country, std::nullopt, years);
      ADD_FAILURE() << message;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest);
      EXPECT_EQ(e.message(), message);
    }
  };
  // The stored scope is still empty in this test, so the missing parameter has no fallback.
  refuse(std::nullopt, {2026}, "No holiday country configured.");
  // Six different years exceed the limit. Unlike a range read, which fetches five and reports the
  // rest, sync refuses the whole request.
  refuse("DE", {2020, 2021, 2022, 2023, 2024, 2025}, "At most 5 years per sync request.");
}

TEST_F(HolidayServiceTest, AMarkerOlderThanHalfAYearMarksTheAnswerStale) {
  serve_years("DE", 2026, 2026);
  EXPECT_FALSE(service->range(d("2026-01-01"), d("2026-12-31"), "DE", std::nullopt).stale);
  {
    // Ages the marker directly in the table, since a sync would write a current time. The block
    // ends the write session before the service reads again.
    db::Session s(tdb.pool(), db::Access::Write);
    s.exec("UPDATE holiday_fetches SET fetched_at = '2020-01-01 00:00:00.000000'");
    s.commit();
  }
  EXPECT_TRUE(service->range(d("2026-01-01"), d("2026-12-31"), "DE", std::nullopt).stale);
}

TEST_F(HolidayServiceTest, TheCountryListIsCachedForADayAndOutlivesAnOutage) {
  fake.on("GET", "/api/v3/AvailableCountries",
          FakeReply::json(R"([{"countryCode":"de","name":" Germany "},{"countryCode":"AT","name":"Austria"},
                              {"countryCode":"","name":"Nowhere"},{"countryCode":"XK","name":""},"junk"])"));
  auto first = service->countries();
  EXPECT_EQ(first.source, "network");
  ASSERT_EQ(first.countries.size(), 3u);
  EXPECT_EQ(first.countries[0].name, "Austria");
  EXPECT_EQ(first.countries[1].code, "DE");
  EXPECT_EQ(first.countries[1].name, "Germany");
  EXPECT_EQ(first.countries[2].code, "XK");  // sorted by its code when it has no name

  EXPECT_EQ(service->countries().source, "cache");
  EXPECT_EQ(fake.count("/api/v3/AvailableCountries"), 1u);

  fake.on("GET", "/api/v3/AvailableCountries", FakeReply::json("{}", 500));
  clock.clock.mono += calendar::holidays::kCountryCacheSeconds + 1;
  auto stale = service->countries();
  EXPECT_EQ(stale.source, "cache");
  EXPECT_TRUE(stale.available);
  EXPECT_EQ(stale.countries.size(), 3u);
  EXPECT_EQ(fake.count("/api/v3/AvailableCountries"), 2u);
}

TEST_F(HolidayServiceTest, WithoutAnyCountryListTheAnswerSaysSo) {
  // The database is new for this test, so there is no earlier list to fall back on and the failure
  // becomes visible as source "none" with a message.
  fake.on("GET", "/api/v3/AvailableCountries", FakeReply::json("[]", 404));
  auto none = service->countries();
  EXPECT_FALSE(none.available);
  EXPECT_EQ(none.source, "none");
  EXPECT_EQ(none.error, "Country list unavailable \xE2\x80\x94 check your connection");
}

TEST_F(HolidayServiceTest, SubdivisionsAreTheRegionsTheHolidaysName) {
  // The list is collected from the regions the holidays mention. Four mentions give three codes,
  // because " de-by" and "DE-BY" are the same once trimmed and raised, and the result is sorted by
  // code.
  fake.on("GET", "/api/v3/PublicHolidays/2026/DE",
          FakeReply::json(R"([{"date":"2026-01-06","localName":"a","name":"a","counties":[" de-by","DE-BW"]},
                              {"date":"2026-08-15","localName":"b","name":"b","counties":["DE-BY","DE-SL"]}])"));
  auto s = service->subdivisions("de", 2026);
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.country, "DE");
  ASSERT_EQ(s.subdivisions.size(), 3u);
  EXPECT_EQ(s.subdivisions[0].code, "DE-BW");
  EXPECT_EQ(s.subdivisions[1].code, "DE-BY");
  // The feed gives only codes for regions, so the code serves as the name too.
  EXPECT_EQ(s.subdivisions[1].name, "DE-BY");
  // A blank country is an error here, whereas a range read would fall back to the settings.
  try {
    service->subdivisions("  ", 2026);
    ADD_FAILURE() << "an empty country was accepted";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.message(), "A country code is required.");
  }
}

}  // namespace
