// Typed query strings: text converted by the shape's declared types, problems under
// ["query", name], and the parameters documented from the same shape.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/query_shape.h"
#include "shape/shape.h"

namespace {

// Only limit is not optional, which makes it the one required parameter. The order of the field
// calls below is also the order in which the documentation test expects the parameters.
struct ListQuery {
  std::int64_t limit = 0;
  std::optional<bool> active;
  std::optional<std::vector<std::int64_t>> ids;
  std::optional<std::string> name;
  std::optional<double> share;
  static const shape::Shape<ListQuery>& shape() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const auto s = shape::Shape<ListQuery>("ListQuery")
                              .field("limit", &ListQuery::limit, {.ge = 1, .description = "At most this many"})
                              .field("active", &ListQuery::active)
                              .field("ids", &ListQuery::ids)
                              .field("name", &ListQuery::name, {.max_length = 5})
                              .field("share", &ListQuery::share);
    return s;
  }
};

// A multimap keeps equal keys in the order they were inserted, which is why ids given as 3 then 1
// can be expected back as {3, 1}.
api::Request with_query(std::multimap<std::string, std::string> query) {
  api::Request r;
  r.method = "GET";
  r.query = std::move(query);
  return r;
}

TEST(QueryShape, ValuesAreConvertedByTheirDeclaredType) {
  auto q = api::typed::decode_query<ListQuery>(
      with_query({{"limit", "20"}, {"active", " Yes "}, {"ids", "3"}, {"ids", "1"}, {"name", "ab"},
                  {"share", "0.5"}, {"other", "ignored"}}));
  EXPECT_EQ(q.limit, 20);
  // " Yes " has blanks and a capital, so booleans are read trimmed and without regard to case.
  EXPECT_EQ(q.active, true);
  EXPECT_EQ(q.ids, (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(q.name, "ab");
  EXPECT_EQ(q.share, 0.5);
  auto bare = api::typed::decode_query<ListQuery>(with_query({{"limit", "1"}, {"active", "off"}}));
  EXPECT_EQ(bare.active, false);
  // An absent list stays nullopt rather than becoming an empty vector, so a caller can tell the
  // two apart.
  EXPECT_EQ(bare.ids, std::nullopt);
}

TEST(QueryShape, ProblemsAreReportedUnderTheQuery) {
  struct Case {
    std::multimap<std::string, std::string> query;
    std::string name;
    std::string type;
  } cases[] = {
      {{}, "limit", "missing"},
      {{{"limit", "ten"}}, "limit", "int_parsing"},
      {{{"limit", "5x"}}, "limit", "int_parsing"},
      {{{"limit", "0"}}, "limit", "greater_than_equal"},
      {{{"limit", "1"}, {"active", "maybe"}}, "active", "bool_parsing"},
      {{{"limit", "1"}, {"ids", "1"}, {"ids", "x"}}, "ids", "int_parsing"},
      {{{"limit", "1"}, {"name", "too long"}}, "name", "string_too_long"},
      {{{"limit", "1"}, {"share", "half"}}, "share", "float_parsing"},
  };
  for (const auto& c : cases) {
    try {
      api::typed::decode_query<ListQuery>(with_query(c.query));
      // Reached only if decoding did not throw. The failure is recorded and the loop goes on to
      // the next row.
      ADD_FAILURE() << c.name << ": no problem";
    } catch (const core::ValidationError& e) {
      ASSERT_FALSE(e.problems().empty());
      const auto& p = e.problems().front();
      EXPECT_EQ(p.type, c.type) << c.name;
      // Guards the two index accesses below. Longer paths are allowed, so a list problem may add
      // more after the name.
      ASSERT_GE(p.loc.size(), 2u) << c.name;
      EXPECT_EQ(std::get<std::string>(p.loc[0]), "query") << c.name;
      EXPECT_EQ(std::get<std::string>(p.loc[1]), c.name) << c.name;
    }
  }
}

TEST(QueryShape, TheParametersAreDocumentedFromTheShape) {
  auto docs = api::typed::query_docs<ListQuery>();
  ASSERT_EQ(docs.size(), 5u);
  const std::pair<std::string, std::string> expected[] = {
      {"limit", "integer"}, {"active", "boolean"}, {"ids", "array"}, {"name", "string"}, {"share", "number"}};
  for (std::size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(docs[i].name, expected[i].first);
    EXPECT_EQ(docs[i].type, expected[i].second);
    // Index 0 is limit, and the four optional members must be documented as not required.
    EXPECT_EQ(docs[i].required, i == 0) << docs[i].name;
  }
  EXPECT_EQ(docs[0].description, "At most this many");
}

}  // namespace
