/*
 * Checks text helpers that measure and cut by code points instead of bytes, and decimal rounding
 * that works on the exact binary value of a double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/number.h"
#include "core/text.h"

namespace {

TEST(Text, TrimCountAndCutByCodePoints) {
  EXPECT_EQ(core::trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(core::trim("\xC2\xA0x"), "\xC2\xA0x") << "only ASCII whitespace is trimmed";
  EXPECT_TRUE(core::is_blank(" \n\t"));
  EXPECT_FALSE(core::is_blank(" x "));
  EXPECT_EQ(core::lower_ascii("ÄbC-Z"), "Äbc-z");

  const std::string text = "Grüße, 日本";  // 9 code points, 15 bytes
  EXPECT_EQ(core::code_points(text), 9u);
  EXPECT_EQ(text.size(), 15u);
  // The ellipsis counts towards the limit: with n = 3 the plain cut keeps 3 characters, the other
  // keeps 2 and adds the mark. Text that fits exactly, as with n = 9, gets none.
  struct Case {
    std::size_t n;
    std::string cut, ellipsis;
  } cases[] = {
      {0, "", ""},
      {3, "Grü", "Gr…"},
      {8, "Grüße, 日", "Grüße, …"},
      {9, text, text},
      {20, text, text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::cut(text, c.n), c.cut) << c.n;
    EXPECT_EQ(core::cut_ellipsis(text, c.n), c.ellipsis) << c.n;
  }
}

TEST(Number, RoundsTheBinaryValueHalfToEven) {
  struct Case {
    double x;
    int n;
    double want;
  } cases[] = {
      {2.675, 2, 2.67},   // the binary value lies below the tie
      {0.125, 2, 0.12},   // an exact tie goes to even
      {0.375, 2, 0.38},
      {-0.001, 2, 0.0},   // no negative zero
      {1234.5, 0, 1234.0},
      {1e300, 2, 1e300},  // wider than any short buffer
  };
  for (const auto& c : cases) {
    double got = core::round_half_even(c.x, c.n);
    EXPECT_EQ(got, c.want) << c.x << " to " << c.n;
    // -0.0 == 0.0 holds, so the comparison above cannot see a negative zero; the sign bit can.
    EXPECT_FALSE(std::signbit(got) && got == 0.0) << c.x;
  }
}

}  // namespace
