#pragma once
// The one place that turns failures into statuses and the error body shapes. Routes raise
// core::Error (kind, sentence, optional code and payload) and never pick a status themselves.
//
// Bodies:
// - {"detail": sentence or payload, "code": code when there is one}: every refusal by default;
// - plain text: the frame's host and CORS refusals;
// - {"detail": [problems]}: a ValidationError, 422;
// - {"error": code, <payload fields>, "detail": sentence}: the codes the undo routes answer with,
//   so the client can branch on them;
// - {"detail": "Internal server error", "type": ...}: an unexpected failure (kind Database or
//   Internal, or no core::Error at all). A route that wraps a failure with std::throw_with_nested
//   has chosen the sentence the client sees, so that sentence is answered instead;
// - busy: 503 db_busy with Retry-After.
// A database failure of a named constraint listed here answers with that constraint's kind and
// sentence. Every 5xx is logged with its cause chain (type and message).
#include <exception>
#include <string>

#include "api/http.h"

namespace api {

// Maps the exception in flight to its response and logs it (busy: a warning; any other 5xx: an
// error with the type and message of the failure and of every cause it wraps).
Response error_response(std::exception_ptr error, const std::string& method, const std::string& path);

// A refusal the frame decides before routing (host, CORS, origin, maintenance gate, upload size),
// answered in the same body styles as a route's.
Response refusal_response(const core::Error& error, const std::string& method, const std::string& path);

// A failure the HTTP library answers itself (malformed or oversized requests): its reason phrase as the detail.
Response library_refusal(int status);

int status_for(core::ErrorKind kind);

}  // namespace api
