#pragma once
// Routes the frame owns: the static client, /health and the API description.
#include <memory>
#include <string>

#include "api/router.h"

namespace api {

inline constexpr const char* kAppTitle = "quorvin";
inline constexpr const char* kAppVersion = "3.3.3";

struct FrameInfo {
  std::string static_dir;
  std::string instance_key;
  const RouteTable* routes = nullptr;  // for /openapi.json
};

Router frame_router(std::shared_ptr<const FrameInfo> info);

// The API description built from the route table and the shapes it names.
Json build_openapi(const RouteTable& routes);

// Media type by file extension (for static files).
std::string media_type_for(const std::string& path);

}  // namespace api
