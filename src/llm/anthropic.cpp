/*
 * Turns a neutral chat request into an Anthropic Messages call and the streamed answer back into
 * neutral chunks for a sink. chat_completion chooses the tool options and retries, while run_once
 * posts the body from request_body and feeds the answer through an SSE reader into a StreamParser.
 * Thinking and server-tool blocks seen by the parser leave in a provider_blocks chunk, which
 * translate_messages replays in later requests to the same model. The yielded flag ties parser and
 * retry loop together: once a chunk has gone out, the request is not sent again.
 */
#include "llm/anthropic.h"

#include <map>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "llm/config.h"
#include "llm/rules.h"
#include "llm/transport.h"
#include "net/lines.h"

namespace llm::anthropic {

namespace {

const core::log::Logger kLog("llm.anthropic");

// A cache breakpoint: it asks the API to cache the prompt prefix up to and including the block
// that carries it.
const Json& cache_marker() {
  static const Json m = {{"type", "ephemeral"}};
  return m;
}

// Lets callers append a path that starts with a slash: "host//" becomes "host", and an empty
// string stays empty.
std::string strip_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Null, false, 0, an empty string and an empty container count as false. The string "false" counts
// as true, because it is not empty.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Rebuilds a stored block from named fields, so other keys saved with it are not sent back. A
// block of another type, or one without its signature, data or ids, gives JSON null, which
// replayed_blocks skips.
Json filter_block(const Json& b) {
  std::string type = text_of(b, "type");
  if (type == "thinking" && !text_of(b, "signature").empty())
    return {{"type", "thinking"}, {"thinking", text_of(b, "thinking")}, {"signature", text_of(b, "signature")}};
  if (type == "redacted_thinking" && !text_of(b, "data").empty())
    return {{"type", "redacted_thinking"}, {"data", text_of(b, "data")}};
  if (type == "server_tool_use" && !text_of(b, "id").empty() && !text_of(b, "name").empty()) {
    Json input = b.contains("input") && b["input"].is_object() ? b["input"] : Json::object();
    return {{"type", "server_tool_use"}, {"id", text_of(b, "id")}, {"name", text_of(b, "name")}, {"input", input}};
  }
  if (type == "tool_search_tool_result" && !text_of(b, "tool_use_id").empty())
    return {{"type", "tool_search_tool_result"},
            {"tool_use_id", text_of(b, "tool_use_id")},
            {"content", b.contains("content") ? b["content"] : Json()}};
  return nullptr;
}

// Replays stored blocks only if both provider and model match this request. A mismatch or
// malformed envelope gives an empty array rather than an error, so the message still goes out with
// its text and tool calls.
Json replayed_blocks(const Json& m, const std::string& model) {
  Json out = Json::array();
  auto env = m.find("provider_blocks");
  if (env == m.end() || !env->is_object()) return out;
  if (text_of(*env, "provider") != "anthropic" || text_of(*env, "model") != model) {
    kLog.debug("Not replaying provider blocks recorded for another provider or model");
    return out;
  }
  auto blocks = env->find("blocks");
  if (blocks == env->end() || !blocks->is_array()) return out;
  for (const auto& b : *blocks) {
    Json f = filter_block(b);
    if (!f.is_null()) out.push_back(std::move(f));
  }
  return out;
}

bool is_type(const Json& block, std::initializer_list<const char*> types) {
  std::string t = text_of(block, "type");
  for (auto x : types)
    if (t == x) return true;
  return false;
}

// Prefers the error's message, then its type, then the first 300 characters of the raw body. The
// "(HTTP 400)" part is also read by chat_completion to decide on a resend, so its form must stay
// in step with that search.
std::string status_message(int status, const std::string& body) {
  std::string msg;
  if (auto j = parse_json(body); j && j->is_object() && j->contains("error") && (*j)["error"].is_object()) {
    msg = text_of((*j)["error"], "message");
    if (msg.empty()) msg = text_of((*j)["error"], "type");
  }
  if (msg.empty()) msg = first_chars(body, 300);
  if (status == 401) return "Invalid Anthropic API key (HTTP 401). Check the key in chat settings.";
  if (status == 429) return "Anthropic rate limit hit (HTTP 429): " + msg;
  return "Anthropic API error (HTTP " + std::to_string(status) + "): " + msg;
}

std::vector<std::pair<std::string, std::string>> auth_headers(const std::string& key) {
  return {{"x-api-key", key}, {"anthropic-version", kVersion}, {"content-type", "application/json"}};
}

}  // namespace

// Copies a schema recursively, leaving out the keywords in the dropped set and unlisted formats,
// and closing each object schema it reaches. For example, {"type": "integer", "minimum": 1}
// becomes {"type": "integer"}. Values that are neither object nor array come back unchanged.
Json strict_schema(const Json& schema) {
  if (schema.is_array()) {
    Json out = Json::array();
    for (const auto& s : schema) out.push_back(strict_schema(s));
    return out;
  }
  if (!schema.is_object()) return schema;
  static const std::set<std::string> dropped{"maximum",     "minimum",       "pattern",          "maxItems",
                                             "minItems",    "maxLength",     "minLength",        "multipleOf",
                                             "uniqueItems", "maxProperties", "minProperties",    "exclusiveMaximum",
                                             "exclusiveMinimum"};
  static const std::set<std::string> formats{"date-time", "uri",  "date",     "ipv4",    "ipv6",
                                             "time",      "uuid", "email",    "duration", "hostname"};
  // Keys inside these maps are names, not keywords, so just their values are converted. A property
  // called "pattern" therefore survives, while the keyword "pattern" is dropped.
  static const std::set<std::string> maps{"$defs", "properties", "definitions", "patternProperties"};
  static const std::set<std::string> subs{"if", "not", "else", "then", "items", "contains", "additionalProperties"};
  static const std::set<std::string> lists{"allOf", "anyOf", "oneOf", "prefixItems"};
  Json out = Json::object();
  for (const auto& [k, v] : schema.items()) {
    if (dropped.count(k)) continue;
    if (k == "format" && !(v.is_string() && formats.count(v.get<std::string>()))) continue;
    if (maps.count(k) && v.is_object()) {
      Json m = Json::object();
      for (const auto& [name, sub] : v.items()) m[name] = strict_schema(sub);
      out[k] = std::move(m);
    } else if ((subs.count(k) && (v.is_object() || v.is_array())) || (lists.count(k) && v.is_array())) {
      out[k] = strict_schema(v);
    } else {
      out[k] = v;
    }
  }
  // The type may be a string or a list such as ["object", "null"], and a schema with properties
  // but no type also counts as an object.
  bool object = false;
  if (auto t = out.find("type"); t != out.end()) {
    if (t->is_string() && t->get<std::string>() == "object") object = true;
    if (t->is_array())
      for (const auto& x : *t)
        if (x.is_string() && x.get<std::string>() == "object") object = true;
  }
  if (out.contains("properties")) object = true;
  // Overwrites what the loop copied, be it true or a nested schema.
  if (object) out["additionalProperties"] = false;
  return out;
}

// Converts function-style entries to Anthropic tools, skipping those without a function object or
// a name. An empty optional means no usable tool was found, and request_body then leaves out the
// tools key.
std::optional<Json> translate_tools(const Json& tools, bool strict, bool defer) {
  Json plain = Json::array(), deferred = Json::array();
  if (tools.is_array()) {
    for (const auto& entry : tools) {
      if (!entry.is_object() || !entry.contains("function") || !entry["function"].is_object()) continue;
      const Json& fn = entry["function"];
      std::string name = text_of(fn, "name");
      if (name.empty()) continue;
      // The API requires input_schema, so a function without parameters gets an object schema with
      // no properties.
      Json schema = fn.contains("parameters") && fn["parameters"].is_object()
                        ? fn["parameters"]
                        : Json{{"type", "object"}, {"properties", Json::object()}};
      Json t = {{"name", name}, {"description", text_of(fn, "description")}};
      t["input_schema"] = strict ? strict_schema(schema) : schema;
      if (strict) t["strict"] = true;
      if (defer && entry.contains("defer_loading") && truthy(entry["defer_loading"])) {
        t["defer_loading"] = true;
        deferred.push_back(std::move(t));
      } else {
        plain.push_back(std::move(t));
      }
    }
  }
  if (deferred.empty()) {
    if (plain.empty()) return std::nullopt;
    return plain;
  }
  // Keeps at least one ordinary tool in the list by promoting the last deferred one. With A and B
  // both deferred, the result is the search tool, A deferred, then B plain.
  if (plain.empty()) {
    Json last = deferred.back();
    deferred.erase(deferred.end() - 1);
    last.erase("defer_loading");
    plain.push_back(std::move(last));
  }
  Json out = Json::array();
  // Plain tools go last, so the cache marker that request_body puts on the final entry lands on a
  // tool that is not deferred.
  out.push_back(Json{{"type", "tool_search_tool_bm25_20251119"}, {"name", "tool_search_tool_bm25"}});
  for (auto& t : deferred) out.push_back(std::move(t));
  for (auto& t : plain) out.push_back(std::move(t));
  return out;
}

// Works in two passes: the first maps messages to Anthropic roles and pairs tool results with
// their calls, the second fills in results for calls left unanswered. System texts are taken out
// of the sequence and joined with blank lines, wherever they stood.
Translated translate_messages(const Json& messages, const std::string& model) {
  Translated tr;
  std::vector<std::string> system_parts;
  Json out = Json::array();
  // Results wait here until a message that is neither system nor tool arrives, so answers to
  // parallel calls share one user message, as the API expects.
  Json pending = Json::array();
  std::vector<std::string> queue;  // tool-use ids of the latest kept assistant message, not answered yet
  // Call ids from the assistant messages kept so far. A result naming an id outside this set is
  // dropped, since the API rejects a tool_result without its tool_use.
  std::set<std::string> produced;
  auto flush = [&] {
    if (pending.empty()) return;
    out.push_back(Json{{"role", "user"}, {"content", pending}});
    pending = Json::array();
  };
  for (const auto& m : messages) {
    if (!m.is_object()) continue;
    std::string role = text_of(m, "role");
    if (role == "system") {
      std::string t = text_of(m, "content");
      if (!t.empty()) system_parts.push_back(t);
      continue;
    }
    if (role == "tool") {
      std::string id = text_of(m, "tool_use_id");
      // Results without an id are matched by order: with calls A and B open, the first such result
      // answers A and the second B.
      if (id.empty()) {
        if (queue.empty()) {
          kLog.warning("Dropping a tool result without an id and without an open call: the model will not see it; "
                       "the chat history may need clearing");
          continue;
        }
        id = queue.front();
        queue.erase(queue.begin());
      } else {
        if (!produced.count(id)) {
          kLog.warning("Dropping a tool result for call '{}', which no message in this window made", id);
          continue;
        }
        // Takes the answered call out of the queue, so a later result without an id cannot claim
        // it. With A and B open, a result for B followed by one without an id gives the latter to
        // A.
        for (auto it = queue.begin(); it != queue.end(); ++it)
          if (*it == id) {
            queue.erase(it);
            break;
          }
      }
      pending.push_back(Json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", text_of(m, "content")}});
      continue;
    }
    // Puts the gathered results ahead of the message about to be added; a later flush would
    // separate them from the calls they answer.
    flush();
    if (role == "user") {
      out.push_back(Json{{"role", "user"}, {"content", text_of(m, "content")}});
      continue;
    }
    if (role != "assistant") continue;
    Json blocks = Json::array();
    // Whitespace alone produces no block, because the API refuses empty text blocks.
    std::string text(core::trim(text_of(m, "content")));
    if (!text.empty()) blocks.push_back(Json{{"type", "text"}, {"text", text}});
    std::vector<std::string> ids;
    if (auto calls = m.find("tool_calls"); calls != m.end() && calls->is_array()) {
      std::size_t position = 0;
      for (const auto& c : *calls) {
        // Advances before entries without a name are skipped, so it stays the position in the
        // original list.
        std::size_t pos = position++;
        const Json fn = c.is_object() && c.contains("function") && c["function"].is_object() ? c["function"] : Json::object();
        std::string name = text_of(fn, "name");
        if (name.empty()) continue;
        std::string id = text_of(fn, "id");
        if (id.empty()) {
          long long index = fn.contains("index") && fn["index"].is_number_integer() ? fn["index"].get<long long>()
                                                                                     : static_cast<long long>(pos);
          // The id is built from name and index, so the same history gives the same id on each
          // translation. A call to "ls" in second place with neither id nor index becomes
          // "toolu_synth_ls_1".
          id = "toolu_synth_" + name + "_" + std::to_string(index);
        }
        blocks.push_back(Json{{"type", "tool_use"},
                              {"id", id},
                              {"name", name},
                              {"input", arguments_object(fn.contains("arguments") ? fn["arguments"] : Json())}});
        ids.push_back(id);
      }
    }
    // With neither text nor a named call the whole message is left out, stored provider blocks
    // included, and the queue keeps the calls of the previous assistant message open.
    if (blocks.empty()) continue;
    // Replayed blocks lead the content because the API expects thinking ahead of the text and tool
    // calls it belongs to.
    Json content = replayed_blocks(m, model);
    for (auto& b : blocks) content.push_back(std::move(b));
    out.push_back(Json{{"role", "assistant"}, {"content", std::move(content)}});
    // Replaces the queue, so calls still open from an earlier turn can no longer be matched by
    // order. The second pass gives them interrupted results.
    queue = ids;
    produced.insert(ids.begin(), ids.end());
  }
  flush();

  // Every tool_use must be answered in the next user message.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (text_of(out[i], "role") != "assistant") continue;
    std::vector<std::string> ids;
    for (const auto& b : out[i]["content"])
      if (text_of(b, "type") == "tool_use") ids.push_back(text_of(b, "id"));
    if (ids.empty()) continue;
    std::set<std::string> answered;
    // List content on a user message here comes from flush and holds tool results; typed user text
    // is a plain string.
    bool next_is_list = i + 1 < out.size() && text_of(out[i + 1], "role") == "user" && out[i + 1]["content"].is_array();
    if (next_is_list)
      for (const auto& b : out[i + 1]["content"])
        if (text_of(b, "type") == "tool_result") answered.insert(text_of(b, "tool_use_id"));
    std::vector<std::string> missing;
    for (const auto& id : ids)
      if (!answered.count(id)) missing.push_back(id);
    if (missing.empty()) continue;
    std::string names;
    for (const auto& id : missing) names += (names.empty() ? "" : ", ") + id;
    kLog.warning("Adding interrupted results for unanswered tool calls: {}", names);
    Json fill = Json::array();
    for (const auto& id : missing)
      fill.push_back(Json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", kInterruptedCallText}});
    // Missing results join an existing result list, otherwise they get a user message of their
    // own. If A and B were called and just A was answered, B's filler is appended behind A's
    // result.
    if (next_is_list) {
      for (auto& b : fill) out[i + 1]["content"].push_back(std::move(b));
    } else {
      // The loop moves on to the inserted message next and passes over it, since its role is user.
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(i + 1), Json{{"role", "user"}, {"content", fill}});
    }
  }
  for (std::size_t i = 0; i < system_parts.size(); ++i) tr.system += (i ? "\n\n" : "") + system_parts[i];
  tr.messages = std::move(out);
  return tr;
}

// Takes strict and defer apart from the request, so a resend can build a plainer body from the
// same input. With caching on, it sets at most three markers, on the last message, the system text
// and the last tool, within the API's limit of four.
Json request_body(const ChatRequest& rq, bool strict, bool defer) {
  Translated tr = translate_messages(rq.messages, rq.model);
  if (rq.cache && !tr.messages.empty()) {
    Json& last = tr.messages.back();
    Json& content = last["content"];
    if (content.is_array() && !content.empty()) {
      // The marker belongs on the last block so that the cached prefix covers the whole
      // conversation. The listed types go without one; the API does not accept cache_control on
      // thinking blocks.
      Json& block = content.back();
      if (!is_type(block, {"thinking", "redacted_thinking", "server_tool_use", "tool_search_tool_result"}))
        block["cache_control"] = cache_marker();
    } else if (content.is_string() && !core::is_blank(content.get_ref<const std::string&>())) {
      // A marker needs a block to sit on, so string content becomes a list with one text block.
      // Blank text keeps its string form and gets no marker.
      content = Json::array({Json{{"type", "text"}, {"text", content.get<std::string>()}, {"cache_control", cache_marker()}}});
    }
  }
  Json body = Json::object();
  body["model"] = rq.model;
  body["max_tokens"] = rq.max_tokens;
  body["messages"] = std::move(tr.messages);
  body["stream"] = true;
  if (!tr.system.empty()) {
    if (rq.cache)
      body["system"] = Json::array({Json{{"type", "text"}, {"text", tr.system}, {"cache_control", cache_marker()}}});
    else
      body["system"] = tr.system;
  }
  if (rq.tools) {
    if (auto tools = translate_tools(*rq.tools, strict, defer); tools && !tools->empty()) {
      if (rq.cache) tools->back()["cache_control"] = cache_marker();
      body["tools"] = std::move(*tools);
    }
  }
  if (rq.temperature) {
    if (anthropic_rules::accepts_temperature(rq.model))
      body["temperature"] = *rq.temperature;
    else
      kLog.debug("Model '{}' takes no temperature; leaving it out", rq.model);
  }
  // The value "off" is treated like an absent effort: the key is left out of the body.
  if (rq.effort && *rq.effort != "off") body["output_config"] = Json{{"effort", *rq.effort}};
  return body;
}

namespace {

// One content block in progress, kept under its stream index from start to stop. The buffer
// collects JSON fragments for calls and server tools, and plain text for thinking.
struct Slot {
  enum Kind { Call, Thinking, Redacted, Server } kind = Call;
  std::string id, name, buffer, signature, data;
};

// Reads one event stream into chunks.
class StreamParser {
 public:
  // Stores references, so the request, sink and flag must outlive the parser.
  StreamParser(const ChatRequest& rq, const ChunkSink& sink, bool& yielded) : rq_(rq), sink_(sink), yielded_(yielded) {}

  // Returns false only when the sink did, which asks the reader to stop. Unknown event types and
  // data that is not JSON are passed over, while an error event throws.
  bool on_event(const net::SseEvent& ev) {
    // Ignores whatever follows message_stop, so the done chunk is sent no more than once.
    if (finished_) return true;
    auto j = parse_json(ev.data);
    if (!j) {
      kLog.debug("Skipping event data that is not JSON");
      return true;
    }
    const Json& d = *j;
    std::string type = d.is_object() ? text_of(d, "type") : "";
    if (type.empty()) type = ev.event;
    if (type == "message_start") return message_start(d);
    if (type == "content_block_start") return block_start(d);
    if (type == "content_block_delta") return block_delta(d);
    if (type == "content_block_stop") return block_stop(d);
    if (type == "message_delta") return message_delta(d);
    if (type == "message_stop") return message_stop();
    if (type == "error") {
      const Json e = d.is_object() && d.contains("error") && d["error"].is_object() ? d["error"] : Json::object();
      std::string et = text_of(e, "type"), em = text_of(e, "message");
      throw AnthropicError("Anthropic stream error: " + (et.empty() ? std::string("?") : et) + ": " +
                           (em.empty() ? std::string("no detail") : em));
    }
    return true;
  }

 private:
  // The flag is set before the sink runs, so a chunk counts as delivered even if the sink refuses
  // it or throws, and chat_completion will not send the request again.
  bool emit(const Json& chunk) {
    yielded_ = true;
    return sink_(chunk);
  }
  static long long index_of(const Json& d) {
    return d.is_object() && d.contains("index") && d["index"].is_number_integer() ? d["index"].get<long long>() : 0;
  }
  static long long count(const Json& u, const char* k) {
    return u.contains(k) && u[k].is_number_integer() ? u[k].get<long long>() : 0;
  }

  // Reports the prompt side of the usage with zero output tokens; message_delta later reports the
  // output with zero input tokens, so neither share is counted in both chunks. This chunk already
  // rules out a resend.
  bool message_start(const Json& d) {
    const Json msg = d.contains("message") && d["message"].is_object() ? d["message"] : Json::object();
    message_id_ = text_of(msg, "id");
    if (!msg.contains("usage") || !msg["usage"].is_object()) return true;
    const Json& u = msg["usage"];
    long long in = count(u, "input_tokens"), write = count(u, "cache_creation_input_tokens"),
              read = count(u, "cache_read_input_tokens");
    if (!in && !write && !read) return true;
    return emit(Json{{"usage",
                      {{"input_tokens", in}, {"output_tokens", 0}, {"cache_read_tokens", read}, {"cache_write_tokens", write}}}});
  }

  // Opens a slot for blocks that must be assembled. Text needs none, as its deltas are forwarded
  // at once, and a tool search result is complete in this event, so it is stored straight away.
  bool block_start(const Json& d) {
    long long i = index_of(d);
    const Json b = d.contains("content_block") && d["content_block"].is_object() ? d["content_block"] : Json::object();
    std::string t = text_of(b, "type");
    Slot s;
    if (t == "tool_use") {
      s.kind = Slot::Call;
      s.id = text_of(b, "id");
      s.name = text_of(b, "name");
    } else if (t == "thinking") {
      s.kind = Slot::Thinking;
      s.buffer = text_of(b, "thinking");
      s.signature = text_of(b, "signature");
    } else if (t == "redacted_thinking") {
      s.kind = Slot::Redacted;
      s.data = text_of(b, "data");
    } else if (t == "server_tool_use") {
      s.kind = Slot::Server;
      s.id = text_of(b, "id");
      s.name = text_of(b, "name");
    } else {
      if (t == "tool_search_tool_result")
        blocks_.push_back(Json{{"type", "tool_search_tool_result"},
                               {"tool_use_id", text_of(b, "tool_use_id")},
                               {"content", b.contains("content") ? b["content"] : Json()}});
      // Clears a slot left under the same index, or deltas for this block would be added to the
      // old one.
      slots_.erase(i);
      return true;
    }
    slots_[i] = std::move(s);
    return true;
  }

  bool block_delta(const Json& d) {
    long long i = index_of(d);
    const Json delta = d.contains("delta") && d["delta"].is_object() ? d["delta"] : Json::object();
    std::string t = text_of(delta, "type");
    if (t == "text_delta") {
      std::string text = text_of(delta, "text");
      if (text.empty()) return true;
      output_ = true;
      return emit(Json{{"message", {{"content", text}}}});
    }
    // Without a slot the delta has nowhere to go and is ignored.
    auto it = slots_.find(i);
    if (it == slots_.end()) return true;
    Slot& s = it->second;
    // A delta is applied only if it fits the slot's kind. Tool input comes in pieces that need not
    // be valid JSON alone, such as {"a": and then 1}, so parsing waits for block_stop.
    if (t == "input_json_delta" && (s.kind == Slot::Call || s.kind == Slot::Server))
      s.buffer += text_of(delta, "partial_json");
    else if (t == "thinking_delta" && s.kind == Slot::Thinking)
      s.buffer += text_of(delta, "thinking");
    else if (t == "signature_delta" && s.kind == Slot::Thinking)
      s.signature = text_of(delta, "signature");
    return true;
  }

  // Takes the slot out before acting on it, so a repeated stop for one index does nothing. Tool
  // calls are emitted here in one piece; the other kinds are stored for the provider_blocks chunk.
  // Thinking without a signature is discarded, as filter_block would refuse to replay it.
  bool block_stop(const Json& d) {
    long long i = index_of(d);
    auto it = slots_.find(i);
    if (it == slots_.end()) return true;
    Slot s = std::move(it->second);
    slots_.erase(it);
    switch (s.kind) {
      case Slot::Thinking:
        if (!s.signature.empty())
          blocks_.push_back(Json{{"type", "thinking"}, {"thinking", s.buffer}, {"signature", s.signature}});
        return true;
      case Slot::Redacted:
        blocks_.push_back(Json{{"type", "redacted_thinking"}, {"data", s.data}});
        return true;
      case Slot::Server: {
        if (s.id.empty()) return true;
        auto input = parse_json(s.buffer.empty() ? "{}" : s.buffer);
        blocks_.push_back(Json{{"type", "server_tool_use"},
                               {"id", s.id},
                               {"name", s.name.empty() ? std::string("tool_search_tool_bm25") : s.name},
                               {"input", input && input->is_object() ? *input : Json::object()}});
        return true;
      }
      case Slot::Call: {
        if (s.name.empty()) return true;
        // A call without arguments may send no fragments, so an empty buffer is read as {}. Text
        // that does not parse to an object also gives empty arguments.
        auto args = parse_json(s.buffer.empty() ? "{}" : s.buffer);
        output_ = true;
        // The index is that of the content block, not a count of calls: after a text block at 0,
        // the first call has index 1.
        Json call = {{"function",
                      {{"index", i}, {"name", s.name}, {"arguments", args && args->is_object() ? *args : Json::object()}, {"id", s.id}}}};
        return emit(Json{{"message", {{"tool_calls", Json::array({call})}}}});
      }
    }
    return true;
  }

  // Holds the stop reason back for the done chunk, where it stays null if none arrived.
  bool message_delta(const Json& d) {
    if (d.contains("delta") && d["delta"].is_object()) {
      const Json& delta = d["delta"];
      if (delta.contains("stop_reason") && delta["stop_reason"].is_string()) stop_reason_ = delta["stop_reason"];
    }
    if (d.contains("usage") && d["usage"].is_object()) {
      long long out = count(d["usage"], "output_tokens");
      if (out) return emit(Json{{"usage", {{"input_tokens", 0}, {"output_tokens", out}}}});
    }
    return true;
  }

  // The provider blocks go out before done, so a consumer that ends at done has already received
  // them. If the sink refuses them, done is not sent.
  bool message_stop() {
    finished_ = true;
    done_ = true;
    if (!output_) kLog.warning("Anthropic answered with neither text nor a tool call (message {})", message_id_);
    if (!blocks_.empty()) {
      Json env = {{"provider_blocks", {{"provider", "anthropic"}, {"model", rq_.model}, {"blocks", blocks_}}}};
      if (!emit(env)) return false;
    }
    Json done = {{"done", true}, {"done_reason", stop_reason_}};
    return emit(done);
  }

 public:
  // Lets run_once tell a stream that reached message_stop from one that broke off earlier.
  bool done_ = false;

 private:
  const ChatRequest& rq_;
  const ChunkSink& sink_;
  bool& yielded_;
  std::map<long long, Slot> slots_;
  Json blocks_ = Json::array();
  Json stop_reason_ = nullptr;
  std::string message_id_;
  bool output_ = false;
  bool finished_ = false;
};

// Whole seconds, rounded down: 1500 ms reads as "1".
std::string read_seconds(Millis m) { return std::to_string(m.count() / 1000); }

// Makes one attempt. False means the stream was stopped, true that it ran to its end, even if
// message_stop never came, which is just logged. Transport failures and any status but 200 become
// an AnthropicError, whose text chat_completion examines.
bool run_once(const ChatRequest& rq, bool strict, bool defer, const ChunkSink& sink, bool& yielded) {
  const auto& c = config();
  std::string base = strip_slash(std::string(core::trim(rq.base_url)));
  net::HttpRequest req = json_post(base + "/v1/messages", core::dump_json(request_body(rq, strict, defer)),
                                   c.connect_timeout, c.anthropic_read_timeout);
  req.headers = auth_headers(rq.api_key);
  req.carries_credentials = true;
  req.fresh_connection = true;
  req.cancel = rq.control.cancel;
  StreamParser parser(rq, sink, yielded);
  net::SseReader sse([&](const net::SseEvent& ev) { return parser.on_event(ev); });
  Streamed res;
  try {
    res = stream_body(
        http(), req, [&](std::string_view data) { return sse.feed(data); }, [&] { return sse.finish(); });
  } catch (const net::HttpError& e) {
    if (is_no_connection(e))
      throw AnthropicError("Could not connect to Anthropic at " + base + ". Check your network or proxy settings.");
    if (is_timeout(e))
      throw AnthropicError("Anthropic request timed out (" + transport_kind(e) + ", read=" +
                           read_seconds(c.anthropic_read_timeout) + "s).");
    throw AnthropicError(scrub("Anthropic HTTP error (" + transport_kind(e) + "): " + e.what(), rq.api_key));
  }
  if (res.stopped) return false;
  if (res.status != 200) throw AnthropicError(scrub(status_message(res.status, res.error_body), rq.api_key));
  if (!parser.done_) kLog.warning("The Anthropic stream ended without message_stop");
  return true;
}

}  // namespace

// Sends the request and falls back to plainer tools if the model refuses them. Each fallback is
// used once, so there are at most three attempts, for instance strict with tool search, then
// strict alone, then neither. Other errors go to the caller.
bool chat_completion(const ChatRequest& rq, const ChunkSink& sink) {
  if (core::is_blank(rq.api_key))
    throw AnthropicError(
        "Anthropic API key is not set. Open chat settings and paste a key, or switch the provider back to Ollama.");
  bool has_tools = rq.tools && rq.tools->is_array() && !rq.tools->empty();
  bool strict = has_tools && anthropic_rules::supports_strict_tools(rq.model);
  bool any_deferred = false;
  if (has_tools)
    for (const auto& t : *rq.tools)
      if (t.is_object() && t.contains("defer_loading") && truthy(t["defer_loading"])) any_deferred = true;
  bool defer = has_tools && any_deferred && anthropic_rules::supports_tool_search(rq.model);
  bool search_valve = false, strict_valve = false;
  for (;;) {
    bool yielded = false;
    try {
      return run_once(rq, strict, defer, sink, yielded);
    } catch (const AnthropicError& e) {
      // The sink has already received part of an answer, and a second attempt would repeat it.
      if (yielded) throw;
      std::string low = core::lower_ascii(e.what());
      bool http400 = low.find("(http 400)") != std::string::npos;
      // Tool search is tested before strict, so an error text naming both features gives up tool
      // search first and keeps strict schemas for the next attempt.
      if (defer && !search_valve && http400 &&
          (low.find("defer_loading") != std::string::npos || low.find("tool_search") != std::string::npos)) {
        search_valve = true;
        anthropic_rules::remember_no_tool_search(rq.model);
        kLog.warning("Model '{}' refused tool search; sending again without deferred tools", rq.model);
        defer = false;
        continue;
      }
      if (strict && !strict_valve && http400 && low.find("strict") != std::string::npos) {
        strict_valve = true;
        anthropic_rules::remember_no_strict(rq.model);
        kLog.warning("Model '{}' refused strict tool schemas; sending again with plain schemas", rq.model);
        strict = false;
        continue;
      }
      throw;
    }
  }
}

// Runs a complete event-stream body through the same parser without a network call. The model name
// is needed for the provider_blocks chunk. If the sink stops during feed, finish is skipped and
// the result is false.
bool parse_stream(std::string_view body, const std::string& model, const ChunkSink& sink) {
  ChatRequest rq;
  rq.model = model;
  bool yielded = false;
  StreamParser parser(rq, sink, yielded);
  net::SseReader sse([&](const net::SseEvent& ev) { return parser.on_event(ev); });
  return sse.feed(body) && sse.finish();
}

// Uses the streaming path and folds its chunks into one result. The sink returns true each time,
// so it never ends the stream itself; errors from chat_completion pass through.
Json chat_completion_full(const ChatRequest& request) {
  ChunkFolder folder;
  chat_completion(request, [&](const Json& chunk) {
    folder.add(chunk);
    return true;
  });
  return folder.result();
}

// Collects models page by page, using the last_id of one page as the after_id of the next. An
// error on a later page throws, and the entries gathered so far are lost.
Json list_models(const std::string& api_key, const std::string& base_url) {
  if (core::is_blank(api_key)) throw AnthropicError("API key required to list models.");
  const auto& c = config();
  std::string base = strip_slash(std::string(core::trim(base_url)));
  Json out = Json::array();
  std::string after;
  // The bound ends the loop even if the server keeps reporting more pages.
  for (int page = 0; page < 1000; ++page) {
    net::HttpRequest req;
    req.url = base + "/v1/models?limit=100" + (after.empty() ? "" : "&after_id=" + net::url_encode(after));
    req.headers = {{"x-api-key", api_key}, {"anthropic-version", kVersion}};
    req.carries_credentials = true;
    req.fresh_connection = true;
    req.connect_timeout = c.listing_timeout;
    req.read_timeout = c.listing_timeout;
    req.total_timeout = c.listing_timeout;
    net::HttpResponse res;
    try {
      res = http().send(req);
    } catch (const net::HttpError& e) {
      if (is_no_connection(e)) throw AnthropicError("Could not connect to Anthropic at " + base + " for /v1/models.");
      if (is_timeout(e)) throw AnthropicError("Timed out listing Anthropic models (" + transport_kind(e) + ").");
      throw AnthropicError("HTTP error listing Anthropic models: " + transport_kind(e));
    }
    if (res.status != 200) throw AnthropicError(scrub(status_message(res.status, res.body), api_key));
    auto j = parse_json(res.body);
    if (!j || !j->is_object()) throw AnthropicError("Anthropic returned a model list that is not a JSON object.");
    if (j->contains("data") && (*j)["data"].is_array())
      for (const auto& m : (*j)["data"]) {
        std::string id = text_of(m, "id");
        if (id.empty()) continue;
        out.push_back(Json{{"id", id}, {"display_name", text_of(m, "display_name")}});
      }
    bool more = j->contains("has_more") && (*j)["has_more"].is_boolean() && (*j)["has_more"].get<bool>();
    after = text_of(*j, "last_id");
    // Without a last_id the next request would fetch the first page again, so the listing ends
    // there even if has_more is true.
    if (!more || after.empty()) break;
  }
  return out;
}

}  // namespace llm::anthropic
