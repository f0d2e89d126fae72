#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace {

std::string nested(int levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(Json, NestingPastTheLimitIsRefusedBeforeParsing) {
  const int max = core::kMaxJsonDepth;
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> too_deep_at;
  };
  const std::vector<Case> cases = {
      {"at the limit", nested(max), std::nullopt},
      {"one past", nested(max + 1), static_cast<std::size_t>(max)},
      {"objects and arrays mixed", "{\"a\": " + nested(max - 1) + "}", std::nullopt},
      {"mixed one past", "{\"a\": " + nested(max) + ", \"b\": 1}", static_cast<std::size_t>(6 + max - 1)},
      {"brackets inside strings", "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", std::nullopt},
      {"closed levels do not add up", "[" + nested(max - 1) + "," + nested(max - 1) + "]", std::nullopt},
      {"deep value followed by a key", "{\"name\": " + nested(100000) + ", \"scenario_id\": 1}", 9 + max - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::json_too_deep_at(c.text), c.too_deep_at) << c.name;
    EXPECT_EQ(core::parse_json(c.text).is_discarded(), c.too_deep_at.has_value()) << c.name;
    EXPECT_EQ(core::parse_plain_json(c.text).is_discarded(), c.too_deep_at.has_value()) << c.name;
  }
  EXPECT_TRUE(core::parse_json("{\"a\": ").is_discarded());
  EXPECT_EQ(core::parse_json("{\"b\": [1, {\"c\": null}]}"), (Json{{"b", Json::array({1, Json{{"c", nullptr}}})}}));
}

}  // namespace
