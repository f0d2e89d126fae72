#pragma once
// A streaming multipart/form-data reader over the raw body: the frame feeds it the bytes as they
// arrive (so the upload guard counts what the client sends, framing included) and it announces
// each part and hands on each field's bytes without holding the body.
#include <cstddef>
#include <optional>
#include <string>

#include "api/http.h"

namespace api {

// The boundary of a multipart/form-data Content-Type; nullopt when it is no such type or names none.
std::optional<std::string> form_boundary(const std::string& content_type);

class MultipartReader {
 public:
  MultipartReader(const std::string& boundary, PartStart start, ChunkSink sink);
  // Takes the next bytes of the body; false once the form is malformed or a callback stopped it.
  bool feed(const char* data, std::size_t n);
  // The body has ended: true when the form was complete (its closing boundary seen).
  bool finish() const { return state_ == State::Done; }

 private:
  enum class State { Preamble, AfterBoundary, Headers, Body, Done, Failed };
  bool step();
  bool start_part();

  std::string delimiter_;  // "\r\n--" + boundary; the first one lacks its CRLF
  PartStart start_;
  ChunkSink sink_;
  State state_ = State::Preamble;
  std::string buf_;
  FormPart part_;
};

}  // namespace api
