/*
 * Serves the settings routes: listing, writing and resetting stored settings, and asking LLM
 * providers for models, a connection test and reasoning-effort support. Writes and resets look the
 * key up with allowed_key, store through write_value, and run the working-week recompute when that
 * setting changes its mode. Provider routes that go to the network first read keys and base URLs
 * in a short transaction with provider_view, then choose the URL with resolve_base_url, and only
 * then call out. Answers that can take several forms are std::variant types, one struct for each
 * form.
 */
#include "api/routers/settings_router.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "api/routers/planning_common.h"
#include "model/settings.h"
#include "shape/shape.h"
#include "shape/shape_variant.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "calendar/workweek.h"
#include "planning/workweek_switch.h"
#include "settings/keys.h"
#include "settings/secrets.h"
#include "settings/store.h"
#include "settings/workweek_switch.h"
#include "core/text.h"
#include "llm/openai.h"
#include "llm/probes.h"
#include "llm/rules.h"
#include "llm/settings.h"
#include "llm/config.h"

namespace api {

namespace {

using planning_common::PlanOverrideClearedOut;
using shape::Shape;
using typed::NoBody;

// list_settings fills this by position, so the order of the four bools must match the list there;
// a swap would compile and report the wrong provider.
struct ProviderReadiness {
  bool ollama = false;
  bool anthropic = false;
  bool openai = false;
  bool openrouter = false;
  static const Shape<ProviderReadiness>& shape() {
    static const auto s = Shape<ProviderReadiness>("ProviderReadiness")
                              .field("ollama", &ProviderReadiness::ollama)
                              .field("anthropic", &ProviderReadiness::anthropic)
                              .field("openai", &ProviderReadiness::openai)
                              .field("openrouter", &ProviderReadiness::openrouter);
    return s;
  }
};

// The flags that follow the settings in their list.
struct SettingsReadiness {
  bool llm_ready = false;
  ProviderReadiness llm_provider_ready;
  bool jira_enabled = false;
  static const Shape<SettingsReadiness>& shape() {
    static const auto s = Shape<SettingsReadiness>("SettingsReadiness")
                              .field("llm_ready", &SettingsReadiness::llm_ready)
                              .field("llm_provider_ready", &SettingsReadiness::llm_provider_ready)
                              .field("jira_enabled", &SettingsReadiness::jira_enabled);
    return s;
  }
};

// Every stored setting by its key, in storage order (secrets masked), "<secret>_set" for every
// secret, then the readiness flags, all in one object.
struct SettingsList {
  // Pairs in a vector, not a map, keep the order in which the rows were read.
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::pair<std::string, bool>> secrets_set;  // keys without the "_set"
  SettingsReadiness readiness;
};

}  // namespace
}  // namespace api

namespace shape {

// The list is one flat object: settings keyed by name, then the readiness flags' shape.
template <>
struct Codec<api::SettingsList> {
  // Three passes write into one object, so a later pass replaces an earlier entry of the same
  // name: a stored setting called jira_enabled would give way to the flag.
  static Json encode(const api::SettingsList& l) {
    Json out = Json::object();
    for (const auto& [key, value] : l.values) out[key] = value;
    // The suffix is added only here. A stored secret with key k appears as k with its masked text
    // and as k_set with a bool.
    for (const auto& [key, set] : l.secrets_set) out[key + "_set"] = set;
    // The flags are encoded by their own shape and then lifted one level, so they sit beside the
    // settings, while llm_provider_ready stays a nested object.
    const Json flags = api::SettingsReadiness::shape().encode(l.readiness);
    for (const auto& [key, value] : flags.items()) out[key] = value;
    return out;
  }
  // The component is built once per SchemaSet; later calls find it there and return just the
  // reference.
  static Json schema(const Rules&, SchemaSet& set) {
    const std::string name = "api::SettingsList";
    if (!set.components.contains(name)) {
      // Starts from the flags' schema because their names are fixed. The setting names are left
      // open, and additionalProperties covers them: strings for the values, bools for the "_set"
      // members.
      Json s = api::SettingsReadiness::shape().schema(set);
      s["title"] = name;
      s["description"] = "Every stored setting by its key (secrets masked) and \"<secret>_set\" for every secret, "
                         "then the readiness flags.";
      s["additionalProperties"] = {
          {"anyOf", Json::array({Codec<std::string>::schema({}, set), Codec<bool>::schema({}, set)})}};
      set.components[name] = std::move(s);
    }
    return {{"$ref", "#/components/schemas/" + name}};
  }
};

}  // namespace shape

namespace api {

namespace {

struct SettingWrittenOut {
  std::string key;
  std::string value;  // what may be shown of it: a secret masked
  static const Shape<SettingWrittenOut>& shape() {
    static const auto s = Shape<SettingWrittenOut>("SettingWritten")
                              .field("key", &SettingWrittenOut::key)
                              .field("value", &SettingWrittenOut::value);
    return s;
  }
};

struct SettingResetOut {
  std::string key;
  bool deleted = false;  // false: nothing was stored
  static const Shape<SettingResetOut>& shape() {
    static const auto s = Shape<SettingResetOut>("SettingReset")
                              .field("key", &SettingResetOut::key)
                              .field("deleted", &SettingResetOut::deleted);
    return s;
  }
};

// A write or reset that switched the working week answers with the projects it recomputed.
struct WorkweekSwitchOut {
  std::string key;
  std::string value;
  std::int64_t recomputed_projects = 0;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static WorkweekSwitchOut from(const planning::WorkweekSwitch& w) {
    return {w.key, w.value, w.recomputed_projects, PlanOverrideClearedOut::list(w.plan_overrides_cleared)};
  }
  // Adds the common fields to the shape of S, which is this struct or one derived from it. That
  // works because a pointer to a base member converts to a pointer to a member of the derived
  // type.
  template <class S>
  static Shape<S>& fields(Shape<S>& s) {
    return s.field("key", &WorkweekSwitchOut::key)
        .field("value", &WorkweekSwitchOut::value)
        .field("recomputed_projects", &WorkweekSwitchOut::recomputed_projects)
        .field("plan_overrides_cleared", &WorkweekSwitchOut::plan_overrides_cleared);
  }
  static const Shape<WorkweekSwitchOut>& shape() {
    // fields() takes the shape by non-const reference, which a temporary cannot bind to, so the
    // shape is built in a named local and returned into the static.
    static const auto s = [] {
      Shape<WorkweekSwitchOut> sh("WorkweekSwitched");
      fields(sh);
      return sh;
    }();
    return s;
  }
};

// The answer to a reset that switched the week. deleted starts as true because this form is only
// given when a stored value was there to reset.
struct WorkweekResetOut : WorkweekSwitchOut {
  bool deleted = true;
  static const Shape<WorkweekResetOut>& shape() {
    static const auto s = [] {
      Shape<WorkweekResetOut> sh("WorkweekReset");
      WorkweekSwitchOut::fields(sh).field("deleted", &WorkweekResetOut::deleted);
      return sh;
    }();
    return s;
  }
};

using SettingWriteAnswer = std::variant<SettingWrittenOut, WorkweekSwitchOut>;
using SettingResetAnswer = std::variant<SettingResetOut, WorkweekResetOut>;

struct SettingUpdate {
  std::string value;
  static const Shape<SettingUpdate>& shape() {
    static const auto s = Shape<SettingUpdate>("SettingUpdate").field("value", &SettingUpdate::value);
    return s;
  }
};

// An unknown key ends the request here, before anything is read or written under it. The
// definition returned supplies the secret flag and the default that the callers go on to use.
const settings::KeyDef& allowed_key(const std::string& key) {
  const auto* def = settings::find_key(key);
  if (!def) throw core::Error(core::ErrorKind::BadRequest, "Unknown setting: " + key);
  return *def;
}

// Writes the canonical value; secrets go in sealed. Returns what an answer may show of it.
std::string write_value(db::Session& s, const settings::Deployment& deployment, const settings::KeyDef& def,
                        const std::string& canonical) {
  // The mask is made from the value just given, so the secret need not be read back after sealing.
  if (def.secret) {
    settings::secrets::write_secret(s, def.key, canonical, deployment.data_dir);
    return settings::secrets::mask(canonical);
  }
  // The canonical text is what gets stored and answered, so a client may see another spelling than
  // the one it sent.
  settings::put_raw(s, def.key, canonical);
  return canonical;
}

// Builds the answer from the stored rows, one flag for each known secret, and the readiness flags.
// It does not seed, so the caller has to write missing defaults first if they are to appear.
SettingsList list_settings(db::Session& s, const settings::Deployment& deployment) {
  SettingsList out;
  for (const auto& [key, value] : model::settings::all_in_order(s)) {
    // Keys that begin with an underscore are kept out of the answer.
    if (!key.empty() && key[0] == '_') continue;
    // The on-device summaries' preferences belong to their own routes (/api/local-ai).
    if (key.rfind("local_ai_", 0) == 0) continue;
    // For a secret the value in the row is passed over: it is read through read_secret and only
    // its mask is listed.
    if (settings::is_secret_key(key)) {
      auto secret = settings::secrets::read_secret(s, key, deployment.data_dir);
      out.values.emplace_back(key, settings::secrets::mask(secret));
    } else {
      // A row whose value is null shows as an empty string, since each listed value has to be a
      // string.
      out.values.emplace_back(key, value.value_or(""));
    }
  }
  // Walks the known secret keys and not the rows, so a secret that has no row still gets its flag.
  for (auto key : settings::kSecretKeys)
    out.secrets_set.emplace_back(std::string(key), !settings::secrets::read_secret(s, key, deployment.data_dir).empty());
  auto readiness = settings::provider_readiness(s, deployment);
  // Takes the entry under the active provider's name: with openai active, llm_ready equals the
  // openai flag whatever the other three say.
  out.readiness.llm_ready = readiness[settings::active_provider(s)];
  out.readiness.llm_provider_ready = {readiness["ollama"], readiness["anthropic"], readiness["openai"],
                                      readiness["openrouter"]};
  out.readiness.jira_enabled = settings::jira_enabled(s, deployment);
  return out;
}


// ---- advisory provider routes: model lists, the Anthropic connection test, effort support ----

struct ModelListOut {
  std::vector<std::string> models;
  // Sent as "default", which is a C++ keyword and so cannot name the member.
  std::optional<std::string> default_model;
  // The entries as hosted_models returned them, in that order and including those without a usable
  // id. Match them to models by id, not by position.
  Json details = Json::array();
  static const Shape<ModelListOut>& shape() {
    static const auto s = Shape<ModelListOut>("ModelList")
                              .field("models", &ModelListOut::models)
                              .field("default", &ModelListOut::default_model)
                              .field("details", &ModelListOut::details);
    return s;
  }
};

// The successful OpenRouter listing, which carries no details.
struct PlainModelListOut {
  std::vector<std::string> models;
  std::optional<std::string> default_model;
  static const Shape<PlainModelListOut>& shape() {
    static const auto s = Shape<PlainModelListOut>("PlainModelList")
                              .field("models", &PlainModelListOut::models)
                              .field("default", &PlainModelListOut::default_model);
    return s;
  }
};

// Given when no key is stored: an empty list with a reason, and no call to the provider.
struct NoKeyModelListOut {
  std::vector<std::string> models;
  std::optional<std::string> default_model;
  std::string error;
  static const Shape<NoKeyModelListOut>& shape() {
    static const auto s = Shape<NoKeyModelListOut>("ModelListWithoutKey")
                              .field("models", &NoKeyModelListOut::models)
                              .field("default", &NoKeyModelListOut::default_model)
                              .field("error", &NoKeyModelListOut::error);
    return s;
  }
};

// A refused URL, a failed call or an empty listing still answers with models to choose from;
// fallback tells the client that they do not come from the account.
struct FallbackModelListOut {
  std::vector<std::string> models;
  std::optional<std::string> default_model;
  std::string error;
  bool fallback = true;
  static const Shape<FallbackModelListOut>& shape() {
    static const auto s = Shape<FallbackModelListOut>("FallbackModelList")
                              .field("models", &FallbackModelListOut::models)
                              .field("default", &FallbackModelListOut::default_model)
                              .field("error", &FallbackModelListOut::error)
                              .field("fallback", &FallbackModelListOut::fallback);
    return s;
  }
};

using ModelListAnswer = std::variant<ModelListOut, PlainModelListOut, NoKeyModelListOut, FallbackModelListOut>;

struct OllamaModelsOut {
  std::string base_url;
  std::vector<std::string> models;
  static const Shape<OllamaModelsOut>& shape() {
    static const auto s = Shape<OllamaModelsOut>("OllamaModels")
                              .field("base_url", &OllamaModelsOut::base_url)
                              .field("models", &OllamaModelsOut::models);
    return s;
  }
};

// Both connection answers have ok, with opposite values, so a client can read it first to learn
// whether model or error comes with it.
struct ConnectionOkOut {
  bool ok = true;
  std::string model;
  static const Shape<ConnectionOkOut>& shape() {
    static const auto s =
        Shape<ConnectionOkOut>("ConnectionOk").field("ok", &ConnectionOkOut::ok).field("model", &ConnectionOkOut::model);
    return s;
  }
};

struct ConnectionFailedOut {
  bool ok = false;
  std::string error;
  static const Shape<ConnectionFailedOut>& shape() {
    static const auto s = Shape<ConnectionFailedOut>("ConnectionFailed")
                              .field("ok", &ConnectionFailedOut::ok)
                              .field("error", &ConnectionFailedOut::error);
    return s;
  }
};

using ConnectionAnswer = std::variant<ConnectionOkOut, ConnectionFailedOut>;

struct EffortSupportOut {
  std::string provider;
  std::string model;
  std::vector<std::string> options;
  // Unset means not known, which differs from false, a definite no.
  std::optional<bool> supported;
  std::optional<std::string> reason;
  // Says how supported was found. one_of below lists the permitted words, so a new source reported
  // by the Ollama probe needs an entry there.
  std::string source;
  static const Shape<EffortSupportOut>& shape() {
    static const auto s = Shape<EffortSupportOut>("ReasoningEffortSupport")
                              .field("provider", &EffortSupportOut::provider)
                              .field("model", &EffortSupportOut::model)
                              .field("options", &EffortSupportOut::options)
                              .field("supported", &EffortSupportOut::supported)
                              .field("reason", &EffortSupportOut::reason)
                              .field("source", &EffortSupportOut::source, {.one_of = {"static", "probe", "none"}});
    return s;
  }
};

// The Ollama listing throws this text as a BadRequest; the other provider routes put it into an
// ordinary answer.
constexpr const char* kNotAllowed = "base_url is not in the allowed list.";

std::string without_trailing_slashes(std::string_view url) {
  // Blanks go first, since one at the end would hide the slashes before it. Text made only of
  // slashes shrinks to nothing, and the empty test in the loop keeps back() from being called
  // then.
  std::string out(core::trim(url));
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// The base URL a provider route may call: the saved one (or the default when it is blank) unless
// the request names one, which must be the saved or the default URL, so a stored key never goes
// to a host the user did not configure. nullopt: refused.
std::optional<std::string> resolve_base_url(const Request& req, const std::string& saved, const std::string& fallback) {
  // A missing parameter and a blank one are treated alike.
  std::string given(core::trim(req.query_param("base_url").value_or("")));
  std::string saved_t(core::trim(saved));
  // This path trims blanks but keeps trailing slashes, unlike the one below. The result is empty
  // when the saved and the default URL are both blank.
  if (given.empty()) return saved_t.empty() ? std::string(core::trim(fallback)) : saved_t;
  std::string g = without_trailing_slashes(given);
  // Whole strings are compared once the slashes are gone, so a saved "host/v1/" accepts "host/v1"
  // and the form without the slash is returned. Another path, port or letter case does not match.
  if (g == without_trailing_slashes(saved_t) || g == without_trailing_slashes(fallback)) return g;
  return std::nullopt;
}

struct ProviderView {
  llm::LLMSettings llm;
  std::map<std::string, std::string> saved;  // raw saved base URLs
};

// Seeds the defaults and reads what the provider routes need; the transaction ends before any
// network call.
ProviderView provider_view(db::Pool& pool, const settings::Deployment& deployment) {
  return db::run(pool, {}, [&](db::Session& s) {
    settings::seed_defaults(s);
    ProviderView v;
    v.llm = llm::load_llm_settings(s, deployment.data_dir);
    // Each key that a route looks up in saved has to be in this list. operator[] on a missing one
    // yields an empty string, which resolve_base_url takes as nothing saved, and the default would
    // be used without notice.
    for (const char* key : {"llm_base_url", "anthropic_base_url", "openai_base_url", "openrouter_base_url"})
      v.saved[key] = settings::get(s, key);
    return v;
  });
}

FallbackModelListOut fallback_list(const std::vector<std::string>& models, std::string error) {
  // The first entry becomes the default; an empty list leaves it unset, because front() on an
  // empty vector is undefined.
  return {models, models.empty() ? std::nullopt : std::optional<std::string>(models.front()), std::move(error), true};
}

std::vector<std::string> ids_of(const Json& entries) {
  std::vector<std::string> out;
  // The order of the tests matters: on a const Json, operator[] with an absent key is undefined,
  // so contains has to come first. Entries that do not fit are skipped without an error:
  // [{"id":"a"},{"id":7},"b"] gives just "a".
  for (const auto& e : entries)
    if (e.is_object() && e.contains("id") && e["id"].is_string()) out.push_back(e["id"].get<std::string>());
  return out;
}

// The handlers run after this function has returned, so they capture pool and deployment by value;
// the copied shared_ptr keeps the pool alive as long as the handler.
void add_provider_routes(Router& r, std::shared_ptr<db::Pool> pool, const settings::Deployment& deployment) {
  // The probes call out to the provider: no session is held while they wait.
  typed::get<NoBody, OllamaModelsOut>(
      r, pool, "/api/settings/ollama-models",
      [pool, deployment](const Request& req) {
        ProviderView v = provider_view(*pool, deployment);
        auto base = resolve_base_url(req, v.saved["llm_base_url"], settings::default_value("llm_base_url"));
        if (!base) throw core::Error(core::ErrorKind::BadRequest, kNotAllowed);
        // Not the same as a refusal: no URL is configured at all, so there is nothing to probe.
        if (base->empty()) throw core::Error(core::ErrorKind::BadRequest, "Base URL is empty");
        return OllamaModelsOut{*base, llm::probes::ollama_model_names(*base)};
      },
      {.summary = "Models of the configured Ollama daemon", .query = {{"base_url", "string"}}});

  // The three hosted listings share their frame: key, base URL rule, client call, fall-back list.
  struct Hosted {
    // key_of serves as provider name in three places: choosing the key, calling hosted_models and
    // shaping the answer. base_key is the settings key of the URL and must be one that
    // provider_view reads.
    std::string path, summary, key_of, base_key;
    // Not owned. Each handler holds a copy of this struct and so of the pointer, hence the list
    // must live as long as the routes do.
    const std::vector<std::string>* fallback;
    std::string empty_message;
  };
  // Rows are filled by position and begin with four strings, so a mix-up among those would
  // compile.
  const std::vector<Hosted> hosted = {
      {"/api/settings/anthropic-models", "Models of the Anthropic account", "anthropic", "anthropic_base_url",
       &llm::kAnthropicFallbackModels, "Anthropic returned no models \u2014 using fallback list."},
      {"/api/settings/openai-models", "Chat models of the OpenAI account", "openai", "openai_base_url",
       &llm::kOpenAIFallbackModels, "OpenAI returned no chat models \u2014 using fallback list."},
      {"/api/settings/openrouter-models", "Models offered by OpenRouter", "openrouter", "openrouter_base_url",
       &llm::kOpenRouterFallbackModels, "OpenRouter returned no models \u2014 using fallback list."},
  };
  for (const auto& h : hosted) {
    // h is captured by value because hosted is a local vector that is gone by the time a request
    // arrives.
    typed::get<NoBody, ModelListAnswer>(
        r, pool, h.path,
        [pool, deployment, h](const Request& req) -> ModelListAnswer {
          ProviderView v = provider_view(*pool, deployment);
          const auto& fb = *h.fallback;
          // The last branch takes whatever is neither anthropic nor openai; a further provider
          // needs its own case here or it would be given the OpenRouter key.
          std::optional<std::string> key = h.key_of == "anthropic" ? v.llm.api_key
                                           : h.key_of == "openai"  ? v.llm.openai_api_key
                                                                   : v.llm.openrouter_api_key;
          // Comes before the URL rule, so a missing key is reported even if the URL would be
          // refused, and *key is valid from here on.
          if (!key) return NoKeyModelListOut{{}, std::nullopt, "API key not set \u2014 save a key to load available models."};
          auto base = resolve_base_url(req, v.saved[h.base_key], settings::default_value(h.base_key));
          if (!base) return fallback_list(fb, kNotAllowed);
          Json entries;
          // Only llm::ClientError turns into a fall-back answer; other exceptions leave the
          // handler.
          try {
            entries = llm::probes::hosted_models(h.key_of, *key, *base);
          } catch (const llm::ClientError& e) {
            // The client's text goes through llm::scrub together with the key before it enters the
            // answer.
            return fallback_list(fb, llm::scrub(e.what(), *key));
          }
          std::vector<std::string> ids = ids_of(entries);
          // Covers an empty listing as well as one in which no entry has a string id.
          if (ids.empty()) return fallback_list(fb, h.empty_message);
          if (h.key_of == "anthropic") {
            // Descending text order, and the first id becomes the default. Digits compare as
            // characters, so "m-9" comes before "m-10".
            std::sort(ids.begin(), ids.end(), std::greater<>());
            return ModelListOut{ids, ids.front(), entries};
          }
          // The listing keeps its order, and the default is the first fall-back entry, which need
          // not be among ids. The fall-back list must hold at least one entry here and in the
          // return below, since front() is called without a test.
          if (h.key_of == "openai") return ModelListOut{ids, fb.front(), entries};
          return PlainModelListOut{ids, fb.front()};
        },
        {.summary = h.summary, .query = {{"base_url", "string"}}});
  }

  typed::get<NoBody, ConnectionAnswer>(
      r, pool, "/api/settings/anthropic-test",
      [pool, deployment](const Request& req) -> ConnectionAnswer {
        // Each failure found here is an ordinary answer with ok false, not a thrown error. Key,
        // permitted URL and non-empty URL are tested in that order, before the network call.
        ProviderView v = provider_view(*pool, deployment);
        if (!v.llm.api_key) return ConnectionFailedOut{false, "API key is not set."};
        auto base = resolve_base_url(req, v.saved["anthropic_base_url"], settings::default_value("anthropic_base_url"));
        if (!base) return ConnectionFailedOut{false, kNotAllowed};
        if (base->empty()) return ConnectionFailedOut{false, "Base URL is empty."};
        llm::probes::ConnectionTest t = llm::probes::anthropic_connection(*v.llm.api_key, *base);
        if (t.ok) return ConnectionOkOut{true, t.model};
        return ConnectionFailedOut{false, t.message};
      },
      {.summary = "A one-token connection test of the Anthropic key", .query = {{"base_url", "string"}}});

  typed::get<NoBody, EffortSupportOut>(
      r, pool, "/api/settings/reasoning-effort",
      [pool, deployment](const Request& req) {
        // given keeps the client's spelling for the error message, while the lookup uses the
        // trimmed lower-case form: " OpenAI " becomes "openai".
        std::string given = req.query_param("provider").value_or("");
        std::string provider = core::lower_ascii(core::trim(given));
        if (!llm::is_known_provider(provider))
          throw core::Error(core::ErrorKind::BadRequest,
                            "Unknown provider '" + given +
                                "'; expected one of ['ollama', 'anthropic', 'openai', 'openrouter'].");
        EffortSupportOut out;
        out.provider = provider;
        out.model = std::string(core::trim(req.query_param("model").value_or("")));
        out.options = llm::effort_options(provider);
        // The starting state is no verdict, with supported unset. A branch changes only what it
        // has found out, so a missing model or a refused URL leaves both as they are and adds a
        // reason.
        out.source = "none";
        if (out.model.empty()) {
          out.reason = "No model selected.";
        } else if (provider == "ollama") {
          // Only this branch opens a transaction and probes over the network, so the other
          // providers are answered without either.
          ProviderView v = provider_view(*pool, deployment);
          auto base = resolve_base_url(req, v.saved["llm_base_url"], settings::default_value("llm_base_url"));
          if (!base) {
            out.reason = kNotAllowed;
          } else {
            llm::probes::EffortProbe probe = llm::probes::ollama_effort(out.model, *base);
            out.supported = probe.supported;
            out.source = probe.source;
            // An empty text from the probe leaves reason unset, so the client does not get a blank
            // explanation.
            if (!probe.reason.empty()) out.reason = probe.reason;
          }
        } else if (provider == "openrouter") {
          out.reason = "OpenRouter capability data is not checked; unsupported values are normalised by the router.";
        } else {
          out.supported = llm::supports_effort(provider, out.model);
          out.source = "static";
          // Comparing with a set false adds the text for a definite no and not for an unset value.
          if (out.supported == std::optional<bool>(false)) out.reason = out.model + " does not support reasoning effort.";
        }
        return out;
      },
      {.summary = "Which reasoning-effort rungs a model offers",
       .query = {{"provider", "string", true}, {"model", "string"}, {"base_url", "string"}}});
}

}  // namespace

// deployment comes in by reference, so each handler that needs it captures a copy and does not
// depend on the caller's object staying alive.
Router settings_router(std::shared_ptr<db::Pool> pool, const settings::Deployment& deployment) {
  Router r("settings");

  // A read that writes the missing defaults first; they are committed before the list is read.
  typed::get<NoBody, SettingsList>(
      r, pool, "/api/settings",
      [deployment](db::Session& s, const Request&) {
        settings::seed_defaults(s);
        s.commit();
        return list_settings(s, deployment);
      },
      {.summary = "List settings (missing defaults are written first)", .writes = true});

  // The working-week switch and its recompute are committed by the route, once.
  typed::put<SettingUpdate, SettingWriteAnswer>(
      r, pool, "/api/settings/{key:text}",
      [deployment](db::Session& s, const SettingUpdate& body, const Request& req) {
        const std::string& key = req.path_str("key");
        const auto& def = allowed_key(key);
        if (key == "dev_jira_enabled" && deployment.packaged)
          throw core::Error(core::ErrorKind::Forbidden, "Jira integration toggle is not available in packaged builds.");
        // Key lookup, the packaged check and this step come before the write, so a value that
        // canonicalize throws on changes nothing.
        std::string canonical = settings::canonicalize(def, body.value);
        // Has to be read before write_value: afterwards the store holds the new value and a change
        // of mode could no longer be seen.
        auto before = settings::get_raw(s, key);
        std::string shown = write_value(s, deployment, def, canonical);
        // Writing the mode that is already in force takes the plain answer below and recomputes no
        // projects.
        if (key == calendar::workweek::kSettingKey && settings::workweek_mode_changes(before, canonical))
          return SettingWriteAnswer(WorkweekSwitchOut::from(planning::run_workweek_switch(s, canonical)));
        return SettingWriteAnswer(SettingWrittenOut{key, shown});
      },
      {.summary = "Write a setting"});

  typed::del<NoBody, SettingResetAnswer>(
      r, pool, "/api/settings/{key:text}",
      [deployment](db::Session& s, const Request& req) {
        const std::string& key = req.path_str("key");
        const auto& def = allowed_key(key);
        auto before = settings::get_raw(s, key);
        // With nothing stored there is nothing to reset: no write, no recompute, and deleted is
        // false.
        if (!before) return SettingResetAnswer(SettingResetOut{key, false});
        // A reset writes the default through write_value just as a PUT would; a secret gets an
        // empty value and not def.default_value.
        std::string value = def.secret ? std::string() : def.default_value;
        write_value(s, deployment, def, value);
        // A reset can change the mode too, so the test of the write route is repeated with the
        // default as the new value.
        if (key == calendar::workweek::kSettingKey && settings::workweek_mode_changes(before, value)) {
          WorkweekResetOut out;
          // Assigns the base part only, so deleted keeps its initial true.
          static_cast<WorkweekSwitchOut&>(out) = WorkweekSwitchOut::from(planning::run_workweek_switch(s, value));
          return SettingResetAnswer(std::move(out));
        }
        return SettingResetAnswer(SettingResetOut{key, true});
      },
      {.summary = "Reset a setting to its default"});

  add_provider_routes(r, pool, deployment);
  return r;
}

}  // namespace api
