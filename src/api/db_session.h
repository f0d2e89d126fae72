#pragma once
// The session a request works in. A request that may write takes the write lock before its
// first read, so every row it decides on is current and stays so until it commits; a read sees
// one snapshot across all its queries.
#include "api/http.h"
#include "db/session.h"

namespace api {

inline bool is_read_method(const std::string& method) { return method == "GET" || method == "HEAD"; }

inline db::Session session_for(const Request& req, db::Pool& pool) {
  return db::Session(pool, is_read_method(req.method) ? db::Access::Read : db::Access::Write);
}

}  // namespace api
