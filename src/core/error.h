#pragma once
// The one error type services raise. Services choose a kind, never an HTTP status:
// api/error_mapping.cpp is the single place that turns kinds into statuses and bodies.
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace core {

enum class ErrorKind {
  BadRequest,       // 400
  Unauthorized,     // 401
  Forbidden,        // 403
  NotFound,         // 404
  MethodNotAllowed, // 405: the path exists with other methods
  Conflict,         // 409
  Gone,             // 410
  TooLarge,         // 413
  Unprocessable,    // 422 with a plain detail
  TooManyRequests,  // 429
  Busy,             // database busy or locked: 503 db_busy
  Unavailable,      // 503
  BadGateway,       // 502 (an outside service failed)
  GatewayTimeout,   // 504
  Database,         // any other database failure: 500
  Internal,         // 500
};

class Error : public std::exception {
 public:
  Error(ErrorKind kind, std::string message, std::string code = {});
  Error(ErrorKind kind, std::string message, std::string code, Json payload);
  ~Error() override;
  Error(const Error&);
  Error& operator=(const Error&);

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // Machine-readable reason (for example "db_busy"); empty when the error has none.
  const std::string& code() const noexcept { return code_; }
  // Structured detail that replaces the sentence in the body, when a resource answers with an object.
  const Json* payload() const noexcept { return payload_.get(); }
  const char* what() const noexcept override { return message_.c_str(); }
  // The name reported as "type" in 500 bodies.
  virtual const char* type_name() const noexcept;

 private:
  ErrorKind kind_;
  std::string message_;
  std::string code_;
  std::shared_ptr<const Json> payload_;
};

// One element of a problem location: a field name or a list index.
using LocPart = std::variant<std::string, long long>;

struct Problem {
  std::vector<LocPart> loc;  // for example {"body", "name"} or {"query", "tab_id"}
  std::string msg;
  std::string type;  // machine type, for example "missing", "string_too_long"
};

// A request that failed validation: answered 422 with one list entry per problem.
class ValidationError : public Error {
 public:
  explicit ValidationError(std::vector<Problem> problems);
  const std::vector<Problem>& problems() const noexcept { return problems_; }
  const char* type_name() const noexcept override { return "RequestValidationError"; }

 private:
  std::vector<Problem> problems_;
};

}  // namespace core
