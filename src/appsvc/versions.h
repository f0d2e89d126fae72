#pragma once
// Version strings as the update channels publish them, and their order.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace appsvc {

// major[.minor[.patch[.build]]][-tag], an optional leading "v"; missing numbers count as 0.
struct Version {
  std::array<unsigned long long, 4> numbers{};
  std::string tag;  // empty: a release
};

std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive as a is older than, equal to or newer than b. A release ranks
// above the same numbers with a tag; tags compare as text.
int compare_versions(const Version& a, const Version& b);

}  // namespace appsvc
