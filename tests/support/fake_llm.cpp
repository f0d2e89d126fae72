/*
 * Plays the model's side of a chat. The constructor registers the wire's chat route; a request
 * there takes one reply from the shared queue or the fallback, and render turns it into that
 * wire's chunks. The queue and fallback are guarded by a mutex because the route runs on the
 * fake's thread while a test may still be scripting. The second half works in the other direction:
 * parse_events splits a finished event stream, and ChatStream does the same step by step over a
 * raw connection, keeping its read positions between calls.
 */
#include "support/fake_llm.h"

#include <stdexcept>

namespace qvtest {

namespace {

std::string sse_data(const Json& data) { return "data: " + data.dump() + "\n\n"; }
std::string sse_event(const std::string& name, const Json& data) { return "event: " + name + "\n" + sse_data(data); }

// Each part becomes its own chunk with no delay, so the piece boundaries chosen by render are
// kept. An empty list still yields one empty chunk, so the reply has at least one.
FakeReply chunked(std::vector<std::string> parts, const std::string& type) {
  FakeReply r;
  r.content_type = type;
  for (auto& p : parts) r.chunks.push_back(FakeChunk{std::move(p), milliseconds(0)});
  if (r.chunks.empty()) r.chunks.push_back(FakeChunk{"", milliseconds(0)});
  return r;
}

// Cuts at half the byte count, rounded down: "Done." gives "Do" and "ne.". A one-byte string gives
// an empty first piece, and joining both pieces restores the input.
std::string half(const std::string& s, bool first) { return first ? s.substr(0, s.size() / 2) : s.substr(s.size() / 2); }

}  // namespace

FakeLlm::FakeLlm(Wire wire) : wire_(wire) {
  fallback_.text = "Done.";
  http_.on("POST", chat_path(), FakeHandler([this](const RecordedRequest&) {
             LlmReply r;
             {
               // The lock covers only the choice of reply. It is released before the hook and
               // render run, so a hook that blocks does not stop a test from calling script or
               // set_fallback.
               std::lock_guard lock(mu_);
               if (!replies_.empty()) {
                 r = std::move(replies_.front());
                 replies_.pop_front();
               } else {
                 // Copied, not moved, because the fallback has to answer every later call too.
                 r = fallback_;
               }
             }
             if (r.before) r.before();
             return render(r);
           }));
  if (wire_ == Wire::Ollama) {
    http_.on("POST", "/ollama/api/show",
             FakeReply::json(R"({"capabilities":["completion","tools"],"model_info":{"general.architecture":"qwen2","qwen2.context_length":32768}})"));
  }
}

std::string FakeLlm::chat_path() const {
  switch (wire_) {
    case Wire::OpenAI: return "/openai/v1/chat/completions";
    case Wire::Ollama: return "/ollama/api/chat";
    case Wire::Anthropic: return "/anthropic/v1/messages";
  }
  return {};
}

// Appends to what is still queued, so two calls in a row play their replies one after the other.
void FakeLlm::script(std::vector<LlmReply> replies) {
  std::lock_guard lock(mu_);
  for (auto& r : replies) replies_.push_back(std::move(r));
}

void FakeLlm::set_fallback(LlmReply reply) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(reply);
}

std::vector<std::pair<std::string, std::string>> FakeLlm::settings() const {
  const std::string base = http_.url();
  switch (wire_) {
    case Wire::OpenAI:
      return {{"llm_provider", "openai"}, {"openai_base_url", base + "/openai/v1"}, {"openai_model", "gpt-4o"},
              {"openai_api_key", "sk-test-secret-4711"}, {"llm_critique_enabled", "false"}};
    case Wire::Ollama:
      return {{"llm_provider", "ollama"}, {"llm_base_url", base + "/ollama"}, {"llm_model", "llama3.1:8b"}};
    case Wire::Anthropic:
      return {{"llm_provider", "anthropic"}, {"anthropic_base_url", base + "/anthropic"},
              {"anthropic_api_key", "ak-test-secret-4711"}, {"llm_critique_enabled", "false"}};
  }
  return {};
}

// Goes through the HTTP routes one setting at a time and throws at the first answer other than
// 200, so a test stops here instead of running against a half-configured server.
void FakeLlm::install(TestServer& srv) const {
  for (const auto& [k, v] : settings()) {
    auto r = srv.put("/api/settings/" + k, Json{{"value", v}});
    if (r.status != 200) throw std::runtime_error("could not set " + k + ": " + r.body);
  }
}

// Filters by the chat path, which leaves out requests to other routes such as Ollama's show route.
std::vector<Json> FakeLlm::bodies() const {
  std::vector<Json> out;
  for (const auto& r : http_.requests())
    if (r.path == chat_path()) out.push_back(Json::parse(r.body));
  return out;
}

std::size_t FakeLlm::calls() const { return http_.count(chat_path()); }

FakeReply FakeLlm::render(const LlmReply& r) const {
  // A failure wins over everything else in the reply: text and calls are ignored and a plain JSON
  // error is sent instead of a stream.
  if (r.fail_status) return FakeReply::json(R"({"error":{"message":"scripted failure","type":"server_error"}})", r.fail_status);
  std::vector<std::string> parts;
  switch (wire_) {
    case Wire::OpenAI: {
      if (!r.text.empty()) {
        // Two pieces, so the client streams more than one message event.
        parts.push_back(sse_data({{"choices", {{{"index", 0}, {"delta", {{"content", half(r.text, true)}}}}}}}));
        parts.push_back(sse_data({{"choices", {{{"index", 0}, {"delta", {{"content", half(r.text, false)}}}}}}}));
      }
      for (std::size_t i = 0; i < r.calls.size(); ++i) {
        const auto& c = r.calls[i];
        // Ids left empty are numbered from 1, so the first call becomes "call_1", while the index
        // sent on the wire starts at 0.
        const std::string id = c.id.empty() ? "call_" + std::to_string(i + 1) : c.id;
        // A string is sent as it stands, which lets a test script arguments that are not valid
        // JSON; any other value is serialized first.
        const std::string args = c.arguments.is_string() ? c.arguments.get<std::string>() : c.arguments.dump();
        parts.push_back(sse_data(
            {{"choices",
              {{{"index", 0},
                {"delta",
                 {{"tool_calls",
                   {{{"index", i}, {"id", id}, {"type", "function"}, {"function", {{"name", c.name}, {"arguments", half(args, true)}}}}}}}}}}}}));
        // The second piece carries only the index and the rest of the arguments, so the client
        // must join pieces by index. {"a":1} arrives as {"a and then ":1}.
        parts.push_back(sse_data(
            {{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {{{"index", i}, {"function", {{"arguments", half(args, false)}}}}}}}}}}}}));
      }
      std::string finish = r.done_reason;
      // Only the default reason is changed. A reply with calls and "length" keeps "length", so a
      // cut-off during a tool call can be played.
      if (finish == "stop" && !r.calls.empty()) finish = "tool_calls";
      parts.push_back(sse_data({{"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", finish}}}}}));
      // The token counts come in a chunk of their own with an empty choices list, so a client must
      // not assume a first choice is there.
      parts.push_back(sse_data({{"choices", Json::array()}, {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 10}}}}));
      parts.push_back("data: [DONE]\n\n");
      return chunked(std::move(parts), "text/event-stream");
    }
    case Wire::Ollama: {
      if (!r.text.empty()) {
        parts.push_back(Json{{"message", {{"role", "assistant"}, {"content", half(r.text, true)}}}, {"done", false}}.dump() + "\n");
        parts.push_back(Json{{"message", {{"role", "assistant"}, {"content", half(r.text, false)}}}, {"done", false}}.dump() + "\n");
      }
      if (!r.calls.empty()) {
        Json calls = Json::array();
        // Arguments go out as a JSON value, not as serialized text, and a scripted id is not sent
        // on this wire.
        for (const auto& c : r.calls) calls.push_back({{"function", {{"name", c.name}, {"arguments", c.arguments}}}});
        parts.push_back(Json{{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}}, {"done", false}}.dump() + "\n");
      }
      parts.push_back(Json{{"done", true}, {"done_reason", r.done_reason}, {"prompt_eval_count", 100}, {"eval_count", 10}}.dump() + "\n");
      return chunked(std::move(parts), "application/x-ndjson");
    }
    case Wire::Anthropic: {
      parts.push_back(sse_event("message_start", {{"type", "message_start"},
                                                  {"message", {{"id", "msg_1"}, {"usage", {{"input_tokens", 100}, {"output_tokens", 1}}}}}}));
      // One counter runs over text and tool blocks alike. With text and two calls the blocks are
      // 0, 1 and 2; without text the first call is block 0.
      int index = 0;
      if (!r.text.empty()) {
        parts.push_back(sse_event("content_block_start", {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
        parts.push_back(sse_event("content_block_delta", {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", r.text}}}}));
        parts.push_back(sse_event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        ++index;
      }
      for (std::size_t i = 0; i < r.calls.size(); ++i) {
        const auto& c = r.calls[i];
        const std::string id = c.id.empty() ? "toolu_" + std::to_string(i + 1) : c.id;
        parts.push_back(sse_event("content_block_start", {{"type", "content_block_start"}, {"index", index},
                                                          {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", c.name}, {"input", Json::object()}}}}));
        // The arguments travel in one delta and are always serialized, so a string value arrives
        // quoted, unlike on the OpenAI wire.
        parts.push_back(sse_event("content_block_delta", {{"type", "content_block_delta"}, {"index", index},
                                                          {"delta", {{"type", "input_json_delta"}, {"partial_json", c.arguments.dump()}}}}));
        parts.push_back(sse_event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        ++index;
      }
      // Maps the scripted reason to this wire's names: "stop" becomes "end_turn" without calls and
      // "tool_use" with them, "length" becomes "max_tokens", and other values pass unchanged.
      std::string stop = r.done_reason == "stop" ? (r.calls.empty() ? "end_turn" : "tool_use") : r.done_reason;
      if (stop == "length") stop = "max_tokens";
      parts.push_back(sse_event("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", stop}}}, {"usage", {{"output_tokens", 10}}}}));
      parts.push_back(sse_event("message_stop", {{"type", "message_stop"}}));
      return chunked(std::move(parts), "text/event-stream");
    }
  }
  return FakeReply::json("{}", 500);
}

std::vector<SseEvent> parse_events(const std::string& body) {
  std::vector<SseEvent> out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    auto end = body.find("\n\n", pos);
    // A last block without its closing blank line is dropped. ChatStream depends on complete
    // blocks and passes text only up to the last separator.
    if (end == std::string::npos) break;
    std::string block = body.substr(pos, end - pos);
    pos = end + 2;
    SseEvent e;
    bool any = false;
    std::size_t lp = 0;
    while (lp <= block.size()) {
      auto nl = block.find('\n', lp);
      std::string line = block.substr(lp, nl == std::string::npos ? std::string::npos : nl - lp);
      // Without a further newline the position moves one past the end, which is what stops the
      // loop; the condition uses <= so that an empty last line is still visited.
      lp = nl == std::string::npos ? block.size() + 1 : nl + 1;
      if (line.rfind("event: ", 0) == 0) {
        e.name = line.substr(7);
        any = true;
      } else if (line.rfind("data: ", 0) == 0) {
        // The data must be valid JSON, or the parse throws. If a block has several data lines, the
        // last one replaces the earlier ones.
        e.data = Json::parse(line.substr(6));
        any = true;
      }
    }
    // Blocks with neither a name nor data, such as a lone comment line, produce no event.
    if (any) out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> event_names(const std::vector<SseEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

Json first_event(const std::vector<SseEvent>& events, const std::string& name) {
  for (const auto& e : events)
    if (e.name == name) return e.data;
  return nullptr;
}

ChatStream::ChatStream(int port, const Json& body) : conn_(port) {
  const std::string text = body.dump();
  // The length is the byte count of the serialized body, and "Connection: close" asks the server
  // to end the connection after this one response.
  conn_.send("POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
}

// Reads more bytes, de-chunks what has arrived and parses the complete events.
bool ChatStream::read_more() {
  if (ended_) return false;
  // A failed read marks the end but does not return, so bytes already received are still decoded
  // and parsed below.
  if (!conn_.read_some(60.0)) {
    ended_ = true;
  }
  // This is everything received so far, not just the new bytes, so raw_pos_ stays valid as an
  // offset from the start.
  raw_ = conn_.received();
  if (!headers_done_) {
    auto h = raw_.find("\r\n\r\n");
    if (h == std::string::npos) return true;
    headers_done_ = true;
    raw_pos_ = h + 4;
  }
  // Chunked transfer coding: size line, data, CRLF.
  while (true) {
    auto nl = raw_.find("\r\n", raw_pos_);
    if (nl == std::string::npos) break;
    const std::size_t size = std::stoul(raw_.substr(raw_pos_, nl - raw_pos_), nullptr, 16);
    if (size == 0) {
      ended_ = true;
      break;
    }
    // Waits for the whole chunk and its line end before taking it. For "5\r\nhello\r\n" at
    // position 0, nl is 1, the data starts at 3 and 10 bytes are needed; raw_pos_ then moves to
    // 10.
    if (raw_.size() < nl + 2 + size + 2) break;
    body_ += raw_.substr(nl + 2, size);
    raw_pos_ = nl + 2 + size + 2;
  }
  // A chunk may end in the middle of an event, so only text up to the last blank line is parsed;
  // the rest waits in body_ for the next read.
  auto last = body_.rfind("\n\n");
  if (last != std::string::npos && last + 2 > parsed_to_) {
    auto more = parse_events(body_.substr(parsed_to_, last + 2 - parsed_to_));
    for (auto& e : more) events_.push_back(std::move(e));
    parsed_to_ = last + 2;
  }
  return true;
}

Json ChatStream::wait_for(const std::string& name) {
  for (;;) {
    for (; taken_ < events_.size(); ++taken_) {
      // The increment consumes the match, so the next wait starts after it. Events passed over are
      // consumed as well: waiting for a later event first means an earlier one can no longer be
      // waited for, though events() still holds it.
      if (events_[taken_].name == name) return events_[taken_++].data;
    }
    if (ended_) return nullptr;
    read_more();
  }
}

const std::vector<SseEvent>& ChatStream::finish() {
  while (!ended_) read_more();
  return events_;
}

// Returns only when the response is complete, so a turn that needs an answer midway has to be
// driven with ChatStream instead.
std::vector<SseEvent> chat_turn(TestServer& srv, const Json& body) {
  auto r = srv.post("/api/chat", body);
  if (r.status != 200) throw std::runtime_error("chat turn answered " + std::to_string(r.status) + ": " + r.body);
  return parse_events(r.body);
}

}  // namespace qvtest
