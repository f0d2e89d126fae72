/*
 * Splits SQL text into tokens and answers from them whether a statement controls a transaction,
 * changes the schema, vacuums, or writes to a table under a conflict clause. Both classifiers run
 * tokenize_sql first and then look at tokens alone, so a keyword inside a comment, a string
 * literal or a quoted name cannot match. No state is kept between calls.
 */
#include "db/sql_text.h"

#include <cctype>

#include "db/internal.h"

namespace db::detail {

std::string SqlToken::upper() const {
  std::string u = text;
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The kind test comes first so that a quoted "begin" is not taken for a keyword. Equal lengths
// keep keyword[i] in range.
bool SqlToken::is(std::string_view keyword) const {
  if (kind != Word || text.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(keyword[i])))
      return false;
  }
  return true;
}

std::vector<SqlToken> tokenize_sql(std::string_view s) {
  std::vector<SqlToken> out;
  std::size_t i = 0, n = s.size();
  // Entered with i on the opening quote and left with i just past the closing one. Unterminated
  // text runs to the end of the input and still yields a token.
  auto quoted = [&](char close, SqlToken::Kind kind, bool keep_quotes) {
    std::string text;
    if (keep_quotes) text.push_back(s[i]);
    ++i;
    while (i < n) {
      if (s[i] == close) {
        // Brackets have no doubled escape, so ']' always closes. With "a""b" the token is a"b,
        // while 'it''s' keeps both inner quotes because strings stay as written.
        if (close != ']' && i + 1 < n && s[i + 1] == close) {  // doubled quote
          text.push_back(close);
          if (keep_quotes) text.push_back(close);
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      text.push_back(s[i++]);
    }
    if (keep_quotes) text.push_back(close);
    out.push_back({kind, std::move(text)});
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      auto end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '\'') {
      quoted('\'', SqlToken::String, true);
    } else if (c == '"') {
      quoted('"', SqlToken::Identifier, false);
    } else if (c == '`') {
      quoted('`', SqlToken::Identifier, false);
    } else if (c == '[') {
      quoted(']', SqlToken::Identifier, false);
    } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      std::size_t b = i;
      // A sign belongs to the number only right after e or E: 1e-5 is one token, 1-5 is three. The
      // first character is a digit or a dot, so s[i - 1] is never read before the token.
      while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                       ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
        ++i;
      out.push_back({SqlToken::Number, std::string(s.substr(b, i - b))});
    } else if (std::isalpha(c) || c == '_' || c >= 0x80) {
      std::size_t b = i;
      // Bytes from 0x80 up count as letters, which keeps UTF-8 names in one token.
      while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '$' ||
                       static_cast<unsigned char>(s[i]) >= 0x80))
        ++i;
      out.push_back({SqlToken::Word, std::string(s.substr(b, i - b))});
    } else {
      out.push_back({SqlToken::Punct, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return out;
}

namespace {
bool name_token(const SqlToken& t) { return t.kind == SqlToken::Word || t.kind == SqlToken::Identifier; }
}  // namespace

bool is_transaction_control(std::string_view sql) {
  auto toks = tokenize_sql(sql);
  if (toks.empty()) return false;
  const auto& t = toks.front();
  return t.is("BEGIN") || t.is("COMMIT") || t.is("END") || t.is("ROLLBACK") || t.is("SAVEPOINT") ||
         t.is("RELEASE");
}

// Finds the conflict clause and target table of INSERT/UPDATE/REPLACE, also behind a WITH
// clause: the first statement keyword at parenthesis depth 0 decides.
StatementInfo analyse_statement(std::string_view sql) {
  StatementInfo info;
  auto toks = tokenize_sql(sql);
  if (toks.empty()) return info;
  if (toks[0].is("CREATE") || toks[0].is("ALTER") || toks[0].is("DROP")) info.ddl = true;
  if (toks[0].is("VACUUM")) info.vacuum = true;
  int depth = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const auto& t = toks[i];
    if (t.kind == SqlToken::Punct) {
      if (t.text == "(") ++depth;
      if (t.text == ")") --depth;
      continue;
    }
    if (depth != 0) continue;
    bool insert = t.is("INSERT"), update = t.is("UPDATE"), replace = t.is("REPLACE");
    if (!insert && !update && !replace) continue;
    std::size_t j = i + 1;
    if (replace) {
      info.conflict_clause = "REPLACE";
    } else if (j + 1 < toks.size() && toks[j].is("OR")) {
      // For INSERT OR REPLACE INTO main.t the clause becomes "OR REPLACE", j then steps over INTO
      // to main, and the schema check below picks t.
      info.conflict_clause = "OR " + toks[j + 1].upper();
      j += 2;
    }
    if (!insert && !replace) {
      // UPDATE [OR x] table
    } else if (j < toks.size() && toks[j].is("INTO")) {
      ++j;
    }
    if (j < toks.size() && name_token(toks[j])) {
      info.conflict_table = toks[j].text;
      if (j + 2 < toks.size() && toks[j + 1].text == "." && name_token(toks[j + 2])) {
        info.conflict_table = toks[j + 2].text;  // schema-qualified
      }
    }
    // These two are reported like a statement without a clause, but conflict_table stays set.
    if (info.conflict_clause == "OR IGNORE" || info.conflict_clause == "OR ABORT") info.conflict_clause.clear();
    // Stopping here keeps the UPDATE of a later ON CONFLICT DO UPDATE from overwriting the result.
    break;
  }
  return info;
}

}  // namespace db::detail
