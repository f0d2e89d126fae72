// The update check against scripted channels, the version order and the open throttle.
#include <gtest/gtest.h>

#include "appsvc/updates.h"
#include "appsvc/versions.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/test_clock.h"

namespace {

using appsvc::OpenOutcome;
using qvtest::FakeHttpServer;
using qvtest::FakeReply;

TEST(VersionOrderTest, ComparesAsTheChannelsPublish) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // The rows fix these rules: missing parts count as zero, a leading v or V and outer blanks are
  // ignored, parts compare as numbers so 3.10 is above 3.9, and a suffixed version sorts below the
  // same version without one. Suffixes are compared with each other, so beta is above alpha.
  const Case cases[] = {
      {"3.2.0-rc1", "3.2.0", -1}, {"v3.3.3", "3.3.3.0", 0}, {"3.3", "3.3.0.0", 0},     {"V3.3.3", "3.3.3", 0},
      {"3.10.0", "3.9.9", 1},     {"3.3.3.1", "3.3.3", 1},  {"3.2.0-rc1", "3.2.0-rc2", -1}, {"4", "3.99.99.99", 1},
      {" 3.3.3 ", "3.3.3", 0},    {"3.3.3-beta.1", "3.3.3-alpha", 1},
  };
  for (const auto& c : cases) {
    auto a = appsvc::parse_version(c.a);
    auto b = appsvc::parse_version(c.b);
    // Both must have parsed before they are dereferenced below.
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(appsvc::compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, and equal versions must stay 0 both ways.
    EXPECT_EQ(appsvc::compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Covers empty parts, more than four parts, an empty suffix, an underscore in the suffix,
  // foreign or doubled prefixes and inner blanks. Only outer blanks are tolerated.
  for (const char* bad : {"", "v", "3.", "3..1", "1.2.3.4.5", "3.3-", "3.3-rc_1", "x3.3", "3.3 beta", "vv3"})
    EXPECT_FALSE(appsvc::parse_version(bad)) << bad;
}

TEST(ChannelParserTest, StoreCatalogueTakesTheHighestPackageVersion) {
  // Wraps package entries in the nesting of the catalogue. The wrapper also adds a SKU without
  // packages and a product without availabilities, so each call checks that such gaps are skipped.
  auto store = [](std::string packages) {
    return R"({"Products":[{"DisplaySkuAvailabilities":[{"Sku":{"Properties":{"Packages":[)" + packages +
           R"(]}}},{"Sku":{"Properties":{}}}]},{"LocalizedProperties":[]}]})";
  };
  // The highest version wins whatever its position or architecture, and an entry whose name is a
  // number is passed over without spoiling the rest.
  EXPECT_EQ(appsvc::parse_store_catalogue(store(
                R"({"PackageFullName":"Quorvin.App_3.3.2.0_x64__8wekyb"},{"PackageFullName":"Quorvin.App_3.4.0.0_arm64__8wekyb"},{"PackageFullName":7})")),
            "3.4.0.0");
  // A package version of only two parts is not accepted here, although parse_version() takes one.
  EXPECT_EQ(appsvc::parse_store_catalogue(store(R"({"PackageFullName":"Quorvin.App_3.3_x64__8wekyb"})")), std::nullopt);
  EXPECT_EQ(appsvc::parse_store_catalogue(R"({"Products":{}})"), std::nullopt);
  EXPECT_EQ(appsvc::parse_store_catalogue("<html>"), std::nullopt);
  // The text is valid JSON, but nested 100000 levels deep. It must end in an empty result and not
  // exhaust the stack.
  EXPECT_EQ(appsvc::parse_store_catalogue("{\"Products\": " + std::string(100000, '[') + std::string(100000, ']') +
                                          ", \"x\": 1}"),
            std::nullopt);
  EXPECT_EQ(appsvc::parse_store_catalogue(R"([1,2])"), std::nullopt);
}

// The latest/stable entry decides even when other channels carry higher numbers. What counts as
// having one matters: a text version that cannot be read ends the search with nothing, whereas a
// version of 12, being no text, is treated as absent and lets the highest of the others win.
TEST(ChannelParserTest, SnapLatestStableDecidesAtOnce) {
  EXPECT_EQ(appsvc::parse_snap_info(R"({"channel-map":[
      {"channel":{"track":"latest","risk":"edge"},"version":"3.5.0-dev"},
      {"channel":{"track":"latest","risk":"stable"},"version":"3.4.0"},
      {"channel":{"track":"3","risk":"stable"},"version":"3.9.0"}]})"),
            "3.4.0");
  // An unreadable stable version means nothing, without falling back to other channels.
  EXPECT_EQ(appsvc::parse_snap_info(R"({"channel-map":[
      {"channel":{"track":"latest","risk":"stable"},"version":"stable-build"},
      {"channel":{"track":"latest","risk":"edge"},"version":"3.9.0"}]})"),
            std::nullopt);
  // Without a latest/stable entry the highest readable version wins; non-text versions are skipped.
  EXPECT_EQ(appsvc::parse_snap_info(R"({"channel-map":[
      {"channel":{"track":"latest","risk":"stable"},"version":12},
      {"channel":{"track":"latest","risk":"beta"},"version":"3.4.1-rc1"},
      {"channel":{"track":"latest","risk":"candidate"},"version":"3.4.0"},
      {"channel":"odd","version":"junk"}]})"),
            "3.4.1-rc1");
  EXPECT_EQ(appsvc::parse_snap_info(R"({"name":"quorvin"})"), std::nullopt);
  EXPECT_EQ(appsvc::parse_snap_info("not json"), std::nullopt);
}

// Only the element marked mac counts, and its text has to be a version as a whole once outer
// blanks and the v are removed. Trailing words, an empty part or a missing closing tag give no
// result.
TEST(ChannelParserTest, HomepageMarker) {
  EXPECT_EQ(appsvc::parse_homepage(R"(<a data-dl-version="win">3.9</a><span data-dl-version="mac"> v3.4.0 </span>)"), "3.4.0");
  EXPECT_EQ(appsvc::parse_homepage(R"(<b data-dl-version="mac">3.4.0-rc2</b>)"), "3.4.0-rc2");
  EXPECT_EQ(appsvc::parse_homepage(R"(<b data-dl-version="mac">soon</b>)"), std::nullopt);
  EXPECT_EQ(appsvc::parse_homepage(R"(<b data-dl-version="mac">3.4.0 beta</b>)"), std::nullopt);
  EXPECT_EQ(appsvc::parse_homepage(R"(<b data-dl-version="mac">3.4..0</b>)"), std::nullopt);
  EXPECT_EQ(appsvc::parse_homepage(R"(<b data-dl-version="mac">3.4.0)"), std::nullopt);
  EXPECT_EQ(appsvc::parse_homepage("<html></html>"), std::nullopt);
}

// A recognised first value wins over the other two. Otherwise a false flag gives dev even if the
// third value matches, and a true flag lets the third value decide between snap and unknown.
TEST(DistributionTest, DetectionOrder) {
  EXPECT_EQ(appsvc::detect_distribution({"snap", false, ""}), "snap");
  EXPECT_EQ(appsvc::detect_distribution({"mac", true, "quorvin"}), "mac");
  EXPECT_EQ(appsvc::detect_distribution({"other", false, "quorvin"}), "dev");
  EXPECT_EQ(appsvc::detect_distribution({"", true, "quorvin"}), "snap");
  EXPECT_EQ(appsvc::detect_distribution({"", true, "other"}), "unknown");
}

class UpdateCheckerTest : public ::testing::Test {
 protected:
  // Builds a new checker with an empty cache, so calling it again within a test forces a new
  // fetch. The checker's callback uses this fixture and must not outlive it.
  std::unique_ptr<appsvc::UpdateChecker> checker(const std::string& distribution, std::string installed = "3.3.3") {
    appsvc::ChannelSettings channels;
    channels.store_catalogue_url = "https://store.invalid";
    channels.store_product_id = "9TEST";
    channels.snap_api_url = "https://snap.invalid";
    channels.snap_page_url = "https://snap.invalid/quorvin";
    channels.homepage_url = "https://home.invalid/";
    // Sends every channel request to the fake server. The configured addresses stay in use for the
    // links that results report, which is why the tests expect those and not the fake's address.
    channels.override_url = fake.url();
    return std::make_unique<appsvc::UpdateChecker>(net::make_curl_client(), channels,
                                                   appsvc::DistributionEnv{distribution, false, ""}, installed,
                                                   [this](const std::string& url) {
                                                     // Records the address before answering, so attempts
                                                     // that are turned down are counted too.
                                                     opened.push_back(url);
                                                     return opener_accepts;
                                                   });
  }
  // Scripts the snap route; a later call replaces the earlier reply. A status such as 500 can be
  // combined with a readable version, to show that the status alone makes the answer unusable.
  void snap_answers(const std::string& version, int status = 200) {
    fake.on("GET", "/v2/snaps/info/quorvin",
            FakeReply::json(R"({"channel-map":[{"channel":{"track":"latest","risk":"stable"},"version":")" + version + R"("}]})",
                            status));
  }

  qvtest::ScopedTestClock clock;
  FakeHttpServer fake;
  std::vector<std::string> opened;
  // Read at each opening, so a test can change it after the checker has been built.
  bool opener_accepts = true;
};

TEST_F(UpdateCheckerTest, ComparesThePublishedVersionAndSendsNothingButTheChannelHeader) {
  snap_answers("3.4.0");
  auto c = checker("snap");
  // The first argument forces a fetch past the cache, the second says whether checks are switched
  // on.
  auto r = c->check(false, true);
  EXPECT_EQ(r.state, "update_available");
  EXPECT_EQ(r.distribution, "snap");
  EXPECT_EQ(r.installed, "3.3.3");
  EXPECT_EQ(r.latest, "3.4.0");
  EXPECT_EQ(r.source, "snap_store");
  EXPECT_EQ(r.update_url, "https://snap.invalid/quorvin");
  ASSERT_TRUE(r.checked_at);
  // Twenty characters ending in Z is a UTC time to the second, as in 2025-04-15T12:00:00Z.
  EXPECT_EQ(r.checked_at->size(), 20u);
  EXPECT_EQ(r.checked_at->back(), 'Z');
  EXPECT_EQ(r.reason, std::nullopt);
  auto req = fake.requests().at(0);
  EXPECT_EQ(req.header("snap-device-series"), "16");
  EXPECT_EQ(req.query_value("fields"), "version");
  EXPECT_EQ(req.body, "");
  // An allow list, so a header added anywhere in the client, a user agent for example, fails the
  // test.
  for (const auto& [name, value] : req.headers)
    EXPECT_TRUE(name == "host" || name == "accept" || name == "snap-device-series") << name << ": " << value;

  snap_answers("3.3.3");
  EXPECT_EQ(checker("snap")->check(false, true).state, "up_to_date");
  // A published version older than the installed one is no update, so it reads the same as an
  // equal one.
  snap_answers("3.2.9");
  EXPECT_EQ(checker("snap", "3.3.3")->check(false, true).state, "up_to_date");
}

TEST_F(UpdateCheckerTest, UnreachableOrUnreadableSourcesAreUnavailable) {
  // The body holds a good version, but status 500 counts as a network failure. Source and check
  // time are still filled in.
  snap_answers("3.4.0", 500);
  auto r = checker("snap")->check(false, true);
  EXPECT_EQ(r.state, "unavailable");
  EXPECT_EQ(r.reason, "network");
  EXPECT_EQ(r.latest, std::nullopt);
  EXPECT_EQ(r.source, "snap_store");
  EXPECT_TRUE(r.checked_at);

  // Here the reply arrives, but its version cannot be read, so the reason changes to parse.
  snap_answers("nightly");
  r = checker("snap")->check(false, true);
  EXPECT_EQ(r.state, "unavailable");
  EXPECT_EQ(r.reason, "parse");
  EXPECT_EQ(r.latest, std::nullopt);

  // The installed version has to be readable as well; without it there is nothing to compare the
  // published one with.
  snap_answers("3.4.0");
  r = checker("snap", "unversioned build")->check(false, true);
  EXPECT_EQ(r.reason, "parse");

  fake.on("GET", "/", FakeReply::text(R"(<p data-dl-version="mac">v3.5.1</p>)", "text/html"));
  r = checker("mac")->check(false, true);
  EXPECT_EQ(r.state, "update_available");
  EXPECT_EQ(r.latest, "3.5.1");
  EXPECT_FALSE(fake.requests().back().query_value("nc").empty());
}

TEST_F(UpdateCheckerTest, CachedAnswersLastSixHoursAndFailuresFifteenMinutes) {
  snap_answers("3.4.0");
  auto c = checker("snap");
  c->check(false, true);
  // Ten seconds short of expiry on the monotonic clock, so the request count must stay at 1.
  clock.clock.mono += appsvc::kFreshSeconds - 10;
  EXPECT_EQ(c->check(false, true).latest, "3.4.0");
  EXPECT_EQ(fake.count("/v2/snaps/info/quorvin"), 1u);
  // The cache still holds 3.4.0 at this point; only the forced check can see the new reply.
  snap_answers("3.5.0");
  EXPECT_EQ(c->check(true, false).latest, "3.5.0");  // force fetches even when switched off
  EXPECT_EQ(fake.count("/v2/snaps/info/quorvin"), 2u);
  // Freshness now runs from the forced fetch, not from the first one.
  clock.clock.mono += appsvc::kFreshSeconds + 1;
  c->check(false, true);
  EXPECT_EQ(fake.count("/v2/snaps/info/quorvin"), 3u);

  // A forced failure replaces the good cached answer, and the shorter failure lifetime applies
  // from here.
  snap_answers("3.5.0", 502);
  c->check(true, true);
  clock.clock.mono += appsvc::kUnavailableFreshSeconds - 10;
  EXPECT_EQ(c->check(false, true).state, "unavailable");
  EXPECT_EQ(fake.count("/v2/snaps/info/quorvin"), 4u);
  // Now ten seconds past the failure lifetime, so the next ordinary check fetches again and
  // recovers.
  clock.clock.mono += 20;
  snap_answers("3.5.0");
  EXPECT_EQ(c->check(false, true).state, "update_available");
  EXPECT_EQ(fake.count("/v2/snaps/info/quorvin"), 5u);
}

TEST_F(UpdateCheckerTest, SwitchedOffOrChannelLessChecksTouchNoNetwork) {
  snap_answers("3.4.0");
  auto off = checker("snap")->check(false, false);
  EXPECT_EQ(off.state, "disabled");
  EXPECT_EQ(off.reason, "opted_out");
  EXPECT_EQ(off.checked_at, std::nullopt);
  // Even a forced check has nothing to ask when the distribution has no channel.
  auto dev = checker("dev")->check(true, true);
  EXPECT_EQ(dev.state, "skipped");
  EXPECT_EQ(dev.reason, "no_channel");
  EXPECT_EQ(dev.source, std::nullopt);
  EXPECT_EQ(dev.update_url, std::nullopt);
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(UpdateCheckerTest, OpeningIsThrottledAndNeedsAChannel) {
  auto c = checker("snap");
  auto first = c->open();
  EXPECT_EQ(first.outcome, OpenOutcome::Opened);
  EXPECT_EQ(first.url, "https://snap.invalid/quorvin");
  clock.clock.mono += 2.9;
  EXPECT_EQ(c->open().outcome, OpenOutcome::Throttled);
  // 3.1 seconds after the first opening. The throttled attempt at 2.9 did not restart the wait, or
  // this one would be throttled too.
  clock.clock.mono += 0.2;
  opener_accepts = false;
  auto refused = c->open();
  EXPECT_EQ(refused.outcome, OpenOutcome::NotOpened);
  EXPECT_EQ(refused.url, "https://snap.invalid/quorvin");
  // The first and the refused attempt reached the opener; the throttled one was stopped before it.
  EXPECT_EQ(opened.size(), 2u);

  EXPECT_EQ(checker("dev")->open().outcome, OpenOutcome::NoChannel);
  // The opener still refuses at this point, so only the address, built from the configured product
  // id, is checked.
  auto store = checker("msix")->open();
  EXPECT_EQ(store.url, "ms-windows-store://pdp/?productid=9TEST");
}

}  // namespace
