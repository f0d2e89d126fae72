/*
 * Keeps the process-wide list of table definitions and works out their details from the SQL that
 * creates them. register_table sends the DDL through read_ddl, which cuts the column list into
 * elements and hands each to the column or the constraint reader; unique indexes are read
 * afterwards. Declared types then become value kinds, constant defaults become values, and the
 * checked result is stored as a shared, immutable object. One mutex guards the list, and a
 * generation counter rises with each registration or removal so that users of derived data can
 * notice a change.
 */
#include "db/registry.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "db/sql_text.h"

namespace db {

namespace {

using detail::SqlToken;

std::mutex g_mu;
// Replacing or removing a table only drops the list's pointer; a caller that still holds the old
// definition can go on reading it.
std::vector<std::shared_ptr<const TableDef>> g_tables;
std::atomic<std::uint64_t> g_generation{1};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

[[noreturn]] void bad_ddl(const std::string& table, const std::string& why) {
  throw core::Error(core::ErrorKind::Internal, "Cannot read the definition of table " + table + ": " + why);
}

// Splits the tokens between the outer parentheses at top-level commas.
std::vector<std::vector<SqlToken>> split_elements(const std::vector<SqlToken>& toks, std::size_t open,
                                                  std::size_t& close) {
  // Starting with one empty element keeps out.back() valid. For "(a INT, b DECIMAL(10,2))" the
  // result is [a INT] and [b DECIMAL ( 10 , 2 )]: the comma between 10 and 2 is at depth 2 and
  // stays in its element.
  std::vector<std::vector<SqlToken>> out(1);
  int depth = 0;
  for (std::size_t i = open; i < toks.size(); ++i) {
    const auto& t = toks[i];
    if (t.kind == SqlToken::Punct && t.text == "(") {
      if (depth++ == 0) continue;
    } else if (t.kind == SqlToken::Punct && t.text == ")") {
      if (--depth == 0) {
        close = i;
        return out;
      }
    } else if (depth == 1 && t.kind == SqlToken::Punct && t.text == ",") {
      out.emplace_back();
      continue;
    }
    out.back().push_back(t);
  }
  // The outer parenthesis was never closed: close becomes the token count and the elements
  // gathered so far are returned.
  close = toks.size();
  return out;
}

// Reads a parenthesised name list and leaves i just behind its closing parenthesis. When i is not
// at "(", the result is empty and i stays put, so callers can use it for an optional list. Only a
// word directly after "(" or a comma counts: "(a COLLATE NOCASE, b DESC)" gives a and b.
std::vector<std::string> name_list(const std::vector<SqlToken>& e, std::size_t& i) {
  std::vector<std::string> names;
  if (i >= e.size() || e[i].text != "(") return names;
  int depth = 0;
  for (; i < e.size(); ++i) {
    if (e[i].kind == SqlToken::Punct && e[i].text == "(") {
      ++depth;
    } else if (e[i].kind == SqlToken::Punct && e[i].text == ")") {
      if (--depth == 0) {
        ++i;
        break;
      }
    } else if (depth == 1 && (e[i].kind == SqlToken::Word || e[i].kind == SqlToken::Identifier)) {
      bool after_sep = i > 0 && (e[i - 1].text == "(" || e[i - 1].text == ",");
      if (after_sep) names.push_back(e[i].text);
    }
  }
  return names;
}

// REFERENCES table [(col)] [ON DELETE action] ...
ParentRef read_reference(const std::string& column, const std::vector<SqlToken>& e, std::size_t& i) {
  ParentRef p;
  p.column = column;
  ++i;  // REFERENCES
  if (i < e.size()) p.table = e[i++].text;
  // The referenced column names are not kept; the call only moves i past them.
  name_list(e, i);
  while (i < e.size()) {
    if (e[i].is("ON") && i + 2 < e.size() && e[i + 1].is("DELETE")) {
      i += 2;
      p.on_delete = e[i].upper();
      // SET and NO are the first half of a two-word action, so "ON DELETE SET NULL" is stored as
      // "SET NULL", while "CASCADE" stands alone.
      if ((e[i].is("SET") || e[i].is("NO")) && i + 1 < e.size()) p.on_delete += " " + e[++i].upper();
      ++i;
    } else if (e[i].is("ON") || e[i].is("MATCH") || e[i].is("DEFERRABLE") || e[i].is("NOT") ||
               e[i].is("INITIALLY") || e[i].is("UPDATE") || e[i].is("CASCADE") || e[i].is("SET") ||
               e[i].is("NULL") || e[i].is("DEFAULT") || e[i].is("RESTRICT") || e[i].is("NO") ||
               e[i].is("ACTION") || e[i].is("DEFERRED") || e[i].is("IMMEDIATE")) {
      // Only ON DELETE matters here; skip the rest of the clause, stopping at the next column
      // constraint (NOT NULL, DEFAULT ...), which a second pass of the caller reads.
      if (e[i].is("NOT") && i + 1 < e.size() && e[i + 1].is("NULL")) break;
      if (e[i].is("DEFAULT")) break;
      ++i;
    } else {
      break;
    }
  }
  return p;
}

// These words end a column's type. A column without a type meets one at once, or runs out of
// tokens, and gets an empty declared type.
bool is_column_constraint_start(const SqlToken& t) {
  return t.is("CONSTRAINT") || t.is("PRIMARY") || t.is("NOT") || t.is("NULL") || t.is("UNIQUE") ||
         t.is("CHECK") || t.is("DEFAULT") || t.is("REFERENCES") || t.is("COLLATE") || t.is("GENERATED") ||
         t.is("AS");
}

// Rebuilds the type with spaces between words but none around punctuation, except after a comma:
// DECIMAL ( 10 , 2 ) becomes "DECIMAL(10, 2)".
std::string join_type(const std::vector<SqlToken>& e, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    const auto& t = e[i];
    bool glue = t.kind == SqlToken::Punct || (i > from && e[i - 1].kind == SqlToken::Punct);
    if (!out.empty() && !glue) out.push_back(' ');
    out += t.text;
    if (t.text == ",") out.push_back(' ');
  }
  return out;
}

std::optional<Value> literal_value(const std::string& literal) {
  auto toks = detail::tokenize_sql(literal);
  bool negative = false;
  std::size_t i = 0;
  if (i < toks.size() && toks[i].kind == SqlToken::Punct && (toks[i].text == "-" || toks[i].text == "+")) {
    negative = toks[i].text == "-";
    ++i;
  }
  // Exactly one token may remain after the optional sign. This turns away empty text, a lone sign
  // and whole expressions, and makes the access to toks[i] below valid.
  if (i + 1 != toks.size()) return std::nullopt;
  const auto& t = toks[i];
  if (t.kind == SqlToken::String && !negative) {
    std::string s = t.text.substr(1, t.text.size() - 2);
    std::string out;
    // A doubled quote inside the string stands for one, so the second is skipped: 'it''s' gives
    // it's.
    for (std::size_t k = 0; k < s.size(); ++k) {
      out.push_back(s[k]);
      if (s[k] == '\'' && k + 1 < s.size() && s[k + 1] == '\'') ++k;
    }
    return Value(out);
  }
  if (t.kind == SqlToken::Number) {
    bool is_real = t.text.find_first_of(".eE") != std::string::npos;
    if (!is_real) {
      std::int64_t v = 0;
      auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
      // Digits beyond the range of int64 make from_chars report an error, and the number is then
      // read as a double.
      if (r.ec == std::errc()) return Value(negative ? -v : v);
    }
    try {
      double d = std::stod(t.text);
      return Value(negative ? -d : d);
    } catch (...) {
      return std::nullopt;
    }
  }
  if (t.is("TRUE")) return Value(true);
  if (t.is("FALSE")) return Value(false);
  return std::nullopt;  // NULL, CURRENT_TIMESTAMP, expressions: nothing constant to substitute
}

// Works in two passes over one element: e[0] is the name, the tokens up to the first constraint
// word form the type, and the loop after that reads the constraints in whatever order they come.
// Each branch of that loop moves i forward, so unknown words are passed over and the loop ends.
void read_column(TableDef& def, const std::vector<SqlToken>& e) {
  ColumnDef col;
  col.name = e[0].text;
  std::size_t i = 1;
  while (i < e.size() && !is_column_constraint_start(e[i])) {
    if (e[i].text == "(") {
      int depth = 0;
      while (i < e.size()) {
        if (e[i].text == "(") ++depth;
        if (e[i].text == ")" && --depth == 0) break;
        ++i;
      }
    }
    ++i;
  }
  // An unclosed parenthesis in the type leaves i one past the token count, hence the limit.
  col.declared_type = join_type(e, 1, std::min(i, e.size()));
  std::string constraint_name;
  while (i < e.size()) {
    const auto& t = e[i];
    if (t.is("CONSTRAINT") && i + 1 < e.size()) {
      constraint_name = e[i + 1].text;
      i += 2;
    } else if (t.is("NOT") && i + 1 < e.size() && e[i + 1].is("NULL")) {
      col.not_null = true;
      i += 2;
    } else if (t.is("PRIMARY")) {
      // Only the flag is set here; read_ddl turns a single flagged column into the table's primary
      // key.
      col.primary_key = true;
      i += 2;  // PRIMARY KEY
      while (i < e.size() && (e[i].is("ASC") || e[i].is("DESC") || e[i].is("AUTOINCREMENT"))) ++i;
    } else if (t.is("UNIQUE")) {
      def.uniques.push_back({constraint_name, {col.name}});
      constraint_name.clear();
      ++i;
    } else if (t.is("DEFAULT") && i + 1 < e.size()) {
      ++i;
      std::size_t b = i;
      // A default in parentheses keeps them in the literal, so "(5)" is three tokens to
      // literal_value and yields no constant. A signed number is two tokens: for "-5" i moves
      // twice and the literal is joined again as "-5".
      if (e[i].text == "(") {
        int depth = 0;
        for (; i < e.size(); ++i) {
          if (e[i].text == "(") ++depth;
          if (e[i].text == ")" && --depth == 0) break;
        }
        ++i;
      } else {
        if (e[i].text == "-" || e[i].text == "+") ++i;
        ++i;
      }
      std::string lit;
      for (std::size_t k = b; k < i && k < e.size(); ++k) lit += e[k].text;
      col.default_literal = lit;
    } else if (t.is("REFERENCES")) {
      def.parents.push_back(read_reference(col.name, e, i));
    } else if (t.kind == SqlToken::Punct && t.text == "(") {  // CHECK (...) / GENERATED AS (...)
      // The whole group is skipped so that words inside it are not read as constraints: CHECK (a
      // IS NOT NULL) must not set not_null.
      int depth = 0;
      for (; i < e.size(); ++i) {
        if (e[i].text == "(") ++depth;
        if (e[i].text == ")" && --depth == 0) break;
      }
      ++i;
    } else {
      ++i;
    }
  }
  def.columns.push_back(std::move(col));
}

// Reads a constraint that stands as its own element. CHECK has no branch and leaves the definition
// unchanged.
void read_table_constraint(TableDef& def, const std::vector<SqlToken>& e) {
  std::size_t i = 0;
  std::string name;
  if (e[i].is("CONSTRAINT") && e.size() > 1) {
    name = e[1].text;
    i = 2;
  }
  if (i >= e.size()) return;
  if (e[i].is("PRIMARY")) {
    i += 2;
    auto cols = name_list(e, i);
    if (cols.size() == 1) def.primary_key = cols[0];
    // Flags the columns read so far, so the constraint has to follow them, as SQL requires. A key
    // over several columns leaves primary_key empty and is recorded as a unique set instead.
    for (auto& c : def.columns) {
      if (std::find(cols.begin(), cols.end(), c.name) != cols.end()) c.primary_key = true;
    }
    if (cols.size() > 1) def.uniques.push_back({name, cols});
  } else if (e[i].is("UNIQUE")) {
    ++i;
    def.uniques.push_back({name, name_list(e, i)});
  } else if (e[i].is("FOREIGN")) {
    i += 2;
    auto cols = name_list(e, i);
    // A parent reference holds one column, so foreign keys over several columns are not recorded.
    if (i < e.size() && e[i].is("REFERENCES") && cols.size() == 1) def.parents.push_back(read_reference(cols[0], e, i));
  }
}

// Parses into a scratch definition and then merges. Columns, primary key and parents that the
// caller supplied win over the parsed ones, while parsed unique sets are added to those already
// present.
void read_ddl(TableDef& def) {
  auto toks = detail::tokenize_sql(def.ddl);
  std::size_t open = 0;
  while (open < toks.size() && toks[open].text != "(") ++open;
  if (open == toks.size()) bad_ddl(def.name, "no column list");
  std::size_t close = 0;
  bool had_columns = !def.columns.empty();
  TableDef parsed;
  parsed.name = def.name;
  for (auto& e : split_elements(toks, open, close)) {
    if (e.empty()) continue;
    if (e[0].is("CONSTRAINT") || e[0].is("PRIMARY") || e[0].is("UNIQUE") || e[0].is("CHECK") || e[0].is("FOREIGN")) {
      read_table_constraint(parsed, e);
    } else {
      read_column(parsed, e);
    }
  }
  if (parsed.columns.empty()) bad_ddl(def.name, "no columns");
  if (!had_columns) def.columns = std::move(parsed.columns);
  if (def.primary_key.empty()) {
    def.primary_key = parsed.primary_key;
    // Falls back to the column flags when no table constraint named a single key. "id INTEGER
    // PRIMARY KEY" gives a count of 1 and the key id; PRIMARY KEY (a, b) gives 2 and leaves the
    // key empty.
    auto keys = std::count_if(def.columns.begin(), def.columns.end(), [](const auto& c) { return c.primary_key; });
    if (def.primary_key.empty() && keys == 1) {
      for (const auto& c : def.columns) {
        if (c.primary_key) def.primary_key = c.name;
      }
    }
  }
  if (def.parents.empty()) def.parents = std::move(parsed.parents);
  for (auto& u : parsed.uniques) def.uniques.push_back(std::move(u));
}

// Records the columns of a unique index and ignores other indexes. In CREATE UNIQUE INDEX IF NOT
// EXISTS ux ON t (a), i goes from 2 to 3 to 6, takes ux as the name, and skips ON t to reach the
// parenthesis at 9.
void read_index_ddl(TableDef& def, const std::string& ddl) {
  auto toks = detail::tokenize_sql(ddl);
  if (toks.size() < 2 || !toks[0].is("CREATE") || !toks[1].is("UNIQUE")) return;
  std::size_t i = 2;
  if (i < toks.size() && toks[i].is("INDEX")) ++i;
  if (i + 2 < toks.size() && toks[i].is("IF")) i += 3;  // IF NOT EXISTS
  if (i >= toks.size()) return;
  std::string name = toks[i++].text;
  if (i < toks.size() && toks[i].is("ON")) i += 2;
  // Skipping ON and the table name can carry i past the end of a truncated statement; the limit
  // keeps the iterator valid.
  std::vector<SqlToken> rest(toks.begin() + static_cast<long>(std::min(i, toks.size())), toks.end());
  std::size_t k = 0;
  auto cols = name_list(rest, k);
  if (!cols.empty()) def.uniques.push_back({name, cols});
}

}  // namespace

// Looks for parts of the type name, and the first match wins, so the order of the tests matters:
// "DATETIME" is Text through DATE, and "POINT" would be Integer because it contains INT. An
// unknown type becomes Any, which normalise leaves alone.
ValueKind value_kind_for(std::string_view declared_type) {
  std::string t(declared_type);
  for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
  if (t.empty()) return ValueKind::Any;
  if (has("BOOL")) return ValueKind::Boolean;
  if (has("INT")) return ValueKind::Integer;
  if (has("CHAR") || has("CLOB") || has("TEXT") || has("DATE") || has("TIME") || has("UUID") || has("JSON"))
    return ValueKind::Text;
  if (has("BLOB")) return ValueKind::Blob;
  if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL")) return ValueKind::Real;
  return ValueKind::Any;
}

// Brings a value to the form its column kind uses. A value that does not fit is returned as it
// came, not rejected, so callers cannot take the result's type for granted.
Value normalise(ValueKind kind, Value v) {
  if (v.is_null()) return v;
  switch (kind) {
    case ValueKind::Integer:
      // The cast there and back accepts whole numbers only: 3.0 becomes 3, but 2.5 would come back
      // as 2.0 and stays a double.
      if (auto* d = v.if_double(); d && static_cast<double>(static_cast<std::int64_t>(*d)) == *d) {
        return Value(static_cast<std::int64_t>(*d));
      }
      if (auto* b = v.if_bool()) return Value(std::int64_t{*b ? 1 : 0});
      return v;
    case ValueKind::Real:
      if (auto* i = v.if_int()) return Value(static_cast<double>(*i));
      if (auto* b = v.if_bool()) return Value(*b ? 1.0 : 0.0);
      return v;
    case ValueKind::Boolean:
      // Only 0 and 1 turn into booleans; a 2 stays an integer.
      if (auto* i = v.if_int(); i && (*i == 0 || *i == 1)) return Value(*i == 1);
      if (auto* d = v.if_double(); d && (*d == 0.0 || *d == 1.0)) return Value(*d == 1.0);
      return v;
    case ValueKind::Text:
      if (auto* i = v.if_int()) return Value(std::to_string(*i));
      // The JSON writer gives a short text that reads back as the same double and keeps the
      // fraction mark, so 2.0 becomes "2.0".
      if (auto* d = v.if_double()) return Value(nlohmann::json(*d).dump());
      return v;
    case ValueKind::Blob:
    case ValueKind::Any:
      return v;
  }
  return v;
}

int TableDef::column_index(std::string_view column) const {
  // Callers nearly always spell the name as declared; the case-blind pass is the rare fallback.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (iequals(columns[i].name, column)) return static_cast<int>(i);
  }
  return -1;
}

const ColumnDef* TableDef::column(std::string_view name) const {
  int i = column_index(name);
  // The pointer leads into this definition's own vector, so it is valid only while the definition
  // is alive and its columns are unchanged.
  return i < 0 ? nullptr : &columns[static_cast<std::size_t>(i)];
}

// Parsing and checks come before the lock and the list, so a definition that throws leaves both
// the list and the generation as they were.
std::shared_ptr<const TableDef> register_table(TableDef def) {
  if (def.name.empty()) throw core::Error(core::ErrorKind::Internal, "A table needs a name");
  read_ddl(def);
  for (const auto& ddl : def.index_ddl) read_index_ddl(def, ddl);
  for (auto& c : def.columns) {
    c.kind = value_kind_for(c.declared_type);
    if (c.default_literal && !c.default_value) {
      // Normalising gives the default the column's own kind: DEFAULT 0 on a BOOLEAN column is read
      // as the integer 0 and stored as false. A default_value set by the caller is kept.
      if (auto v = literal_value(*c.default_literal)) c.default_value = normalise(c.kind, std::move(*v));
    }
  }
  // An association table is exempt from the single-key rule, but its owner and member columns must
  // both exist.
  if (def.association) {
    if (def.column_index(def.association->owner_column) < 0 || def.column_index(def.association->member_column) < 0)
      bad_ddl(def.name, "association columns are not columns of the table");
  } else if (def.primary_key.empty() && def.captured()) {
    bad_ddl(def.name, "a captured table needs a single-column primary key");
  }
  auto stored = std::make_shared<const TableDef>(std::move(def));
  std::lock_guard lock(g_mu);
  // A table of the same name is replaced in its old position, which keeps the order in which
  // all_tables lists the tables and missing ones are created. The match is exact here, while
  // find_table ignores case.
  auto it = std::find_if(g_tables.begin(), g_tables.end(), [&](const auto& t) { return t->name == stored->name; });
  if (it != g_tables.end()) {
    *it = stored;
  } else {
    g_tables.push_back(stored);
  }
  // Raised after the list has changed and still under the lock, so whoever sees the new number
  // also finds the new list.
  g_generation.fetch_add(1);
  return stored;
}

void unregister_table(std::string_view name) {
  std::lock_guard lock(g_mu);
  std::erase_if(g_tables, [&](const auto& t) { return t->name == name; });
  g_generation.fetch_add(1);
}

std::shared_ptr<const TableDef> find_table(std::string_view name) {
  std::lock_guard lock(g_mu);
  for (const auto& t : g_tables) {
    if (iequals(t->name, name)) return t;
  }
  return nullptr;
}

std::vector<std::shared_ptr<const TableDef>> all_tables() {
  std::lock_guard lock(g_mu);
  // Returns a copy, so the caller can walk it and run SQL without holding the lock.
  return g_tables;
}

std::uint64_t registry_generation() { return g_generation.load(); }

void register_builtin_tables() {
  // Makes repeated calls harmless and lets a settings table that was registered earlier stand. The
  // primary key "key" is taken from the constraint in the DDL, and both VARCHAR columns become
  // Text.
  if (find_table("settings")) return;
  TableDef settings;
  settings.name = "settings";
  settings.type_name = "Setting";
  settings.ddl =
      "CREATE TABLE settings (\n"
      "  key VARCHAR(50) NOT NULL,\n"
      "  value VARCHAR(500) NOT NULL,\n"
      "  CONSTRAINT pk_settings PRIMARY KEY (key)\n"
      ")";
  settings.undo = UndoClass::Tracked;
  settings.audited = true;
  settings.label_column = "key";
  register_table(std::move(settings));
}

}  // namespace db
