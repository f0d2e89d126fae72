#pragma once
// File downloads the server builds (scenario exports, the utilization export): one rule for the
// file name and one for the Content-Disposition header, so every export names its file alike.
#include <string>
#include <string_view>

#include "api/http.h"
#include "core/date.h"

namespace api {

// Every character other than a letter or digit (of any script), underscore or hyphen becomes
// "_"; leading and trailing underscores go; an empty result falls back to "scenario".
std::string sanitize_filename(std::string_view name);

// `attachment; filename="x"` for a printable-ASCII name; otherwise an ASCII fallback in
// `filename` plus the percent-encoded UTF-8 name in `filename*` (RFC 6266).
std::string attachment_disposition(std::string_view filename);

// "<sanitized name>_<YYYY-MM-DD><extension>", the extension including its dot.
std::string download_name(std::string_view name, core::Date today, std::string_view extension);

// A 200 answer carrying the bytes as a file the browser saves.
Response file_download(std::string body, std::string media_type, std::string_view filename);

}  // namespace api
