// The readers' one number scanner: its prefix forms give what std::from_chars gives, bit for
// bit, its inline common case included; the whole-token forms are the prefix forms that fill
// the token.
#include "TextScanning.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using partfile::Scanned;

// Copies the value's bytes into a zeroed 64-bit word, so that float and double share one return
// type. Comparing these words is stricter than ==: 0.0 and -0.0 differ, and a NaN equals a NaN of
// the same bits, which == would deny.
template <typename Real> std::uint64_t bitsOf(Real value)
{
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

// What the scanner must give: from_chars after an optional '+' that no second sign follows.
template <typename Real> Scanned reference(const std::string& text, Real& value, std::size_t& used)
{
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars takes a leading '-' but no '+', so the plus is stepped over by hand.
  if (first != last && *first == '+')
  {
    ++first;
    // Without this test "+-1" would come out as -1, because from_chars accepts the minus that the
    // skipped plus leaves in front.
    if (first != last && (*first == '+' || *first == '-'))
    {
      return Scanned::none;
    }
  }
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // Counted from the start of the text, not from `first`, so a skipped plus is included: "+0" uses
  // 2 characters. An out-of-range number still has its full length here, as from_chars then points
  // past the digits it matched.
  used = std::size_t(ptr - text.data());
  if (ec == std::errc::result_out_of_range)
  {
    return Scanned::outOfRange;
  }
  return ec == std::errc() ? Scanned::number : Scanned::none;
}

template <typename Real> void expectSameAsFromChars(const std::string& text)
{
  Real expected = 0, got = 0;
  std::size_t used = 0;
  const Scanned want = reference(text, expected, used);
  // Looked at only when a number or an out-of-range number is expected, so for a refused text this
  // helper demands nothing of `next`.
  const char* next = nullptr;
  const Scanned scanned = partfile::scanNumber(text.data(), text.data() + text.size(), got, next);
  // A failed ASSERT returns from this helper only; the caller's loop goes on with its next text,
  // which is why each message carries the text.
  ASSERT_EQ(int(scanned), int(want)) << '"' << text << '"';
  if (want != Scanned::none)
  {
    ASSERT_EQ(std::size_t(next - text.data()), used) << '"' << text << '"';
  }
  // from_chars leaves its output untouched when the number is out of range, so the values are
  // compared only for a number that fits.
  if (want == Scanned::number)
  {
    ASSERT_EQ(bitsOf(got), bitsOf(expected)) << '"' << text << '"';
  }
}

TEST(NumberScanner, EdgesOfTheGrammarEndWhereFromCharsEnds)
{
  // Each text runs for both types since the outcome can depend on the type: "1e39" is too large
  // for a float and an ordinary double. "1e" and "1e+" end after the 1, as an exponent without
  // digits is no part of the number. 9007199254740993 is 2^53 + 1, halfway between two doubles,
  // and rounds to the even one, 9007199254740992.
  for (const char* text : {"0",
                           "-0",
                           "-0.0",
                           "+0",
                           "1.",
                           ".5",
                           "-.5",
                           ".",
                           "-",
                           "+",
                           "",
                           "+-1",
                           "++1",
                           "-+1",
                           "1e",
                           "1e+",
                           "1E-3",
                           "1e-50",
                           "-1e-50",
                           "1e39",
                           "3.4028234e38",
                           "3.4028236e38",
                           "1e-46",
                           "nan",
                           "-inf",
                           "+infinity",
                           "inf1",
                           "1.2.3",
                           "12abc",
                           "0x10",
                           "007.50",
                           "1,5",
                           " 1",
                           "1 ",
                           "123456789012345678",
                           "1234567890123456789",
                           "12345678901234567890",
                           "9007199254740993",
                           "9007199254740992",
                           "0.0000000000000000000001",
                           "0.00000000000000000000001",
                           "1e0"})
  {
    expectSameAsFromChars<float>(text);
    expectSameAsFromChars<double>(text);
  }
}

TEST(NumberScanner, RandomDecimalsMatchFromCharsBitForBit)
{
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937_64 random(20240607);
  // The digit counts go up to 10 + 24 = 34, well past the 19 digits or so that a 64-bit integer
  // holds. Both may be 0, so "", "-", "." and "-." turn up too and must be refused alike.
  std::uniform_int_distribution<int> digits(0, 9), intLength(0, 10), fracLength(0, 24);
  for (int n = 0; n < 200000; ++n)
  {
    std::string text = random() % 4 == 0 ? "-" : "";
    for (int k = intLength(random); k > 0; --k)
    {
      text += char('0' + digits(random));
    }
    if (random() % 8 != 0)
    {
      text += '.';
      for (int k = fracLength(random); k > 0; --k)
      {
        text += char('0' + digits(random));
      }
    }
    expectSameAsFromChars<float>(text);
    expectSameAsFromChars<double>(text);
  }
}

TEST(NumberScanner, DecimalsNextToAFloatMidpointRoundAsTheExactNumberDoes)
{
  // The shortest decimal of a double that lies halfway between two floats converts to that
  // double; the decimal itself lies a little off the midpoint, on the side that decides the
  // float. Rounding the double again (ties to even) would be wrong for half of them.
  std::mt19937 random(7);
  // A float has 24 significant bits and the midpoint of two neighbours needs one more, so the
  // double arithmetic below is exact. For 1 and its neighbour 1 + 2^-23 it gives 1 + 2^-24.
  std::uniform_real_distribution<float> magnitude(1.0f, 100000.0f);
  int midpointDoubles = 0;
  for (int n = 0; n < 50000; ++n)
  {
    const float below = magnitude(random);
    const double midpoint = (double(below) + double(std::nextafter(below, 1e9f))) / 2;
    char buffer[64];
    // Without a precision to_chars writes the shortest digits that read back as the same double,
    // at most 17 significant ones, so 64 characters are plenty for this range.
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, midpoint, std::chars_format::fixed);
    ASSERT_EQ(ec, std::errc());
    const std::string text(buffer, end);
    double wide = 0;
    std::from_chars(text.data(), text.data() + text.size(), wide);
    midpointDoubles += wide == midpoint ? 1 : 0;
    expectSameAsFromChars<float>(text);
  }
  EXPECT_GT(midpointDoubles, 40000); // the texts do hit the midpoints as doubles
}

TEST(NumberScanner, CountsAndIntegersStopAtTheirRange)
{
  struct Case
  {
    const char* text;
    std::uint64_t max;
    Scanned scanned;
    std::uint64_t value;
    std::size_t used;
  };
  // The limit itself is accepted and the number after it refused, with its digits consumed all the
  // same. Leading zeros do not count towards the range: 27 characters give 42.
  // 18446744073709551616 is 2^64, which no longer fits the 64-bit result, so the scanner cannot
  // rely on comparing a finished value with `max`.
  const Case cases[] = {
      {"4294967295 ", 4294967295u, Scanned::number, 4294967295u, 10},
      {"4294967296", 4294967295u, Scanned::outOfRange, 0, 10},
      {"+17x", 100, Scanned::number, 17, 3},
      {"000000000000000000000000042", 100, Scanned::number, 42, 27},
      {"18446744073709551615", ~std::uint64_t(0), Scanned::number, ~std::uint64_t(0), 20},
      {"18446744073709551616", ~std::uint64_t(0), Scanned::outOfRange, 0, 20},
      {"99999999999999999999999", 5, Scanned::outOfRange, 0, 23},
      {"-1", 5, Scanned::none, 0, 0},
      {"+", 5, Scanned::none, 0, 0},
      {"++1", 5, Scanned::none, 0, 0},
      {"", 5, Scanned::none, 0, 0},
  };
  for (const Case& c : cases)
  {
    const char* end = c.text + std::strlen(c.text);
    std::uint64_t value = 0;
    // Starts at the text, so a refused row with `used` 0 requires that `next` is at the start
    // afterwards.
    const char* next = c.text;
    EXPECT_EQ(int(partfile::scanCount(c.text, end, c.max, value, next)), int(c.scanned)) << c.text;
    EXPECT_EQ(std::size_t(next - c.text), c.used) << c.text;
    // The value of an out-of-range or refused row is a filler and is not checked.
    if (c.scanned == Scanned::number)
    {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  std::int64_t index = 0;
  EXPECT_TRUE(partfile::parseInteger("-5", index));
  EXPECT_EQ(index, -5);
  EXPECT_TRUE(partfile::parseInteger("+-5", index)); // as the PLY reader always took it
  EXPECT_EQ(index, -5);
  EXPECT_FALSE(partfile::parseInteger("-+5", index));
  // This is 2^63, one more than the largest std::int64_t.
  EXPECT_FALSE(partfile::parseInteger("9223372036854775808", index));
  EXPECT_FALSE(partfile::parseInteger("5 ", index));
}

TEST(NumberScanner, WholeTokensAreNumbersThatFillThem)
{
  float f = 0;
  double d = 0;
  std::uint64_t count = 0;
  EXPECT_TRUE(partfile::parseNumber("+2.5", f));
  EXPECT_EQ(f, 2.5f);
  EXPECT_TRUE(partfile::parseNumber("nan", f));
  EXPECT_TRUE(std::isnan(f));
  EXPECT_FALSE(partfile::parseNumber("2.5x", f));
  EXPECT_FALSE(partfile::parseNumber("1e39", f)); // out of float's range is not a number
  EXPECT_TRUE(partfile::parseNumber("1e39", d));
  // The prefix form would stop after the 1; the "e" left over is what makes the token fail.
  EXPECT_FALSE(partfile::parseNumber("1e", d));
  // The limit is inclusive: 12 passes with a limit of 12, and 13 below does not.
  EXPECT_TRUE(partfile::parseCount("+12", 12, count));
  EXPECT_EQ(count, 12u);
  EXPECT_FALSE(partfile::parseCount("13", 12, count));
  EXPECT_FALSE(partfile::parseCount("12 ", 12, count));
}
} // namespace
