/*
 * Turns a failure into an HTTP response and decides how it is logged. error_response sorts the
 * exception by type; a core::Error, whether raised by a route or by the frame, goes through
 * core_error_response. That function first swaps in a constraint's refusal if there is one, then
 * deals with a busy database, logs what needs logging, and picks the body style. The tables at the
 * top drive that choice by error code or path prefix, so a new code or resource is usually a
 * matter of adding an entry.
 */
#include "api/error_mapping.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/context.h"
#include "core/log.h"
#include "db/error.h"
#include "db/refusals.h"

namespace api {

namespace {
const core::log::Logger kLog("api.errors");

using K = core::ErrorKind;

// Refusals of the frame answered as plain text, before any route (and its JSON) is involved.
constexpr std::string_view kPlainTextCodes[] = {"invalid_host", "cors_origin_disallowed"};

// Refusals that tell the client when to come back.
struct RetryAfter {
  std::string_view code;
  // Kept as text because it is written into the header unchanged.
  std::string_view seconds;
};
constexpr RetryAfter kRetryAfter[] = {{"throttled", "3"}, {"restore_in_progress", "2"}};

// Codes answered as {"error": code, ..., "detail": sentence}.
constexpr std::string_view kErrorFieldCodes[] = {"nothing_to_undo", "nothing_to_redo", "not_undoable",
                                                 "undo_conflict",   "redo_conflict",   "jira_mapped",
                                                 "task_has_actuals"};

// Resources whose refusals answer {"code", "message"}.
constexpr std::string_view kCodeMessagePrefixes[] = {"/api/local-ai"};

// Matches a prefix only where a path segment ends: "/api/local-ai" and "/api/local-ai/x" match,
// "/api/local-aix" does not. The size test comes before the index so that the character after the
// prefix exists when it is read. An error without a code never matches, since this body style has
// nothing to put in "code".
bool answers_code_message(const std::string& path, const core::Error& e) {
  if (e.code().empty()) return false;
  for (auto prefix : kCodeMessagePrefixes)
    if (path.compare(0, prefix.size(), prefix) == 0 &&
        (path.size() == prefix.size() || path[prefix.size()] == '/' || path[prefix.size()] == '?'))
      return true;
  return false;
}

// Keeps each part of the location in its own JSON type, so a list index stays the number 0 rather
// than becoming "0".
Json problem_json(const core::Problem& p) {
  Json loc = Json::array();
  for (auto& part : p.loc) {
    if (std::holds_alternative<std::string>(part))
      loc.push_back(std::get<std::string>(part));
    else
      loc.push_back(std::get<long long>(part));
  }
  return Json{{"type", p.type}, {"loc", loc}, {"msg", p.msg}};
}

const char* library_reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request body too large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal server error";
    case 503: return "Service Unavailable";
    // Only the phrase is generic here; library_refusal still sends the status it was given.
    default: return "Error";
  }
}

Response internal_error(const std::string& type) {
  return Response::json(Json{{"detail", "Internal server error"}, {"type", type}}, 500);
}

std::string type_of(const std::exception& e) {
  if (const auto* err = dynamic_cast<const core::Error*>(&e)) return err->type_name();
  return core::log::exception_type_name(e);
}

// "Type: message", then "Caused by: Type: message" for every failure it wraps.
std::string cause_chain(const std::exception& e) {
  std::string out = type_of(e) + ": " + e.what();
  // Follows the chain by rethrowing each stored cause, as its type can only be examined in a
  // handler. A failure A that wraps B gives "A: ..." and then "Caused by: B: ...". A failure that
  // wraps nothing skips the loop and yields one line.
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  while (nested && nested->nested_ptr()) {
    try {
      std::rethrow_exception(nested->nested_ptr());
    } catch (const std::exception& cause) {
      out += "\nCaused by: " + type_of(cause) + ": " + cause.what();
      nested = dynamic_cast<const std::nested_exception*>(&cause);
      continue;
    } catch (...) {
      out += "\nCaused by: unknown exception";
    }
    // Reached only after a cause that is not a std::exception, because the other handler continues
    // the loop. Such a cause cannot be asked for a further one, so the chain ends here.
    break;
  }
  return out;
}

void log_failure(const std::string& method, const std::string& path, const std::exception& e) {
  kLog.error("Request failed on {} {}\nTraceback: {}", method, path, cause_chain(e));
}

bool wraps_a_cause(const core::Error& e) {
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  // Both tests are needed: a std::nested_exception created while no exception was being handled
  // holds a null pointer.
  return nested && nested->nested_ptr();
}

std::optional<core::Error> constraint_refusal(const core::Error& e) {
  return db::refusal_for(e);
}

Json body_of(const core::Error& e) {
  Json body = Json::object();
  const auto& codes = kErrorFieldCodes;
  if (std::find(std::begin(codes), std::end(codes), e.code()) != std::end(codes)) {
    body["error"] = e.code();
    if (e.payload() && e.payload()->is_object())
      for (const auto& [k, v] : e.payload()->items()) body[k] = v;
    // Set after the payload fields, so a payload key named "detail" cannot replace the sentence.
    // In this style a payload that is not an object is ignored.
    body["detail"] = e.message();
    return body;
  }
  body["detail"] = e.payload() ? *e.payload() : Json(e.message());
  if (!e.code().empty()) body["code"] = e.code();
  return body;
}

Response core_error_response(const core::Error& raised, const std::string& method, const std::string& path,
                             bool frame_refusal = false) {
  auto refusal = constraint_refusal(raised);
  // From here on, kind, code and sentence come from the refusal when there is one. The reference
  // points into the local optional, which therefore has to outlive it.
  const core::Error& e = refusal ? *refusal : raised;
  if (e.kind() == K::Busy) {
    kLog.warning("SQLite busy on {} {} (trace_id={}): {}", method, path, core::current_trace_id(), e.message());
    Response r =
        Response::json(Json{{"detail", "The database is busy — please try again."}, {"code", "db_busy"}}, 503);
    r.set_header("Retry-After", "1");
    return r;
  }
  int status = status_for(e.kind());
  if (status >= 500 && frame_refusal) {
    // The frame turned the request away on purpose (a restore holds the gate): nothing failed.
    kLog.warning("Refused {} {}: {}", method, path, e.message());
  } else if ((e.kind() == K::BadGateway || e.kind() == K::GatewayTimeout) && !wraps_a_cause(e)) {
    // Another program (a language model, a holiday calendar) did not answer: nothing of ours
    // failed, and a model that is simply not running must not fill the log with tracebacks.
    kLog.warning("{} {} answered {}: {}", method, path, status, e.message());
  } else if (status >= 500) {
    log_failure(method, path, e);
    // An unwrapped failure answers with its type name only and keeps its message in the log. Other
    // 5xx errors, and wrapped ones, carry on to the body styles below with their own sentence.
    if ((e.kind() == K::Database || e.kind() == K::Internal) && !wraps_a_cause(e)) return internal_error(e.type_name());
  }
  const auto& plain = kPlainTextCodes;
  // Returns before the Retry-After table is consulted, so a plain-text refusal never carries that
  // header.
  if (std::find(std::begin(plain), std::end(plain), e.code()) != std::end(plain))
    return Response::text(e.message(), "text/plain; charset=utf-8", status);
  Response r = Response::json(
      answers_code_message(path, e) ? Json{{"code", e.code()}, {"message", e.message()}} : body_of(e), status);
  for (const auto& ra : kRetryAfter)
    if (ra.code == e.code()) r.set_header("Retry-After", std::string(ra.seconds));
  return r;
}

}  // namespace

// The switch has no default, which lets a compiler that checks enum switches point out a kind
// added without a status. The final return covers values outside the enumeration.
int status_for(core::ErrorKind kind) {
  switch (kind) {
    case K::BadRequest: return 400;
    case K::Unauthorized: return 401;
    case K::Forbidden: return 403;
    case K::NotFound: return 404;
    case K::MethodNotAllowed: return 405;
    case K::Conflict: return 409;
    case K::Gone: return 410;
    case K::TooLarge: return 413;
    case K::Unprocessable: return 422;
    case K::TooManyRequests: return 429;
    case K::Busy: return 503;
    case K::Unavailable: return 503;
    case K::BadGateway: return 502;
    case K::GatewayTimeout: return 504;
    case K::Database: return 500;
    case K::Internal: return 500;
  }
  return 500;
}

Response error_response(std::exception_ptr error, const std::string& method, const std::string& path) {
  try {
    // Rethrowing is how the stored exception gets its type back, and the pointer must not be null.
    // The handlers run from narrow to broad: core::Error is also a std::exception, so the reverse
    // order would lose its status and sentence.
    std::rethrow_exception(error);
  } catch (const core::ValidationError& e) {
    Json list = Json::array();
    for (auto& p : e.problems()) list.push_back(problem_json(p));
    return Response::json(Json{{"detail", list}}, 422);
  } catch (const core::Error& e) {
    return core_error_response(e, method, path);
  } catch (const std::exception& e) {
    log_failure(method, path, e);
    return internal_error(core::log::exception_type_name(e));
  } catch (...) {
    kLog.error("Request failed on {} {}\nTraceback: unknown exception", method, path);
    return internal_error("UnknownError");
  }
}

Response library_refusal(int status) { return Response::json(Json{{"detail", library_reason(status)}}, status); }

Response refusal_response(const core::Error& error, const std::string& method, const std::string& path) {
  // The flag makes a deliberate 5xx refusal a warning without a traceback, and keeps its own
  // sentence in the answer even when its kind is Database or Internal.
  return core_error_response(error, method, path, true);
}

}  // namespace api
