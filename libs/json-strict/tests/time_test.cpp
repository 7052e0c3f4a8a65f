/*
 * Checks lenient RFC 3339 parsing and UTC formatting against fixed instants. Two parameterized
 * suites feed one row at a time to parse_rfc3339_lenient: accepted texts must give exact seconds
 * and nanoseconds, refused texts an exact error message. A plain test then covers the way back
 * from instant to text.
 */
#include "qv_json/time.hpp"

#include <gtest/gtest.h>

namespace qv_json {
namespace {

// 20148 days after the Unix epoch plus 8 hours: 20148 * 86400 + 28800 = 1740816000.
constexpr std::int64_t kMarch1st2025At8Utc = 1740816000;

struct Accepted {
  std::string text;
  std::int64_t seconds;
  std::uint32_t nanoseconds;
};

class AcceptedTimeTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedTimeTest, ReadsAsUtcInstant) {
  const auto result = parse_rfc3339_lenient(GetParam().text);
  // ASSERT ends the test on failure, so the lines below never dereference a missing value; the
  // streamed error is read only in that failing case.
  ASSERT_TRUE(result.has_value()) << GetParam().text << ": " << result.error();
  EXPECT_EQ(result->unix_seconds, GetParam().seconds) << GetParam().text;
  EXPECT_EQ(result->nanoseconds, GetParam().nanoseconds) << GetParam().text;
}

// An offset is subtracted to reach UTC: 05:30 at -02:30 is 08:00Z. Fraction digits past the ninth
// are dropped, ".5" means 500000000 nanoseconds, and a time before 1970 counts negative. Leap
// second 23:59:60 gives the same count as the following midnight, 1483228800.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedTimeTest,
    ::testing::Values(Accepted{"2025-03-01T08:00:00Z", kMarch1st2025At8Utc, 0},
                      Accepted{"2025-03-01T10:00:00+02:00", kMarch1st2025At8Utc, 0},
                      Accepted{"2025-03-01T05:30:00-02:30", kMarch1st2025At8Utc, 0},
                      Accepted{"2025-03-01 08:00:00z", kMarch1st2025At8Utc, 0},
                      Accepted{"2025-03-01t08:00:00 UTC", kMarch1st2025At8Utc, 0},
                      Accepted{"2025-03-01T08:00:00.123456789 utc", kMarch1st2025At8Utc, 123456789},
                      Accepted{"2025-03-01T08:00:00.5Z", kMarch1st2025At8Utc, 500000000},
                      Accepted{"2025-03-01T08:00:00.1234567891234Z", kMarch1st2025At8Utc,
                               123456789},
                      Accepted{"2025-03-01T10:00:00 +0200 ", kMarch1st2025At8Utc, 0},
                      Accepted{"2025-03-01T10:00:00+02 00", kMarch1st2025At8Utc, 0},
                      Accepted{"1969-12-31T23:59:59Z", -1, 0},
                      Accepted{"2024-02-29T00:00:00Z", 1709164800, 0},
                      Accepted{"2016-12-31T23:59:60Z", 1483228800, 0}));

struct Refused {
  std::string text;
  std::string message;
};

class RefusedTimeTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedTimeTest, GivesTheDateParserMessage) {
  const auto result = parse_rfc3339_lenient(GetParam().text);
  ASSERT_FALSE(result.has_value()) << GetParam().text;
  EXPECT_EQ(result.error().with_causes(), GetParam().message) << GetParam().text;
}

// The message depends on where reading stops: text that ends early, a wrong character, a field
// beyond its range (30 February, hour 24, offset minute 60), or leftovers after a complete zone.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTimeTest,
    ::testing::Values(Refused{"2025-03-01T10:00:00", "premature end of input"},
                      Refused{"", "premature end of input"},
                      Refused{"2025-03-01", "premature end of input"},
                      Refused{"2025-03-01X10:00:00Z", "input contains invalid characters"},
                      Refused{"2025/03/01T10:00:00Z", "input contains invalid characters"},
                      Refused{"2025-13-01T10:00:00Z", "input is out of range"},
                      Refused{"2025-02-30T10:00:00Z", "input is out of range"},
                      Refused{"2025-03-01T24:00:00Z", "input is out of range"},
                      Refused{"2025-03-01T10:00:00+02:60", "input is out of range"},
                      Refused{"2025-03-01T10:00:00Zx", "trailing input"},
                      Refused{"2025-03-01T10:00:00 GMT", "input contains invalid characters"}));

TEST(TimeTest, FormatsUtcWithTrimmedFraction) {
  EXPECT_EQ(format_rfc3339_utc({kMarch1st2025At8Utc, 0}), "2025-03-01T08:00:00Z");
  // Trailing zeros go, so 120000000 prints as ".12"; a zero fraction, as above, drops the point
  // too.
  EXPECT_EQ(format_rfc3339_utc({kMarch1st2025At8Utc, 120000000}), "2025-03-01T08:00:00.12Z");
  EXPECT_EQ(format_rfc3339_utc({-1, 0}), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace qv_json
