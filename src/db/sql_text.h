#pragma once
// Private to src/db: a small SQL tokenizer for reading DDL and classifying statements. It knows
// quoting and comments, nothing of SQL grammar.
#include <string>
#include <string_view>
#include <vector>

namespace db::detail {

struct SqlToken {
  enum Kind { Word, Identifier, String, Number, Punct } kind;
  std::string text;  // Word: as written; Identifier: unquoted; String: with its quotes; Punct: 1 char
  std::string upper() const;
  bool is(std::string_view keyword) const;  // case-insensitive keyword match (Word only)
};

std::vector<SqlToken> tokenize_sql(std::string_view sql);

}  // namespace db::detail
