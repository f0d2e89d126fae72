#include "api/error_mapping.h"

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/log.h"

namespace api {

namespace {
const core::log::Logger kLog("api.errors");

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

Response internal_error(const std::string& type) {
  return Response::json(Json{{"detail", "Internal server error"}, {"type", type}}, 500);
}
}  // namespace

int status_for(core::ErrorKind kind) {
  using K = core::ErrorKind;
  switch (kind) {
    case K::BadRequest: return 400;
    case K::Unauthorized: return 401;
    case K::Forbidden: return 403;
    case K::NotFound: return 404;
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
    std::rethrow_exception(error);
  } catch (const LauncherError& e) {
    Response r = Response::json(Json{{"detail", e.message()}, {"code", e.code()}}, e.status());
    for (auto& [k, v] : e.headers()) r.headers.emplace(k, v);
    return r;
  } catch (const HttpError& e) {
    Response r = Response::json(e.body(), e.status());
    for (auto& [k, v] : e.headers()) r.headers.emplace(k, v);
    return r;
  } catch (const core::ValidationError& e) {
    Json list = Json::array();
    for (auto& p : e.problems()) list.push_back(problem_json(p));
    return Response::json(Json{{"detail", list}}, 422);
  } catch (const core::Error& e) {
    if (e.kind() == core::ErrorKind::Busy) {
      kLog.warning("SQLite busy on {} {} (trace_id={}): {}", method, path, core::current_trace_id(), e.message());
      Response r = Response::json(
          Json{{"detail", "The database is busy — please try again."}, {"code", "db_busy"}}, 503);
      r.set_header("Retry-After", "1");
      return r;
    }
    int status = status_for(e.kind());
    if (status >= 500 && e.kind() != core::ErrorKind::Unavailable && e.kind() != core::ErrorKind::BadGateway &&
        e.kind() != core::ErrorKind::GatewayTimeout) {
      kLog.exception(fmt::format("Unhandled exception on {} {}", method, path), e);
      return internal_error(e.type_name());
    }
    Json body = Json::object();
    if (e.payload())
      body["detail"] = *e.payload();
    else
      body["detail"] = e.message();
    if (!e.code().empty()) body["code"] = e.code();
    return Response::json(body, status);
  } catch (const std::exception& e) {
    kLog.exception(fmt::format("Unhandled exception on {} {}", method, path), e);
    return internal_error(core::log::exception_type_name(e));
  } catch (...) {
    kLog.exception(fmt::format("Unhandled exception on {} {}", method, path));
    return internal_error("UnknownError");
  }
}

}  // namespace api
