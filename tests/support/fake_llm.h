#pragma once
// A scripted model for chat tests: each call to the provider's chat route takes the next scripted
// reply (text, tool calls, a cut-off, a failure) and answers it in that provider's streaming wire
// format, so the real provider clients parse it. Also a reader of a chat turn's event stream
// over a raw connection, for tests that answer a turn while it waits.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "support/fake_http_server.h"
#include "support/test_server.h"

namespace qvtest {

struct LlmCall {
  std::string name;
  Json arguments = Json::object();
  std::string id;  // empty: the wire format's own (or none)
};

struct LlmReply {
  std::string text;
  std::vector<LlmCall> calls;
  std::string done_reason = "stop";  // "length" for a reply cut off at the output limit
  int fail_status = 0;               // an HTTP failure instead of a reply
  // Runs on the fake's thread before the reply is sent (advance a clock, wait for a signal).
  std::function<void()> before;
};

enum class Wire { OpenAI, Ollama, Anthropic };

class FakeLlm {
 public:
  explicit FakeLlm(Wire wire);
  // Replies to the coming calls, in order; once they are used up every call answers `fallback`.
  void script(std::vector<LlmReply> replies);
  void set_fallback(LlmReply reply);
  // The settings rows that point the chat at this fake (provider, base URL, model, key).
  std::vector<std::pair<std::string, std::string>> settings() const;
  // Writes them through the settings routes of a test server.
  void install(TestServer& srv) const;
  // The JSON bodies of the chat calls so far.
  std::vector<Json> bodies() const;
  std::size_t calls() const;
  FakeHttpServer& http() { return http_; }
  Wire wire() const { return wire_; }

 private:
  FakeReply render(const LlmReply& r) const;
  std::string chat_path() const;
  Wire wire_;
  FakeHttpServer http_;
  mutable std::mutex mu_;
  std::deque<LlmReply> replies_;
  LlmReply fallback_;
};

struct SseEvent {
  std::string name;
  Json data;
};

// Parses a whole event stream (comment lines skipped).
std::vector<SseEvent> parse_events(const std::string& body);
std::vector<std::string> event_names(const std::vector<SseEvent>& events);
// The data of the first event with this name; null when none.
Json first_event(const std::vector<SseEvent>& events, const std::string& name);

// POST /api/chat on a raw connection, read event by event.
class ChatStream {
 public:
  ChatStream(int port, const Json& body);
  // Reads until an event of this name (after the ones already taken by earlier waits) has
  // arrived and returns its data; null when the stream ended first.
  Json wait_for(const std::string& name);
  // Reads to the end of the stream.
  const std::vector<SseEvent>& finish();
  const std::vector<SseEvent>& events() const { return events_; }
  void close() { conn_.shutdown(); }

 private:
  bool read_more();
  RawConnection conn_;
  std::string raw_;
  bool ended_ = false;
  std::size_t parsed_to_ = 0;  // bytes of the decoded body already parsed into events
  std::string body_;
  std::size_t taken_ = 0;      // events consumed by wait_for
  std::vector<SseEvent> events_;
  bool headers_done_ = false;
  std::size_t raw_pos_ = 0;
};

// Runs one whole turn and returns its events.
std::vector<SseEvent> chat_turn(TestServer& srv, const Json& body);

}  // namespace qvtest
