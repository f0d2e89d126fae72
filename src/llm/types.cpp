/*
 * Reads and folds the JSON chunks that provider clients push, and holds the text and error helpers
 * they share. The readers check a field's type before using it, so a field of the wrong shape
 * counts as absent instead of throwing. A ChunkFolder takes chunks through add in arrival order,
 * and result builds the whole message from what has been gathered. The remaining functions convert
 * tool arguments, mask secrets and put names to transport failures.
 */
#include "llm/types.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "net/http_client.h"

namespace llm {

const char* const kInterruptedCallText =
    "[interrupted \u2014 tool did not run; the chat session was closed before the result was recorded]";

// Only a boolean true ends the stream; 1 or "true" does not.
bool is_done_chunk(const Json& chunk) {
  auto it = chunk.find("done");
  return it != chunk.end() && it->is_boolean() && it->get<bool>();
}

bool has_output(const Json& chunk) {
  auto m = chunk.find("message");
  if (m == chunk.end() || !m->is_object()) return false;
  auto c = m->find("content");
  if (c != m->end() && c->is_string() && !c->get_ref<const std::string&>().empty()) return true;
  auto t = m->find("tool_calls");
  return t != m->end() && t->is_array() && !t->empty();
}

// The three parts fold differently: text is appended, a tool call replaces the one with the same
// index, and the latest provider_blocks object replaces the earlier one.
void ChunkFolder::add(const Json& chunk) {
  if (!chunk.is_object()) return;
  // Handled before the message check, so a chunk that carries blocks but no message still counts.
  if (auto pb = chunk.find("provider_blocks"); pb != chunk.end() && pb->is_object()) blocks_ = *pb;
  auto m = chunk.find("message");
  if (m == chunk.end() || !m->is_object()) return;
  if (auto c = m->find("content"); c != m->end() && c->is_string()) content_ += c->get_ref<const std::string&>();
  auto t = m->find("tool_calls");
  if (t == m->end() || !t->is_array()) return;
  for (const auto& entry : *t) {
    // An entry without an integer function.index takes the number of calls held so far: three
    // unindexed entries get 0, 1 and 2 and keep their arrival order.
    long long index = static_cast<long long>(calls_.size());
    if (entry.is_object()) {
      auto fn = entry.find("function");
      if (fn != entry.end() && fn->is_object()) {
        auto ix = fn->find("index");
        if (ix != fn->end() && ix->is_number_integer()) index = ix->get<long long>();
      }
    }
    // The entry is stored whole, so argument fragments sent under one index are not joined here.
    calls_[index] = entry;
  }
}

// Calls come out in ascending index order, from the map, and the indexes themselves are dropped
// from the array positions. Nothing is cleared, so it can be called in mid-stream.
Json ChunkFolder::result() const {
  Json out = Json::object();
  out["content"] = content_;
  Json calls = Json::array();
  for (const auto& [i, c] : calls_) calls.push_back(c);
  out["tool_calls"] = std::move(calls);
  if (blocks_) out["provider_blocks"] = *blocks_;
  return out;
}

std::optional<Json> parse_json(std::string_view text) {
  Json j = core::parse_json(text);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Text that parses to something other than an object, such as "[1]", also gives {}.
Json arguments_object(const Json& arguments) {
  if (arguments.is_object()) return arguments;
  if (arguments.is_string()) {
    auto j = parse_json(arguments.get_ref<const std::string&>());
    if (j && j->is_object()) return *j;
  }
  return Json::object();
}

// Text is passed on without parsing, so the result is valid JSON only if the given text was.
std::string arguments_text(const Json& arguments) {
  if (arguments.is_object()) return core::dump_json(arguments);
  if (arguments.is_string()) return arguments.get<std::string>();
  return "{}";
}

std::string text_of(const Json& value, const char* key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string first_chars(const std::string& text, std::size_t n) { return std::string(core::cut(text, n)); }

std::string scrub(std::string text, const std::string& secret) {
  // An empty secret would match at every position, and a very short one would hit ordinary text.
  if (secret.size() < 4) return text;
  // The search resumes after the four mask characters, so the loop ends even when the secret
  // itself consists of asterisks.
  for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 4))
    text.replace(pos, secret.size(), "****");
  return text;
}

std::string transport_kind(const net::HttpError& e) {
  switch (e.kind()) {
    case net::FailureKind::Timeout:
      switch (e.timeout_phase()) {
        case net::TimeoutPhase::Read:
          return "ReadTimeout";
        case net::TimeoutPhase::Connect:
          return "ConnectTimeout";
        default:
          return "Timeout";
      }
    case net::FailureKind::Connect:
      // A connect failure that carries a status broke off after an answer had begun;
      // is_no_connection draws the same line.
      return e.status() ? "RemoteProtocolError" : "ConnectError";
    case net::FailureKind::Tls:
      return "TLSError";
    case net::FailureKind::TooLarge:
      return "ResponseTooLarge";
    case net::FailureKind::HttpStatus:
      return "HTTPStatusError";
  }
  // Reached for a failure kind that has no case above.
  return "TransportError";
}

bool is_no_connection(const net::HttpError& e) { return e.kind() == net::FailureKind::Connect && !e.status(); }
bool is_timeout(const net::HttpError& e) { return e.kind() == net::FailureKind::Timeout; }

}  // namespace llm
