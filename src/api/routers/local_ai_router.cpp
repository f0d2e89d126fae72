/*
 * Puts the on-device summary service on HTTP: its state, the language and model choices, and the
 * download and removal of models. Each handler passes its session to the shared LocalAi service,
 * which does the work and returns its status. out_of turns that status into StatusOut, so all the
 * routes answer with the same full state and a client can replace its view after any of them. The
 * small structs here are the wire forms of the parts of that status.
 */
#include "api/routers/local_ai_router.h"

#include "api/typed_routes.h"
#include "db/session.h"
#include "localai/service.h"
#include "shape/shape.h"

namespace api {

namespace {

using shape::Shape;
using typed::NoBody;

// The values the status shape allows for state. A state newly added to the service has to be added
// here too, so that the declared shape stays in step with it.
const std::vector<std::string> kStates = {"downloading", "installed",   "verify_failed",
                                          "error",       "unavailable", "not_installed"};

struct LanguageOut {
  std::string code;
  std::string label;
  static const Shape<LanguageOut>& shape() {
    static const auto s =
        Shape<LanguageOut>("LocalAiLanguage").field("code", &LanguageOut::code).field("label", &LanguageOut::label);
    return s;
  }
};

// out_of fills this struct by position, so the order of the members counts: id and label are both
// strings, and swapping them would still compile but exchange their values.
struct RecommendedOut {
  std::string id;
  std::string label;
  std::int64_t size_bytes = 0;
  std::string license;
  static const Shape<RecommendedOut>& shape() {
    static const auto s = Shape<RecommendedOut>("LocalAiRecommended")
                              .field("id", &RecommendedOut::id)
                              .field("label", &RecommendedOut::label)
                              .field("size_bytes", &RecommendedOut::size_bytes)
                              .field("license", &RecommendedOut::license);
    return s;
  }
};

// Also filled by position, with installed_at last where RecommendedOut has its license.
struct InstalledOut {
  std::string id;
  std::string label;
  std::int64_t size_bytes = 0;
  std::string installed_at;
  static const Shape<InstalledOut>& shape() {
    static const auto s = Shape<InstalledOut>("LocalAiInstalled")
                              .field("id", &InstalledOut::id)
                              .field("label", &InstalledOut::label)
                              .field("size_bytes", &InstalledOut::size_bytes)
                              .field("installed_at", &InstalledOut::installed_at);
    return s;
  }
};

// Both counts have the same type and are set by position, done before total; reversing them would
// compile and turn the progress upside down.
struct ProgressOut {
  std::int64_t bytes_done = 0;
  std::int64_t bytes_total = 0;
  static const Shape<ProgressOut>& shape() {
    static const auto s = Shape<ProgressOut>("LocalAiProgress")
                              .field("bytes_done", &ProgressOut::bytes_done)
                              .field("bytes_total", &ProgressOut::bytes_total);
    return s;
  }
};

struct ErrorOut {
  std::string code;
  std::string message;
  static const Shape<ErrorOut>& shape() {
    static const auto s = Shape<ErrorOut>("LocalAiError").field("code", &ErrorOut::code).field("message", &ErrorOut::message);
    return s;
  }
};

// The four nested optionals are independent of each other and of state: each is set when the
// service supplies that part. A client should therefore test for a part itself and not infer it
// from the state word.
struct StatusOut {
  std::string state;
  bool runtime_available = false;
  std::vector<LanguageOut> languages_available;
  std::vector<std::string> languages;
  std::optional<RecommendedOut> recommended;
  std::optional<InstalledOut> installed;
  std::optional<ProgressOut> progress;
  std::optional<ErrorOut> error;
  std::optional<std::string> choice;
  static const Shape<StatusOut>& shape() {
    static const auto s = Shape<StatusOut>("LocalAiStatus")
                              .field("state", &StatusOut::state, {.one_of = kStates})
                              .field("runtime_available", &StatusOut::runtime_available)
                              .field("languages_available", &StatusOut::languages_available)
                              .field("languages", &StatusOut::languages)
                              .field("recommended", &StatusOut::recommended)
                              .field("installed", &StatusOut::installed)
                              .field("progress", &StatusOut::progress)
                              .field("error", &StatusOut::error)
                              .field("choice", &StatusOut::choice);
    return s;
  }
};

// The shape asks for a list of strings and sets no further rule, so an empty list or an unknown
// language gets as far as set_languages, and judging it is up to the service.
struct LanguagesIn {
  std::vector<std::string> languages;
  static const Shape<LanguagesIn>& shape() {
    static const auto s = Shape<LanguagesIn>("LocalAiLanguagesUpdate").field("languages", &LanguagesIn::languages);
    return s;
  }
};

// No list of permitted words is declared here, unlike for state, so an unknown choice is likewise
// left to the service.
struct ChoiceIn {
  std::string choice;
  static const Shape<ChoiceIn>& shape() {
    static const auto s = Shape<ChoiceIn>("LocalAiChoiceUpdate").field("choice", &ChoiceIn::choice);
    return s;
  }
};

// Copies the service's status into the wire form. It takes no lock and asks the service nothing,
// so the answer reflects the one Status object it was given.
StatusOut out_of(const localai::Status& st) {
  StatusOut o;
  o.state = st.state;
  o.runtime_available = st.runtime_available;
  // Code and label are turned into strings explicitly, so the answer owns its text and does not
  // lean on the service's language table.
  for (const auto& l : st.languages_available) o.languages_available.push_back({std::string(l.code), std::string(l.label)});
  o.languages = st.languages;
  // Each optional part is tested before it is read, and a part that is absent stays absent in the
  // answer instead of turning into empty text and zeros.
  if (st.recommended)
    o.recommended = RecommendedOut{st.recommended->id, st.recommended->label, st.recommended->size_bytes,
                                   st.recommended->license};
  if (st.installed)
    o.installed =
        InstalledOut{st.installed->id, st.installed->label, st.installed->size_bytes, st.installed->installed_at};
  if (st.progress) o.progress = ProgressOut{st.progress->bytes_done, st.progress->bytes_total};
  if (st.error) o.error = ErrorOut{st.error->code, st.error->message};
  // Copied as an optional, so a choice not yet made remains distinct from an empty one.
  o.choice = st.choice;
  return o;
}

}  // namespace

// The handlers capture the shared pointer by value, which keeps the service alive as long as a
// route can still be called. It is dereferenced without a test, so the caller must pass a real
// service.
Router local_ai_router(std::shared_ptr<db::Pool> pool, std::shared_ptr<localai::LocalAi> service) {
  Router r("local-ai");
  typed::get<NoBody, StatusOut>(
      r, pool, "/api/local-ai",
      [service](db::Session& s, const Request&) { return out_of(service->status(s)); },
      {.summary = "State of the on-device summaries: languages, recommended and installed model, download"});
  typed::put<LanguagesIn, StatusOut>(
      r, pool, "/api/local-ai/languages",
      [service](db::Session& s, const LanguagesIn& in, const Request&) {
        return out_of(service->set_languages(s, in.languages));
      },
      {.summary = "Choose the languages the notes are written in"});
  typed::put<ChoiceIn, StatusOut>(
      r, pool, "/api/local-ai/choice",
      [service](db::Session& s, const ChoiceIn& in, const Request&) { return out_of(service->set_choice(s, in.choice)); },
      {.summary = "Use the local model, or the deterministic summary only"});
  // Status 202 means the download was accepted, not that it is finished. A client follows it by
  // reading GET /api/local-ai, where progress gives the bytes done and the total.
  typed::post<NoBody, StatusOut>(
      r, pool, "/api/local-ai/download",
      [service](db::Session& s, const Request&) { return out_of(service->start_download(s)); },
      {.summary = "Download the recommended model", .status = 202});
  typed::post<NoBody, StatusOut>(
      r, pool, "/api/local-ai/download/cancel",
      [service](db::Session& s, const Request&) { return out_of(service->cancel_download(s)); },
      {.summary = "Cancel the model download (partial files stay for a resume)"});
  // Answers with the full status like the other routes, not with an empty body, so the client sees
  // the state after the removal at once.
  typed::del<NoBody, StatusOut>(
      r, pool, "/api/local-ai/model",
      [service](db::Session& s, const Request&) { return out_of(service->delete_model(s)); },
      {.summary = "Remove every downloaded model, partial downloads included"});
  return r;
}

}  // namespace api
