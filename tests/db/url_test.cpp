/*
 * Checks how a database URL is split into a path and an in-memory flag, which URLs are refused,
 * and which key is derived from one. Tables of literal cases go straight through the parsing and
 * key functions, with no database opened.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "db/url.h"

namespace {

struct UrlCase {
  const char* url;
  const char* path;
  bool in_memory;
};

TEST(DatabaseUrl, ParsesSqliteUrls) {
  const UrlCase cases[] = {
      {"sqlite:///./quorvin.db", "./quorvin.db", false},
      {"sqlite:///quorvin.db", "quorvin.db", false},
      {"sqlite:////home/u/.local/share/Quorvin/quorvin.db", "/home/u/.local/share/Quorvin/quorvin.db", false},
      {"sqlite:///C:/x/quorvin.db", "C:/x/quorvin.db", false},
      {"sqlite:///C:\\x\\quorvin.db", "C:\\x\\quorvin.db", false},
      {"sqlite://", "", true},
      {"sqlite:///:memory:", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto loc = db::parse_database_url(c.url);
    EXPECT_EQ(loc.path, c.path);
    EXPECT_EQ(loc.in_memory, c.in_memory);
  }
}

TEST(DatabaseUrl, RejectsOtherSchemes) {
  for (const char* url : {"postgresql://localhost/q", "./quorvin.db", "sqlite:/x.db", "sqlite://host/x.db", ""}) {
    SCOPED_TRACE(url);
    try {
      // A call that returns is recorded as a failure, and the loop still tries the remaining URLs.
      db::parse_database_url(url);
      ADD_FAILURE() << "accepted";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest);
    }
  }
}

// Expected keys computed outside the code with: printf %s '<url>' | sha256sum | cut -c1-16
TEST(InstanceKey, IsTheDigestOfTheExactUrlBytes) {
  // The slash and backslash spellings have different keys, so the URL is not normalised before
  // hashing.
  const std::pair<const char*, const char*> cases[] = {
      {"sqlite:///./quorvin.db", "b5b89656c36ae3b9"},
      {"sqlite:///C:/x/quorvin.db", "79f9b8326857ce96"},
      {"sqlite:///C:\\x\\quorvin.db", "c9c2ab6b3ab7852f"},
  };
  for (const auto& [url, key] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(db::instance_key(url), key);
  }
}

}  // namespace
