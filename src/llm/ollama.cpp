/*
 * Talks to an Ollama server: it turns the neutral history into a chat request, passes the reply's
 * lines to a sink and remembers what the server said about each model. chat_completion resolves
 * server and model to a key, looks up capabilities when tools or effort are involved, and picks
 * native tools or a prose channel, where tools are described in the system message and results
 * return as user messages. If native tools are refused before any chunk arrived, it retries once
 * in prose. Capabilities, context lengths, warm-up times and the HTTP pool share one mutex, which
 * is released before any request goes out.
 */
#include "llm/ollama.h"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "llm/config.h"
#include "llm/transport.h"
#include "net/http_client.h"
#include "net/lines.h"

namespace llm::ollama {

namespace {

const core::log::Logger kLog("llm.ollama");

using Key = std::pair<std::string, std::string>;

std::string strip_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The pair holds the server first and the model second, the reverse of the parameters, which is
// why callers pass k.second, k.first. Trimming and slash stripping make spellings of one address
// share a memo entry, and running a key through here again leaves it unchanged as long as neither
// part is blank.
Key key_of(const std::string& model, const std::string& base_url) {
  const auto& c = config();
  std::string base = core::is_blank(base_url) ? c.ollama_base_url : std::string(core::trim(base_url));
  std::string m = core::is_blank(model) ? c.ollama_model : std::string(core::trim(model));
  return {strip_slash(base), m};
}

struct CapMemo {
  // Monotonic seconds; the entry answers only while this lies in the future.
  double expires = 0;
  std::set<std::string> caps;
};

// Guards the three memos and the pool. It is not recursive, so nothing that holds it may call
// remember_caps, client or another function here that locks it.
std::mutex mu;
std::map<Key, CapMemo> caps_memo;
// Without an expiry: a length stays until a later probe replaces it or forget_memos clears it.
std::map<Key, long long> ctx_memo;
// When the last warm-up of each key began; a failed one is removed again.
std::map<Key, double> warm_memo;
std::shared_ptr<net::HttpClient> pool;

double now() { return core::clock().monotonic(); }

net::HttpClient& client() {
  const auto& c = config();
  if (c.http) return *c.http;
  std::lock_guard lock(mu);
  if (!pool) pool = net::make_curl_client();
  // The pool object lives as long as a call holds it; aclose only detaches it.
  static thread_local std::shared_ptr<net::HttpClient> held;
  // The copy is made under the lock and gives this thread its own share, so the returned reference
  // stays valid after aclose_http_client, until the same thread calls client() again.
  held = pool;
  return *held;
}

void remember_caps(const Key& k, std::set<std::string> caps, double ttl) {
  std::lock_guard lock(mu);
  caps_memo[k] = CapMemo{now() + ttl, std::move(caps)};
}

std::optional<long long> positive_int(const Json& v) {
  if (!v.is_number() || v.is_boolean()) return std::nullopt;
  // Going through double accepts 8192.0 as well as 8192. The negated comparison below also turns
  // away NaN, which a plain d <= 0 would let through.
  double d = v.get<double>();
  if (!(d > 0) || !std::isfinite(d)) return std::nullopt;
  return static_cast<long long>(d);
}

std::optional<long long> context_length_of(const Json& payload) {
  auto mi = payload.find("model_info");
  if (mi == payload.end() || !mi->is_object()) return std::nullopt;
  // The length sits under a key prefixed with the architecture: for "llama" it is
  // "llama.context_length". When that key is missing or unusable, the loop below takes the first
  // usable value under any key with the same ending.
  auto arch = mi->find("general.architecture");
  if (arch != mi->end() && arch->is_string()) {
    auto it = mi->find(arch->get<std::string>() + ".context_length");
    if (it != mi->end()) {
      if (auto n = positive_int(*it)) return n;
    }
  }
  for (const auto& [k, v] : mi->items()) {
    const std::string suffix = ".context_length";
    // The size test comes first because the subtraction would wrap around for a key shorter than
    // the suffix.
    if (k.size() >= suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0) {
      if (auto n = positive_int(v)) return n;
    }
  }
  return std::nullopt;
}

}  // namespace

// The description's first sentence, white space collapsed, at most 72 code points.
std::string first_sentence(const std::string& description) {
  std::string collapsed;
  bool space = false;
  for (char ch : description) {
    if (core::is_space(ch)) {
      space = true;
      continue;
    }
    // A run of white space is written as one space only when another character follows, so the
    // result has none at either end.
    if (space && !collapsed.empty()) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(ch);
  }
  std::string out = collapsed;
  for (std::size_t i = 0; i + 1 < collapsed.size(); ++i) {
    char ch = collapsed[i];
    // A mark ends the sentence only before a space: "Reads v1.2 files. Then stops." becomes "Reads
    // v1.2 files." and the point inside the version does not count.
    if ((ch == '.' || ch == '!' || ch == '?') && collapsed[i + 1] == ' ') {
      out = collapsed.substr(0, i + 1);
      break;
    }
  }
  if (core::code_points(out) > 72) {
    // Cutting to 71 leaves room for the ellipsis within the limit of 72.
    std::string cut(core::cut(out, 71));
    while (!cut.empty() && core::is_space(cut.back())) cut.pop_back();
    out = cut + "\u2026";
  }
  return out;
}

namespace {

// Pairs tool messages with the names of the calls they answer: by id, else the first name of
// the latest assistant message not used yet.
class NamePairer {
 public:
  // Starts a new round: only this message's calls can be matched in order, while by_id_ keeps
  // earlier ids so that a late result still finds its name.
  void assistant(const Json& m) {
    latest_.clear();
    used_.clear();
    auto calls = m.find("tool_calls");
    if (calls == m.end() || !calls->is_array()) return;
    for (const auto& c : *calls) {
      // The conditional yields a temporary, which the const reference keeps alive for the loop
      // body. The contains test is needed because reading a missing key of a const object is
      // undefined.
      const Json& fn = c.is_object() && c.contains("function") ? c["function"] : Json::object();
      std::string name = text_of(fn, "name");
      std::string id = text_of(fn, "id");
      latest_.emplace_back(id, name);
      if (!id.empty()) by_id_[id] = name;
    }
    used_.assign(latest_.size(), false);
  }
  // Must be called once per tool message, in order, since each match uses up a call. With calls
  // a=read and b=list, a result for b gives "list", and a following result without an id gives
  // "read". An unknown id is treated like a missing one, and an empty string means that no name
  // was left.
  std::string name_for(const Json& tool_message) {
    std::string id = text_of(tool_message, "tool_use_id");
    if (!id.empty()) {
      for (std::size_t i = 0; i < latest_.size(); ++i)
        if (!used_[i] && latest_[i].first == id) {
          used_[i] = true;
          return latest_[i].second;
        }
      // Reached for calls of older assistant messages and for an id answered a second time;
      // nothing is marked as used.
      if (auto it = by_id_.find(id); it != by_id_.end()) return it->second;
    }
    for (std::size_t i = 0; i < latest_.size(); ++i)
      if (!used_[i] && !latest_[i].second.empty()) {
        used_[i] = true;
        return latest_[i].second;
      }
    return {};
  }

 private:
  std::vector<std::pair<std::string, std::string>> latest_;
  std::vector<bool> used_;
  std::map<std::string, std::string> by_id_;
};

Json without_blocks(const Json& m) {
  Json copy = m;
  if (copy.is_object()) copy.erase("provider_blocks");
  return copy;
}

bool has_tools(const std::optional<Json>& tools) { return tools && tools->is_array() && !tools->empty(); }

// Adds the prose block to the first system message, or puts a system message holding it first.
void add_prose_block(Json& messages, const std::string& block) {
  for (auto& m : messages) {
    if (m.is_object() && text_of(m, "role") == "system") {
      std::string text = text_of(m, "content");
      while (!text.empty() && core::is_space(text.back())) text.pop_back();
      // The outer trim matters when the system message was empty: without it the text would begin
      // with two line breaks.
      m["content"] = std::string(core::trim(text + "\n\n" + block));
      return;
    }
  }
  Json sys = {{"role", "system"}, {"content", block}};
  messages.insert(messages.begin(), sys);
}

struct Attempt {
  bool prose = false;
};

std::string read_seconds(Millis m) { return std::to_string(m.count() / 1000); }

}  // namespace

// Looks only at the leading number and ignores the unit: "10m" and "0.5h" are kept, "0" and "-1m"
// give nothing. Text that does not start with a number is returned as configured.
std::optional<std::string> keep_alive_value(const std::string& configured) {
  std::string v(core::trim(configured));
  if (v.empty()) return std::nullopt;
  // A leading number of 0 or less means "unload at once"; it is left out.
  std::size_t i = 0;
  if (v[i] == '-') ++i;
  std::size_t digits_start = i;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
  bool int_digits = i > digits_start;
  bool frac_digits = false;
  if (i < v.size() && v[i] == '.') {
    std::size_t f = i + 1;
    while (f < v.size() && std::isdigit(static_cast<unsigned char>(v[f]))) ++f;
    frac_digits = f > i + 1;
    // The point belongs to the number when digits stand on at least one side, so "5." and ".5"
    // both parse while a lone "." counts as no number.
    if (frac_digits || int_digits) i = f;
  }
  if (!int_digits && !frac_digits) return v;
  double n = 0;
  // stod throws when the number does not fit a double; the text is then passed on unchanged.
  try {
    n = std::stod(v.substr(0, i));
  } catch (...) {
    return v;
  }
  if (n <= 0) return std::nullopt;
  return v;
}

// Adds one line per tool, such as "- read: Reads a file. [path, limit]", with "-" in the brackets
// when nothing is required. The call format and the result prefix promised in this text must match
// what translate_prose writes into the history.
std::string prose_tool_block(const Json& tools) {
  std::string out =
      "TOOLS \u2014 this model has no native tool channel. To call a tool, write exactly one fenced JSON block per "
      "call:\n```json\n{\"tool\": \"<name>\", \"arguments\": {<args>}}\n```\nThen STOP and wait for the result (it "
      "arrives as the next user message, prefixed \"Tool result for <name>:\"). Never invent a result. Available "
      "tools (name: purpose [required arguments]):";
  if (!tools.is_array()) return out;
  for (const auto& t : tools) {
    if (!t.is_object() || !t.contains("function") || !t["function"].is_object()) continue;
    const Json& fn = t["function"];
    std::string name = text_of(fn, "name");
    if (name.empty()) continue;
    std::string required;
    if (fn.contains("parameters") && fn["parameters"].is_object()) {
      const Json& p = fn["parameters"];
      if (p.contains("required") && p["required"].is_array())
        for (const auto& r : p["required"])
          if (r.is_string()) required += (required.empty() ? "" : ", ") + r.get<std::string>();
    }
    out += "\n- " + name + ": " + first_sentence(text_of(fn, "description")) + " [" +
           (required.empty() ? std::string("-") : required) + "]";
  }
  return out;
}

Json translate_native(const Json& messages) {
  Json out = Json::array();
  NamePairer pairer;
  for (const auto& m : messages) {
    Json copy = without_blocks(m);
    std::string role = text_of(m, "role");
    if (role == "assistant") pairer.assistant(m);
    if (role == "tool" && !copy.contains("tool_name")) {
      std::string name = pairer.name_for(m);
      if (!name.empty()) copy["tool_name"] = name;
    } else if (role == "tool") {
      // The name is not needed here, but the call has to be marked as used. With calls A and B, a
      // first result already named A and a second without name or id, skipping this would label
      // the second one A.
      pairer.name_for(m);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

// Rewrites the history for a model without a tool channel: calls become fenced JSON in the
// assistant's text and results become user messages, so no tool role or tool_calls array from a
// well-formed call remains.
Json translate_prose(const Json& messages) {
  Json out = Json::array();
  NamePairer pairer;
  for (const auto& m : messages) {
    std::string role = text_of(m, "role");
    if (role == "assistant") {
      pairer.assistant(m);
      auto calls = m.find("tool_calls");
      if (calls != m.end() && calls->is_array() && !calls->empty()) {
        std::string blocks;
        for (const auto& c : *calls) {
          const Json& fn = c.is_object() && c.contains("function") ? c["function"] : Json::object();
          // The same shape that prose_tool_block asks for, so the model sees its past calls in the
          // form it has to write.
          Json call = {{"tool", text_of(fn, "name")},
                       {"arguments", arguments_object(fn.contains("arguments") ? fn["arguments"] : Json())}};
          if (!blocks.empty()) blocks += "\n";
          blocks += "```json\n" + core::dump_json(call) + "\n```";
        }
        std::string own(core::trim(text_of(m, "content")));
        // The message is rebuilt from role and content alone, which drops tool_calls and
        // provider_blocks. The trim removes the leading blank lines when the assistant wrote no
        // text of its own.
        Json msg = {{"role", "assistant"}, {"content", std::string(core::trim(own + "\n\n" + blocks))}};
        out.push_back(std::move(msg));
        continue;
      }
      out.push_back(without_blocks(m));
      continue;
    }
    if (role == "tool") {
      std::string name = pairer.name_for(m);
      std::string head = name.empty() ? "Tool result:" : "Tool result for " + name + ":";
      out.push_back(Json{{"role", "user"}, {"content", head + "\n" + text_of(m, "content")}});
      continue;
    }
    out.push_back(without_blocks(m));
  }
  return out;
}

// Transport errors, a status other than 200 and a body that is not a JSON object all become
// OllamaError, the one type model_capabilities handles.
Json show_model(const std::string& model, const std::string& base_url) {
  auto [base, id] = key_of(model, base_url);
  const auto& c = config();
  net::HttpRequest req = json_post(base + "/api/show", core::dump_json(Json{{"model", id}}), c.show_timeout, c.show_timeout);
  req.total_timeout = c.show_timeout;
  net::HttpResponse res;
  try {
    res = client().send(req);
  } catch (const net::HttpError& e) {
    if (is_no_connection(e)) throw OllamaError("Could not connect to Ollama at " + base + " for /api/show.");
    if (is_timeout(e)) throw OllamaError("Timed out contacting Ollama /api/show (" + transport_kind(e) + ").");
    throw OllamaError("Ollama /api/show HTTP error (" + transport_kind(e) + ").");
  }
  if (res.status != 200)
    throw OllamaError("Ollama /api/show returned " + std::to_string(res.status) + ": " + first_chars(res.body, 200));
  auto j = parse_json(res.body);
  if (!j) throw OllamaError("Ollama /api/show returned a non-JSON body.");
  if (!j->is_object()) throw OllamaError("Ollama /api/show returned an unexpected payload shape.");
  return *j;
}

std::set<std::string> model_capabilities(const std::string& model, const std::string& base_url) {
  Key k = key_of(model, base_url);
  {
    // The lock covers just the lookup, so a slow probe does not hold up other threads. Two threads
    // may therefore probe the same model at once, and the later answer replaces the earlier.
    std::lock_guard lock(mu);
    auto it = caps_memo.find(k);
    if (it != caps_memo.end() && it->second.expires > now()) return it->second.caps;
  }
  Json payload;
  try {
    payload = show_model(k.second, k.first);
  } catch (const OllamaError& e) {
    kLog.warning("Ollama model probe for '{}' failed, assuming none for 60 s: {}", k.second, e.what());
    // The failure is remembered as an empty set, so an unreachable server is not probed on every
    // call. Until it expires, tools go through the prose channel and no effort is sent.
    remember_caps(k, {}, 60);
    return {};
  }
  std::set<std::string> caps;
  auto list = payload.find("capabilities");
  if (list != payload.end() && list->is_array()) {
    for (const auto& c : *list)
      if (c.is_string()) caps.insert(core::lower_ascii(core::trim(c.get<std::string>())));
  } else {
    // An answer without a capability list is taken to support native tools; if that is wrong, the
    // refusal leads to the prose retry in chat_completion.
    caps = {"completion", "tools"};
  }
  // The inner scope releases the mutex before remember_caps locks it again. When the payload names
  // no length, an earlier one stays in place.
  if (auto n = context_length_of(payload)) {
    std::lock_guard lock(mu);
    ctx_memo[k] = *n;
  }
  remember_caps(k, caps, 600);
  return caps;
}

// Never contacts the server: until a probe has succeeded for this key, the answer is empty.
std::optional<long long> context_length_cached(const std::string& model, const std::string& base_url) {
  Key k = key_of(model, base_url);
  std::lock_guard lock(mu);
  auto it = ctx_memo.find(k);
  if (it == ctx_memo.end()) return std::nullopt;
  return it->second;
}

std::optional<long long> effective_num_ctx(const std::string& model, const std::string& base_url) {
  long long cap = config().ollama_num_ctx;
  if (cap <= 0) return std::nullopt;
  auto length = context_length_cached(model, base_url);
  if (!length) return cap;
  // The model's length limits the cap, but the result does not fall below the smaller of the cap
  // and 32768. With a cap of 131072, a length of 65536 gives 65536, 262144 gives 131072 and 8192
  // gives 32768. With a cap of 16384 the result is 16384 whatever the length.
  return std::max(std::min(*length, cap), std::min(cap, 32768LL));
}

// Corrects the memo after a refusal, so calls in the next 600 seconds go straight to prose. Other
// remembered capabilities, such as thinking, are kept even if the entry had expired.
void forget_tools_capability(const std::string& model, const std::string& base_url) {
  Key k = key_of(model, base_url);
  std::set<std::string> caps{"completion", "tools"};
  {
    std::lock_guard lock(mu);
    auto it = caps_memo.find(k);
    if (it != caps_memo.end()) caps = it->second.caps;
  }
  caps.erase("tools");
  remember_caps(k, std::move(caps), 600);
}

namespace {

// With prose set, rq.tools must hold a value, because it is dereferenced; chat_completion sets
// prose only when there are tools.
Json request_body(const ChatRequest& rq, const Key& k, bool prose, const std::optional<std::set<std::string>>& caps) {
  Json messages = prose ? translate_prose(rq.messages) : translate_native(rq.messages);
  if (prose) add_prose_block(messages, prose_tool_block(*rq.tools));
  Json body = Json::object();
  body["model"] = k.second;
  body["messages"] = std::move(messages);
  body["stream"] = rq.stream;
  if (has_tools(rq.tools) && !prose) body["tools"] = *rq.tools;
  Json options = Json::object();
  if (auto n = effective_num_ctx(k.second, k.first); n && *n > 0) options["num_ctx"] = *n;
  if (rq.temperature) options["temperature"] = *rq.temperature;
  if (!options.empty()) body["options"] = std::move(options);
  if (rq.format) body["format"] = *rq.format;
  // Effort is sent only when the capabilities were looked up and include thinking. "off" becomes
  // the boolean false, and any other level goes out as its text.
  if (rq.effort && caps && caps->count("thinking")) {
    if (*rq.effort == "off")
      body["think"] = false;
    else
      body["think"] = *rq.effort;
  }
  if (auto ka = keep_alive_value(config().ollama_keep_alive)) body["keep_alive"] = *ka;
  return body;
}

// One line of the stream: blank lines are skipped, each other line is one chunk as it came.
bool on_line(std::string_view line, const ChunkSink& sink, bool& yielded) {
  if (core::is_blank(line)) return true;
  auto j = parse_json(line);
  if (!j || !j->is_object()) {
    kLog.warning("Skipping a line of the Ollama stream that is not a JSON object");
    return true;
  }
  // Set before the sink runs, so once a chunk was handed over the caller will not retry. Skipped
  // lines above do not count as output.
  yielded = true;
  return sink(*j);
}

// One request; `yielded` tells the caller whether anything reached the sink.
bool run_once(const ChatRequest& rq, const Key& k, bool prose, const std::optional<std::set<std::string>>& caps,
              const ChunkSink& sink, bool& yielded) {
  const auto& c = config();
  net::HttpRequest req =
      json_post(k.first + "/api/chat", core::dump_json(request_body(rq, k, prose, caps)), c.connect_timeout,
                c.ollama_read_timeout);
  req.cancel = rq.control.cancel;
  Streamed res;
  try {
    res = stream_lines(client(), req, [&](std::string_view line) { return on_line(line, sink, yielded); });
  } catch (const net::HttpError& e) {
    if (is_no_connection(e))
      throw OllamaError("Could not connect to Ollama. Make sure it is running at " + k.first + " (ollama serve).");
    if (is_timeout(e))
      throw OllamaError("Ollama request timed out (" + transport_kind(e) + ", read=" + read_seconds(c.ollama_read_timeout) +
                        "s). The model may be slow to respond on this machine \u2014 try a smaller model or increase "
                        "the timeout.");
    std::string detail = e.what();
    throw OllamaError("Ollama HTTP error (" + transport_kind(e) + "): " + (detail.empty() ? "no details" : detail));
  }
  // Tested before the status, so a stopped stream returns false instead of raising an error.
  if (res.stopped) return false;
  // The server's text has to stay in the message: chat_completion searches it for the refusal of
  // native tools.
  if (res.status != 200) throw OllamaError("Ollama returned " + std::to_string(res.status) + ": " + res.error_body);
  return true;
}

}  // namespace

bool parse_stream(std::string_view body, const ChunkSink& sink) {
  bool yielded = false;
  net::LineReader lines([&](std::string_view line) { return on_line(line, sink, yielded); });
  return lines.feed(body) && lines.finish();
}

bool chat_completion(const ChatRequest& rq, const ChunkSink& sink) {
  Key k = key_of(rq.model, rq.base_url);
  std::optional<std::set<std::string>> caps;
  // A plain chat without tools or effort skips the probe, which could otherwise cost a request.
  if (has_tools(rq.tools) || rq.effort) caps = model_capabilities(k.second, k.first);
  // An empty set, as left by a failed probe, also leads to prose.
  bool prose = has_tools(rq.tools) && caps && !caps->count("tools");
  bool yielded = false;
  try {
    return run_once(rq, k, prose, caps, sink, yielded);
  } catch (const OllamaError& e) {
    std::string low = core::lower_ascii(e.what());
    // Retrying is allowed only while nothing has reached the sink, or the caller would get the
    // start of an answer twice. Any other error, or a failure already in prose mode, goes to the
    // caller.
    if (yielded || prose || !has_tools(rq.tools) || low.find("does not support tools") == std::string::npos) throw;
    kLog.warning("Ollama model '{}' refused native tools; retrying once with the prose tool channel", k.second);
    forget_tools_capability(k.second, k.first);
    bool again = false;
    // The older caps are passed on purpose of the thinking test alone; the true argument already
    // decides the channel. An error from this second attempt is not caught here.
    return run_once(rq, k, true, caps, sink, again);
  }
}

Json chat_completion_full(const ChatRequest& request) {
  ChunkFolder folder;
  chat_completion(request, [&](const Json& chunk) {
    folder.add(chunk);
    return true;
  });
  Json r = folder.result();
  r.erase("provider_blocks");
  return r;
}

// Returns false only when the last warm-up of this key began less than 300 seconds ago. True means
// an attempt was made, even if it failed.
bool warm_up(const std::string& model, const std::string& base_url) {
  Key k = key_of(model, base_url);
  {
    std::lock_guard lock(mu);
    auto it = warm_memo.find(k);
    if (it != warm_memo.end() && now() - it->second < 300) return false;
    // Stamped before the request, so a second caller arriving meanwhile does not send another one.
    warm_memo[k] = now();
  }
  // Runs first so that the context length is known and num_ctx below matches what a chat request
  // would send.
  model_capabilities(k.second, k.first);
  // An empty message list makes Ollama load the model without generating an answer.
  Json body = {{"model", k.second}, {"messages", Json::array()}, {"stream", false}};
  Json options = Json::object();
  if (auto n = effective_num_ctx(k.second, k.first); n && *n > 0) options["num_ctx"] = *n;
  body["options"] = options;
  if (auto ka = keep_alive_value(config().ollama_keep_alive)) body["keep_alive"] = *ka;
  const auto& c = config();
  bool failed = false;
  try {
    net::HttpResponse res =
        client().send(json_post(k.first + "/api/chat", core::dump_json(body), c.connect_timeout, c.ollama_read_timeout));
    if (res.status != 200) {
      kLog.info("Ollama warm-up of '{}' answered {}", k.second, res.status);
      failed = true;
    }
  } catch (const std::exception& e) {
    kLog.info("Ollama warm-up of '{}' failed: {}", k.second, e.what());
    failed = true;
  }
  // Removing the stamp lets the next call try again at once instead of waiting out the 300
  // seconds.
  if (failed) {
    std::lock_guard lock(mu);
    warm_memo.erase(k);
  }
  return true;
}

void aclose_http_client() {
  std::shared_ptr<net::HttpClient> old;
  {
    std::lock_guard lock(mu);
    // Swapping under the lock and letting the old pointer go after it keeps a possible teardown of
    // connections outside the mutex. The next client() call builds a new pool, and a client set in
    // the configuration is not touched.
    old.swap(pool);
  }
  // Connections close when the last call holding the pool has finished with it.
}

void forget_memos() {
  std::lock_guard lock(mu);
  caps_memo.clear();
  ctx_memo.clear();
  warm_memo.clear();
}

}  // namespace llm::ollama
