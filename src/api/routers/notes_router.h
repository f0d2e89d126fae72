#pragma once
// /api/notes and the project note routes: lists, JSON create/update/delete, the with-files saves
// (multipart) and the attachment download.
#include <memory>
#include <string>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

// port_value: the serving port as configured, whose loopback origins the with-files saves accept.
Router notes_router(std::shared_ptr<db::Pool> pool, std::string port_value);

}  // namespace api
