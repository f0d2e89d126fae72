/*
 * Turns a date phrase into a calendar day. The text is cut into lower-cased words, digit runs and
 * single marks, and a fixed list of rules is then tried on the whole token list. The first rule
 * that recognises the shape decides the answer, even if the day it names does not exist. Failure
 * is reported as an empty optional, and relative phrases depend only on the day passed in.
 */
#include "tools/date_phrase.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

namespace {

// The text as runs of letters, runs of digits and single other characters; white space only
// marks the token after it.
struct Token {
  enum Kind { Word, Number, Mark } kind;
  std::string text;
  // Kept because the rules differ on spaces: "30.06.2026" must have none inside, while "June 2026"
  // needs one.
  bool space_before = false;
};

// These tests compare plain ASCII ranges, so they do not depend on the locale and take negative
// char values, which the <cctype> functions do not. A byte outside ASCII is neither letter nor
// digit and becomes a Mark of its own.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A change between letters and digits ends a token even without a space: "Q3 2026" gives "q", "3"
// and "2026", with space_before set on the last only. White space at the end leaves no trace.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  bool space = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (is_space(c)) {
      space = true;
      ++i;
      continue;
    }
    Token t{Token::Mark, {}, space};
    space = false;
    if (is_digit(c) || is_letter(c)) {
      const bool digits = is_digit(c);
      t.kind = digits ? Token::Number : Token::Word;
      while (i < s.size() && (digits ? is_digit(s[i]) : is_letter(s[i]))) t.text.push_back(lower(s[i++]));
    } else {
      t.text.push_back(c);
      ++i;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Numbers past this many digits name no representable day.
constexpr std::size_t kMaxDigits = 7;

std::optional<long long> number(const Token& t) {
  // The length is checked before the conversion, so stoll cannot overflow. Leading zeros count
  // towards it.
  if (t.kind != Token::Number || t.text.size() > kMaxDigits) return std::nullopt;
  return std::stoll(t.text);
}

std::optional<core::Date> make(long long year, long long month, long long day) {
  // Checked on the wide type first, so the casts below cannot cut a large value down to a
  // plausible one. What is left for the constructor to refuse is a day its month lacks, such as 30
  // February, and the catch turns that into no date.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  try {
    return core::Date(static_cast<int>(year), static_cast<unsigned>(month), static_cast<unsigned>(day));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<core::Date> in_range(core::Date d) {
  if (d.year() < 1 || d.year() > 9999) return std::nullopt;
  return d;
}

// Gives 1 to 12, or 0 for a word that is no month. Full names and their first three letters match,
// plus "sept"; "janu" does not.
unsigned month_number(std::string_view w) {
  static constexpr std::array<std::string_view, 12> kNames{"january", "february", "march",     "april",
                                                           "may",     "june",     "july",      "august",
                                                           "september", "october", "november", "december"};
  if (w == "sept") return 9;
  for (unsigned i = 0; i < kNames.size(); ++i)
    if (w == kNames[i] || (w.size() == 3 && kNames[i].substr(0, 3) == w)) return i + 1;
  return 0;
}

// Monday 0 .. Sunday 6; -1 for no weekday.
int weekday_number(std::string_view w) {
  static constexpr std::array<std::string_view, 7> kNames{"monday", "tuesday",  "wednesday", "thursday",
                                                          "friday", "saturday", "sunday"};
  for (int i = 0; i < 7; ++i)
    if (w == kNames[static_cast<std::size_t>(i)]) return i;
  if (w == "mon") return 0;
  if (w == "tue" || w == "tues") return 1;
  if (w == "wed") return 2;
  if (w == "thu" || w == "thur" || w == "thurs") return 3;
  if (w == "fri") return 4;
  if (w == "sat") return 5;
  if (w == "sun") return 6;
  return -1;
}

enum class Unit { None, Day, Week, Month };
// Words that are no unit give None, which the rules in Reader test to see whether the phrase has
// their shape.
Unit unit_of(const Token& t) {
  if (t.kind != Token::Word) return Unit::None;
  if (t.text == "day" || t.text == "days") return Unit::Day;
  if (t.text == "week" || t.text == "weeks") return Unit::Week;
  if (t.text == "month" || t.text == "months") return Unit::Month;
  return Unit::None;
}

std::optional<core::Date> shift(core::Date from, long long n, Unit unit) {
  if (unit == Unit::Month) {
    // Whole years first keeps the month count small; the result is checked against 1..9999.
    const long long months = static_cast<long long>(from.year()) * 12 + (from.month() - 1) + n;
    // Months are counted from January of year 0, so 12 is January of year 1 and 119999 is December
    // 9999. June 2026 plus 8 is 2026 * 12 + 5 + 8 = 24325, that is February 2027. The test comes
    // before the cast to int and the call.
    if (months < 12 || months >= 10000LL * 12) return std::nullopt;
    return from.add_months(static_cast<int>(n));
  }
  // n comes from number() or is 1, so it has at most seven digits and the product with 7 stays far
  // inside long long.
  const long long days = unit == Unit::Week ? n * 7 : n;
  return in_range(from.add_days(days));
}

std::optional<core::Date> base_word(const Token& t, core::Date today) {
  if (t.kind != Token::Word) return std::nullopt;
  if (t.text == "today") return today;
  if (t.text == "tomorrow") return today + 1;
  if (t.text == "yesterday") return today - 1;
  return std::nullopt;
}

// Holds the tokens by reference, so the vector must outlive the reader, and keeps its own copy of
// today. The rules look at token positions and do not consume anything, so each starts from the
// first token.
class Reader {
 public:
  Reader(const std::vector<Token>& t, core::Date today) : t_(t), today_(today) {}

  std::optional<core::Date> read() const {
    for (auto rule : {&Reader::relative, &Reader::next_phrase, &Reader::quarter, &Reader::iso, &Reader::dotted,
                      &Reader::slashed, &Reader::month_day_year, &Reader::day_month_year, &Reader::month_year,
                      &Reader::year_only}) {
      // A rule that matches ends the search even when its inner value is empty. "30.2.2026" fits
      // the dotted form, so the answer is no date and the later rules are not tried.
      if (auto r = (this->*rule)()) return *r;
    }
    return std::nullopt;
  }

 private:
  using Result = std::optional<std::optional<core::Date>>;  // outer: the rule matched

  std::size_t size() const { return t_.size(); }
  bool word(std::size_t i, std::string_view w) const {
    return i < size() && t_[i].kind == Token::Word && t_[i].text == w;
  }
  bool mark(std::size_t i, char c) const {
    return i < size() && t_[i].kind == Token::Mark && t_[i].text.size() == 1 && t_[i].text[0] == c;
  }
  // Counts digits as written: "06" has two and "0006" has four. This is how the rules tell a year
  // from a day or month.
  bool num(std::size_t i, std::size_t min_digits, std::size_t max_digits) const {
    return i < size() && t_[i].kind == Token::Number && t_[i].text.size() >= min_digits &&
           t_[i].text.size() <= max_digits;
  }
  bool spaced(std::size_t i) const { return i < size() && t_[i].space_before; }
  // No white space inside tokens [from, to).
  bool tight(std::size_t from, std::size_t to) const {
    // Starts after the first token, so white space before the phrase itself does no harm.
    for (std::size_t i = from + 1; i < to && i < size(); ++i)
      if (t_[i].space_before) return false;
    return true;
  }
  // Call only after num() has accepted the token, since stoll throws on text without digits. The
  // rules allow at most four digits, so it cannot overflow.
  long long value(std::size_t i) const { return std::stoll(t_[i].text); }

  // "today", "in N units", "today + N units".
  Result relative() const {
    if (size() == 1)
      if (auto d = base_word(t_[0], today_)) return Result(d);
    if (size() == 3 && word(0, "in") && spaced(1) && unit_of(t_[2]) != Unit::None) {
      auto n = number(t_[1]);
      // The shape fits but the middle is no usable number, as in "in two weeks"; the phrase is
      // then settled as no date.
      if (!n) return Result(std::optional<core::Date>());
      return Result(shift(today_, *n, unit_of(t_[2])));
    }
    if (size() == 4 && (mark(1, '+') || mark(1, '-')) && unit_of(t_[3]) != Unit::None) {
      auto from = base_word(t_[0], today_);
      if (!from) return std::nullopt;
      auto n = number(t_[2]);
      if (!n) return Result(std::optional<core::Date>());
      return Result(shift(*from, mark(1, '-') ? -*n : *n, unit_of(t_[3])));
    }
    return std::nullopt;
  }

  // "next week", "next month", "next friday".
  Result next_phrase() const {
    if (size() != 2 || !word(0, "next") || t_[1].kind != Token::Word || !spaced(1)) return std::nullopt;
    if (t_[1].text == "week") return Result(in_range(today_ + 7));
    if (t_[1].text == "month") return Result(shift(today_, 1, Unit::Month));
    const int target = weekday_number(t_[1].text);
    if (target < 0) return std::nullopt;
    // Days to the next such weekday, with Monday as 0. On a Wednesday (2), "next friday" gives (4
    // - 2 + 7) % 7 = 2 and "next monday" gives 5. On a Friday the result 0 becomes 7, so today is
    // not returned.
    int ahead = (target - today_.weekday() + 7) % 7;
    if (ahead == 0) ahead = 7;
    return Result(in_range(today_ + ahead));
  }

  // "Q3 2026", "q3 2026": the quarter's last day.
  Result quarter() const {
    if (size() != 3 || !word(0, "q") || !num(1, 1, 1) || !num(2, 4, 4) || !spaced(2)) return std::nullopt;
    const long long q = value(1);
    if (q < 1 || q > 4) return std::nullopt;
    const long long year = value(2);
    if (year < 1) return Result(std::optional<core::Date>());
    // The quarter's last month is q * 3: Q3 gives month 9, so "Q3 2026" is 30 September 2026.
    return Result(core::Month{static_cast<int>(year), static_cast<unsigned>(q * 3)}.last_day());
  }

  // YYYY-M-D.
  Result iso() const {
    if (size() != 5 || !num(0, 4, 4) || !mark(1, '-') || !num(2, 1, 2) || !mark(3, '-') || !num(4, 1, 2) ||
        !tight(0, 5))
      return std::nullopt;
    return Result(make(value(0), value(2), value(4)));
  }

  // D.M.YYYY, D.M.YY, D.M. and D.M (this year, or next year when the day has passed).
  Result dotted() const {
    if (size() < 3 || !num(0, 1, 2) || !mark(1, '.') || !num(2, 1, 2) || !tight(0, size())) return std::nullopt;
    const long long d = value(0), m = value(2);
    if (size() == 5 && mark(3, '.') && (num(4, 4, 4) || num(4, 2, 2))) {
      // Two-digit years all fall in 2000 to 2099, so 26 is 2026 and 99 is 2099.
      const long long y = t_[4].text.size() == 2 ? 2000 + value(4) : value(4);
      return Result(make(y, m, d));
    }
    if (size() == 3 || (size() == 4 && mark(3, '.'))) {
      auto day = make(today_.year(), m, d);
      // Only a day already past rolls over. On 10 June 2026, "5.6." is 5 June 2027 and "10.6." is
      // today.
      if (day && *day < today_) day = make(today_.year() + 1, m, d);
      return Result(day);
    }
    return std::nullopt;
  }

  // D/M/YYYY or D/M/YY, day first.
  Result slashed() const {
    if (size() != 5 || !num(0, 1, 2) || !mark(1, '/') || !num(2, 1, 2) || !mark(3, '/') ||
        !(num(4, 4, 4) || num(4, 2, 2)) || !tight(0, 5))
      return std::nullopt;
    const long long y = t_[4].text.size() == 2 ? 2000 + value(4) : value(4);
    // The day stands first, so "5/6/26" is 5 June 2026.
    return Result(make(y, value(2), value(0)));
  }

  // The month name at i with its optional "."; the index after both, or 0.
  std::size_t month_at(std::size_t i, unsigned& month) const {
    if (i >= size() || t_[i].kind != Token::Word) return 0;
    month = month_number(t_[i].text);
    if (!month) return 0;
    // A match returns at least 1, which leaves 0 free to mean that no month was found.
    return mark(i + 1, '.') ? i + 2 : i + 1;
  }

  // "June 5, 2026", "Jun. 5 2026".
  Result month_day_year() const {
    unsigned m = 0;
    std::size_t i = month_at(0, m);
    // The month and day must be parted by a space or the full stop: "Jun.5" passes, "June5" does
    // not.
    if (!i || !num(i, 1, 2) || (!spaced(i) && !mark(i - 1, '.'))) return std::nullopt;
    const long long d = value(i++);
    if (mark(i, ',')) ++i;
    // The year must be the last token and needs a space or comma before it, so "June 5,2026" is
    // read too.
    if (i + 1 != size() || !num(i, 4, 4) || (!spaced(i) && !mark(i - 1, ','))) return std::nullopt;
    return Result(make(value(i), m, d));
  }

  // "5 June 2026", "5. Juni 2026" style: day, optional ".", month name, optional ".", year.
  Result day_month_year() const {
    if (!num(0, 1, 2)) return std::nullopt;
    std::size_t i = 1;
    if (mark(i, '.')) ++i;
    // Without a full stop after the day a space is required: "5June 2026" is refused, "5.June
    // 2026" is read.
    if (!spaced(i) && i == 1) return std::nullopt;
    unsigned m = 0;
    std::size_t j = month_at(i, m);
    if (!j || j + 1 != size() || !num(j, 4, 4) || (!spaced(j) && !mark(j - 1, '.'))) return std::nullopt;
    return Result(make(value(j), m, value(0)));
  }

  // "June 2026": the month's last day.
  Result month_year() const {
    unsigned m = 0;
    std::size_t i = month_at(0, m);
    // Four digits right after the month set this apart from month_day_year, which wants one or two
    // there.
    if (!i || i + 1 != size() || !num(i, 4, 4) || (!spaced(i) && !mark(i - 1, '.'))) return std::nullopt;
    const long long y = value(i);
    if (y < 1) return Result(std::optional<core::Date>());
    return Result(core::Month{static_cast<int>(y), m}.last_day());
  }

  // "2026": 31 December.
  Result year_only() const {
    if (size() != 1 || !num(0, 4, 4)) return std::nullopt;
    return Result(make(value(0), 12, 31));
  }

  const std::vector<Token>& t_;
  core::Date today_;
};

}  // namespace

std::optional<core::Date> parse_date(std::string_view text, core::Date today) {
  const auto tokens = tokenize(text);
  // An empty text or one of white space only has no tokens and names no day.
  if (tokens.empty()) return std::nullopt;
  return Reader(tokens, today).read();
}

}  // namespace tools
