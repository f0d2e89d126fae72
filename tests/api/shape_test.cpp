#include <gtest/gtest.h>

#include "shape/shape.h"

using shape::Rules;
using shape::Shape;
using shape::Tri;

namespace {

struct Inner {
  std::string name;
  static const Shape<Inner>& shape() {
    static const auto s = Shape<Inner>("Inner").field("name", &Inner::name, {.min_length = 1});
    return s;
  }
};

struct Sample {
  std::string name;
  std::int64_t count = 0;
  double share = 0;
  bool active = false;
  std::optional<std::string> note;
  Tri<std::string> color;
  std::vector<Inner> items;
  std::string mode = "app";
  static const Shape<Sample>& shape() {
    static const auto s =
        Shape<Sample>("Sample")
            .forbid_extra()
            .field("name", &Sample::name, {.min_length = 1, .max_length = 5})
            .field("count", &Sample::count, {.ge = 0, .le = 10})
            .field("share", &Sample::share, {.required = false, .gt = 0})
            .field("active", &Sample::active, {.required = false})
            .field("note", &Sample::note)
            .field("color", &Sample::color)
            .field("items", &Sample::items, {.required = false, .max_length = 2})
            .field("mode", &Sample::mode, {.required = false, .one_of = {"app", "browser"}})
            .check([](const Sample& s, const shape::Loc& loc, shape::Problems& p) {
              if (s.name == "bad") shape::add_problem(p, loc, "Value error, name may not be bad", "value_error");
            });
    return s;
  }
};

std::vector<std::pair<std::string, std::string>> problems_of(const Json& body) {
  std::vector<std::pair<std::string, std::string>> out;
  try {
    Sample::shape().decode(body);
  } catch (const core::ValidationError& e) {
    for (auto& p : e.problems()) {
      std::string loc;
      for (auto& part : p.loc) {
        if (!loc.empty()) loc += ".";
        loc += std::holds_alternative<std::string>(part) ? std::get<std::string>(part)
                                                           : std::to_string(std::get<long long>(part));
      }
      out.emplace_back(loc, p.type);
    }
  }
  return out;
}

using P = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(Shape, DecodesEveryProblemAtOnce) {
  struct Case {
    Json body;
    P problems;
  } cases[] = {
      {Json{{"name", "ok"}, {"count", 3}}, {}},
      {Json(), {{"body", "missing"}}},
      {Json::array(), {{"body", "model_attributes_type"}}},
      {Json::object(), {{"body.name", "missing"}, {"body.count", "missing"}}},
      {Json{{"name", ""}, {"count", 11}}, {{"body.name", "string_too_short"}, {"body.count", "less_than_equal"}}},
      {Json{{"name", "äöüßé"}, {"count", 0}}, {}},  // five code points, ten bytes
      {Json{{"name", "abcdef"}, {"count", -1}}, {{"body.name", "string_too_long"}, {"body.count", "greater_than_equal"}}},
      {Json{{"name", 5}, {"count", "3"}}, {{"body.name", "string_type"}, {"body.count", "int_type"}}},
      {Json{{"name", "a"}, {"count", 2.5}}, {{"body.count", "int_from_float"}}},
      {Json{{"name", "a"}, {"count", 2.0}}, {}},
      {Json{{"name", "a"}, {"count", 1}, {"share", 0}}, {{"body.share", "greater_than"}}},
      {Json{{"name", "a"}, {"count", 1}, {"active", 1}}, {{"body.active", "bool_type"}}},
      {Json{{"name", "a"}, {"count", 1}, {"extra", 1}}, {{"body.extra", "extra_forbidden"}}},
      {Json{{"name", "a"}, {"count", 1}, {"mode", "tab"}}, {{"body.mode", "literal_error"}}},
      {Json{{"name", "a"}, {"count", 1}, {"items", Json::array({Json{{"name", ""}}})}}, {{"body.items.0.name", "string_too_short"}}},
      {Json{{"name", "a"}, {"count", 1}, {"items", Json::array({Json::object(), Json::object(), Json::object()})}},
       {{"body.items.0.name", "missing"}, {"body.items.1.name", "missing"}, {"body.items.2.name", "missing"}, {"body.items", "too_long"}}},
      {Json{{"name", "bad"}, {"count", 1}}, {{"body", "value_error"}}},
  };
  for (auto& c : cases) EXPECT_EQ(problems_of(c.body), c.problems) << c.body.dump();
}

TEST(Shape, TriStateKeepsAbsentNullAndValueApart) {
  Sample absent = Sample::shape().decode(Json{{"name", "a"}, {"count", 1}});
  Sample null = Sample::shape().decode(Json{{"name", "a"}, {"count", 1}, {"color", nullptr}, {"note", nullptr}});
  Sample value = Sample::shape().decode(Json{{"name", "a"}, {"count", 1}, {"color", "#fff"}, {"note", "n"}});
  EXPECT_FALSE(absent.color.present());
  EXPECT_TRUE(null.color.present());
  EXPECT_TRUE(null.color.is_null());
  EXPECT_TRUE(value.color.has_value());
  EXPECT_EQ(value.color.value(), "#fff");
  EXPECT_FALSE(null.note.has_value());
  EXPECT_EQ(value.note, "n");
  EXPECT_EQ(absent.mode, "app");  // optional plain field keeps the struct's default
}

TEST(Shape, EncodesInDeclarationOrderAndDescribesItself) {
  Sample s;
  s.name = "x";
  s.count = 2;
  s.items = {Inner{"i"}};
  Json j = Sample::shape().encode(s);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "count", "share", "active", "note", "color", "items", "mode"}));
  EXPECT_TRUE(j["note"].is_null());
  EXPECT_EQ(j["items"][0]["name"], "i");

  shape::SchemaSet set;
  Json ref = Sample::shape().ref(set);
  EXPECT_EQ(ref["$ref"], "#/components/schemas/Sample");
  Json schema = set.components["Sample"];
  EXPECT_EQ(schema["required"], Json::array({"name", "count"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"]["name"]["maxLength"], 5);
  EXPECT_EQ(schema["properties"]["mode"]["enum"], Json::array({"app", "browser"}));
  EXPECT_EQ(schema["properties"]["items"]["items"]["$ref"], "#/components/schemas/Inner");
  EXPECT_TRUE(set.components.contains("Inner"));
}
