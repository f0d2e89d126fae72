/*
 * Builds three routers: the update check with the opening of the channel's page, the release notes
 * with their seen marker, and the welcome wizard's marker. The handlers pass the work to appsvc
 * and copy the result into a small Out struct, whose shape() fixes the JSON keys and the schema
 * name. The two update routes are local_only and their handlers receive no session; the check
 * opens a short read session itself. The other handlers work in the session the route gives them.
 */
#include "api/routers/updates_router.h"

#include "api/frame_routes.h"
#include "api/origins.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "appsvc/onboarding.h"
#include "appsvc/release_notes.h"
#include "appsvc/updates.h"
#include "core/text.h"
#include "db/session.h"
#include "settings/store.h"

namespace api {

namespace {

using shape::Shape;
using typed::NoBody;

// Both lists feed the one_of limits in UpdateCheckOut's shape. out_of copies the checker's strings
// without mapping them, so a state or distribution added in appsvc has to be added here as well.
const std::vector<std::string> kStates = {"update_available", "up_to_date", "skipped", "unavailable", "disabled"};
const std::vector<std::string> kDistributions = {"msix", "snap", "mac", "dev", "unknown"};

// The three plain strings are filled for each result, while the optional ones can be absent, for
// instance when no newest version is known.
struct UpdateCheckOut {
  std::string state;
  std::string distribution;
  std::string installed;
  std::optional<std::string> latest;
  std::optional<std::string> source;
  std::optional<std::string> update_url;
  std::optional<std::string> checked_at;
  std::optional<std::string> reason;
  static const Shape<UpdateCheckOut>& shape() {
    static const auto s = Shape<UpdateCheckOut>("UpdateCheckOut")
                              .field("state", &UpdateCheckOut::state, {.one_of = kStates})
                              .field("distribution", &UpdateCheckOut::distribution, {.one_of = kDistributions})
                              .field("installed", &UpdateCheckOut::installed)
                              .field("latest", &UpdateCheckOut::latest)
                              .field("source", &UpdateCheckOut::source)
                              .field("update_url", &UpdateCheckOut::update_url)
                              .field("checked_at", &UpdateCheckOut::checked_at)
                              .field("reason", &UpdateCheckOut::reason);
    return s;
  }
};

// opened tells whether the page was really opened; url is filled in either case, so a client can
// still offer the link when it was not.
struct UpdateOpenOut {
  bool opened = false;
  std::string url;
  static const Shape<UpdateOpenOut>& shape() {
    static const auto s =
        Shape<UpdateOpenOut>("UpdateOpenOut").field("opened", &UpdateOpenOut::opened).field("url", &UpdateOpenOut::url);
    return s;
  }
};

struct WhatsNewOut {
  std::string version;
  std::optional<std::string> seen_version;
  std::optional<std::string> notes_markdown;
  std::optional<std::string> summary;
  std::optional<std::string> date;
  bool show = false;
  std::string changelog_url;
  static const Shape<WhatsNewOut>& shape() {
    static const auto s = Shape<WhatsNewOut>("WhatsNewOut")
                              .field("version", &WhatsNewOut::version)
                              .field("seen_version", &WhatsNewOut::seen_version)
                              .field("notes_markdown", &WhatsNewOut::notes_markdown)
                              .field("summary", &WhatsNewOut::summary)
                              .field("date", &WhatsNewOut::date)
                              .field("show", &WhatsNewOut::show)
                              .field("changelog_url", &WhatsNewOut::changelog_url);
    return s;
  }
};

struct SeenOut {
  std::string seen_version;
  static const Shape<SeenOut>& shape() {
    // The schema name differs from the struct's name. Clients see "WhatsNewAckOut", so renaming
    // the struct does not touch the API description.
    static const auto s = Shape<SeenOut>("WhatsNewAckOut").field("seen_version", &SeenOut::seen_version);
    return s;
  }
};

struct OnboardingOut {
  bool pending = false;
  static const Shape<OnboardingOut>& shape() {
    static const auto s = Shape<OnboardingOut>("OnboardingOut").field("pending", &OnboardingOut::pending);
    return s;
  }
};

// The check's query: force skips the cached answer.
struct UpdateCheckQuery {
  std::optional<bool> force;
  static const Shape<UpdateCheckQuery>& shape() {
    static const auto s = Shape<UpdateCheckQuery>("UpdateCheckQuery").field("force", &UpdateCheckQuery::force);
    return s;
  }
};

// Fills UpdateCheckOut by position, so this order must follow the order of its members. Several
// neighbours are optional strings, and the compiler would accept two of them swapped.
UpdateCheckOut out_of(const appsvc::UpdateCheckResult& r) {
  return {r.state, r.distribution, r.installed, r.latest, r.source, r.update_url, r.checked_at, r.reason};
}

constexpr const char* kNoChannel = "This build is not installed from a store, so there is no page to open.";
constexpr const char* kThrottled = "The store page was opened a moment ago.";

}  // namespace

// The shared pointers are copied out of deps and captured by value, so the handlers keep the pool
// and the checker alive and do not depend on deps after this function returns.
Router updates_router(const AppServicesDeps& deps) {
  Router r("updates");
  auto pool = deps.pool;
  auto updates = deps.updates;

  typed::get<NoBody, UpdateCheckOut, UpdateCheckQuery>(
      r, pool, "/api/updates/check",
      [pool, updates](const UpdateCheckQuery& q, const Request&) {
        // The switch is read and the snapshot closed before the check may wait on the network.
        bool enabled = db::run(*pool, {.session = db::SessionKind::Read}, [](db::Session& s) {
          // Only the stored text "0" turns the check off; any other value leaves it on.
          return settings::get(s, "update_check_enabled") != "0";
        });
        // A missing force counts as false. The switch is passed to check() rather than answered
        // here, so the result has the same form whether the check is on or off.
        return out_of(updates->check(q.force.value_or(false), enabled));
      },
      {.summary = "Whether the installation's channel publishes a newer version", .local_only = true});

  typed::post<NoBody, UpdateOpenOut>(
      r, pool, "/api/updates/open",
      [updates](const Request&) {
        appsvc::OpenResult o = updates->open();
        // Two outcomes become errors with a code the client can branch on. NotOpened is no error:
        // it shares the path of Opened and yields opened = false together with the url.
        switch (o.outcome) {
          case appsvc::OpenOutcome::NoChannel:
            throw core::Error(core::ErrorKind::Conflict, kNoChannel, "no_channel");
          case appsvc::OpenOutcome::Throttled:
            throw core::Error(core::ErrorKind::TooManyRequests, kThrottled, "throttled");
          case appsvc::OpenOutcome::Opened:
          case appsvc::OpenOutcome::NotOpened:
            break;
        }
        return UpdateOpenOut{o.outcome == appsvc::OpenOutcome::Opened, o.url};
      },
      {.summary = "Open the page of the channel this build came from", .local_only = true});
  return r;
}

Router whats_new_router(const AppServicesDeps& deps) {
  Router r("whats-new");
  auto static_dir = deps.static_dir;
  // Read once while the routes are built, so deps.updates must already be set here. The handler
  // captures the copied text and does not need the checker.
  std::string changelog = deps.updates->channels().changelog_url;
  typed::get<NoBody, WhatsNewOut>(
      r, deps.pool, "/api/whats-new",
      [static_dir, changelog](db::Session& s, const Request&) {
        appsvc::WhatsNew w = appsvc::whats_new(s, static_dir, kAppVersion);
        WhatsNewOut out;
        out.version = w.version;
        out.seen_version = w.seen_version;
        // Without notes for the version, notes_markdown, summary and date stay absent; the
        // version, the show flag and the changelog address are still sent.
        if (w.notes) {
          out.notes_markdown = w.notes->markdown;
          out.summary = w.notes->summary;
          out.date = w.notes->date;
        }
        out.show = w.show;
        out.changelog_url = changelog;
        return out;
      },
      {.summary = "Release notes of the running version"});
  typed::post<NoBody, SeenOut>(
      r, deps.pool, "/api/whats-new/ack",
      [](db::Session& s, const Request&) {
        // Uses the same kAppVersion that the GET route passes to whats_new. The request has no
        // body, so a client cannot mark some other version as seen.
        appsvc::acknowledge_notes(s, kAppVersion);
        return SeenOut{kAppVersion};
      },
      {.summary = "Mark the running version's notes as seen"});
  return r;
}

Router onboarding_router(const AppServicesDeps& deps) {
  Router r("onboarding");
  typed::get<NoBody, OnboardingOut>(
      r, deps.pool, "/api/onboarding",
      [](db::Session& s, const Request&) { return OnboardingOut{appsvc::onboarding_pending(s)}; },
      {.summary = "Whether the welcome wizard should open"});
  typed::post<NoBody, OnboardingOut>(
      r, deps.pool, "/api/onboarding/complete",
      [](db::Session& s, const Request&) {
        appsvc::complete_onboarding(s);
        // The answer is fixed rather than read back through onboarding_pending: once
        // complete_onboarding has returned, the wizard counts as closed.
        return OnboardingOut{false};
      },
      {.summary = "Close the welcome wizard for good"});
  return r;
}

}  // namespace api
