#pragma once
// The one place that turns failures into statuses and the error body shapes.
#include <exception>
#include <string>

#include "api/http.h"

namespace api {

// Maps the exception in flight to its response and logs it as the frame prescribes
// (busy: a warning without a stack; anything else unexpected: an error with the stack).
Response error_response(std::exception_ptr error, const std::string& method, const std::string& path);

int status_for(core::ErrorKind kind);

}  // namespace api
