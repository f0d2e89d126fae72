/*
 * Splits a multipart/form-data body into parts while it arrives in pieces of any size. feed
 * appends bytes to buf_ and runs step until it can go no further; each step consumes what it
 * recognised from the front of buf_ and moves state_ on. The path is preamble, boundary, headers,
 * body, then back to the boundary until the closing one ends the form. For each part the start
 * callback runs before the sink gets its bytes, and a false from either fails the form for good.
 */
#include "api/multipart.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace api {

namespace {

// Header blocks past this are no form a browser sends.
constexpr std::size_t kMaxPartHeaderBytes = 16384;
// RFC 2046 allows 70; longer ones are taken as long as they stay far below a header block.
constexpr std::size_t kMaxBoundaryBytes = 256;

// The unsigned char parameter matters: tolower is undefined for negative char values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The parameters of a header value ("form-data; name=\"a\"; filename=\"b\""), names lower-cased,
// quoted values unquoted. A semicolon inside quotes belongs to the value.
std::vector<std::pair<std::string, std::string>> header_params(const std::string& value) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = value.find(';');
  while (i != std::string::npos && i < value.size()) {
    // At the top of the loop i is always on a semicolon, which this steps over.
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t eq = value.find('=', i);
    std::size_t semi = value.find(';', i);
    // A piece with no equals sign before the next semicolon is skipped; when no semicolon is left
    // either, i becomes npos and the loop ends.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      i = semi;
      continue;
    }
    std::string name = lower(trim(value.substr(i, eq - i)));
    std::size_t v = eq + 1;
    std::string val;
    if (v < value.size() && value[v] == '"') {
      std::size_t close = value.find('"', v + 1);
      // An unclosed quote takes the rest of the value, and the search for a semicolon from there
      // ends the loop.
      if (close == std::string::npos) close = value.size();
      val = value.substr(v + 1, close - v - 1);
      // Searching from the closing quote keeps a semicolon inside the quotes, as in
      // filename="a;b", from splitting the value.
      i = value.find(';', close);
    } else {
      i = value.find(';', v);
      val = trim(value.substr(v, i == std::string::npos ? std::string::npos : i - v));
    }
    out.emplace_back(std::move(name), std::move(val));
  }
  return out;
}

}  // namespace

// The media type is matched in any case, but the boundary is returned with its case intact because
// the body is compared with it byte for byte.
std::optional<std::string> form_boundary(const std::string& content_type) {
  std::string type = lower(trim(content_type.substr(0, content_type.find(';'))));
  if (type != "multipart/form-data") return std::nullopt;
  for (auto& [k, v] : header_params(content_type))
    if (k == "boundary" && !v.empty() && v.size() <= kMaxBoundaryBytes) return v;
  return std::nullopt;
}

MultipartReader::MultipartReader(const std::string& boundary, PartStart start, ChunkSink sink)
    : delimiter_("\r\n--" + boundary), start_(std::move(start)), sink_(std::move(sink)) {}

bool MultipartReader::feed(const char* data, std::size_t n) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;  // the epilogue is ignored
  buf_.append(data, n);
  while (step()) {
  }
  return state_ != State::Failed;
}

// Needs the blank line ending the headers to be in buf_ already. Fails on a non-blank line without
// a colon, on a part without a form-data disposition, or when the start callback refuses; unknown
// headers are ignored.
bool MultipartReader::start_part() {
  // Header lines, CRLF separated, the block without its closing blank line.
  part_ = FormPart{};
  bool disposition = false;
  std::size_t pos = 0;
  const std::string block = buf_.substr(0, buf_.find("\r\n\r\n"));
  while (pos <= block.size()) {
    std::size_t end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(pos, end - pos);
    pos = end + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      if (trim(line).empty()) continue;
      return false;
    }
    std::string name = lower(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      if (lower(trim(value.substr(0, value.find(';')))) != "form-data") return false;
      disposition = true;
      for (auto& [k, v] : header_params(value)) {
        if (k == "name") part_.name = v;
        if (k == "filename") part_.filename = v;
      }
    } else if (name == "content-type") {
      part_.content_type = value;
    }
  }
  if (!disposition) return false;
  return start_(part_);
}

// Returns true when the state moved on and the rest of buf_ may allow another step, false when
// more bytes are needed or the form is done or failed.
bool MultipartReader::step() {
  switch (state_) {
    case State::Preamble: {
      // The body opens with the first boundary (a preamble before it is allowed and skipped).
      const std::string first = delimiter_.substr(2);
      // At the very start of the body the boundary has no CRLF before it, so it is compared
      // without those two bytes.
      if (buf_.size() >= first.size() && buf_.compare(0, first.size(), first) == 0) {
        buf_.erase(0, first.size());
        state_ = State::AfterBoundary;
        return true;
      }
      std::size_t at = buf_.find(delimiter_);
      if (at != std::string::npos) {
        buf_.erase(0, at + delimiter_.size());
        state_ = State::AfterBoundary;
        return true;
      }
      // Reached only while no boundary has been found; the limit stops buf_ growing without end on
      // a preamble.
      if (buf_.size() > kMaxPartHeaderBytes) {
        state_ = State::Failed;
        return false;
      }
      return false;
    }
    case State::AfterBoundary: {
      // Two bytes decide what follows: "--" closes the form, CRLF opens another part. They may
      // arrive in separate feeds.
      if (buf_.size() < 2) return false;
      if (buf_.compare(0, 2, "--") == 0) {
        buf_.clear();
        state_ = State::Done;
        return false;
      }
      if (buf_.compare(0, 2, "\r\n") != 0) {
        state_ = State::Failed;
        return false;
      }
      buf_.erase(0, 2);
      state_ = State::Headers;
      return true;
    }
    case State::Headers: {
      std::size_t end = buf_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (buf_.size() > kMaxPartHeaderBytes) state_ = State::Failed;
        return false;
      }
      // One large feed can bring an oversized header block together with its end, so the size is
      // tested here too. start_part reads the block from buf_ and must run before the erase below.
      if (end > kMaxPartHeaderBytes || !start_part()) {
        state_ = State::Failed;
        return false;
      }
      buf_.erase(0, end + 4);
      state_ = State::Body;
      return true;
    }
    case State::Body: {
      std::size_t at = buf_.find(delimiter_);
      if (at != std::string::npos) {
        // An empty field has the delimiter at position 0; its part was announced but the sink is
        // not called.
        if (at > 0 && !sink_(buf_.data(), at)) {
          state_ = State::Failed;
          return false;
        }
        buf_.erase(0, at + delimiter_.size());
        state_ = State::AfterBoundary;
        return true;
      }
      // Everything but a tail that could begin the delimiter belongs to the current form field.
      if (buf_.size() >= delimiter_.size()) {
        // A delimiter may be cut between two feeds, so one byte less than its length is held back.
        // With boundary "abc" the delimiter has 7 bytes: of 20 buffered bytes 14 are delivered and
        // 6 kept.
        std::size_t keep = delimiter_.size() - 1;
        std::size_t give = buf_.size() - keep;
        if (!sink_(buf_.data(), give)) {
          state_ = State::Failed;
          return false;
        }
        buf_.erase(0, give);
      }
      return false;
    }
    case State::Done:
    case State::Failed:
      return false;
  }
  return false;
}

}  // namespace api
