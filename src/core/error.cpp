/*
 * Builds the errors that services raise. The optional JSON payload sits behind a shared pointer to
 * const, so copies of an error share one payload. A validation error takes its message from the
 * first of its problems, or a general sentence when the list is empty.
 */
#include "core/error.h"

#include <nlohmann/json.hpp>

namespace core {

Error::Error(ErrorKind kind, std::string message, std::string code)
    : kind_(kind), message_(std::move(message)), code_(std::move(code)) {}

Error::Error(ErrorKind kind, std::string message, std::string code, Json payload)
    : kind_(kind),
      message_(std::move(message)),
      code_(std::move(code)),
      payload_(std::make_shared<const Json>(std::move(payload))) {}

Error::~Error() = default;
Error::Error(const Error&) = default;
Error& Error::operator=(const Error&) = default;

const char* Error::type_name() const noexcept {
  switch (kind_) {
    case ErrorKind::Database:
    case ErrorKind::Busy:
      return "OperationalError";
    default:
      return "Error";
  }
}

static std::string first_message(const std::vector<Problem>& problems) {
  return problems.empty() ? std::string("Invalid request") : problems.front().msg;
}

// The base is initialised before the member, so first_message reads the list before it is moved
// away.
ValidationError::ValidationError(std::vector<Problem> problems)
    : Error(ErrorKind::Unprocessable, first_message(problems)), problems_(std::move(problems)) {}

}  // namespace core
