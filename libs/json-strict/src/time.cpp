// The lenient RFC 3339 reading of the date library the daemon writes its
// timestamps with: each step below fails with that library's error kinds so
// a refused timestamp reads the same here as there.

#include "qv_json/time.hpp"

#include <array>
#include <cstdio>
#include <optional>

#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace qv_json {
namespace {

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTooLong = "trailing input";

using Step = std::expected<void, qv_base::ErrorChain>;

std::unexpected<qv_base::ErrorChain> fail(std::string_view why) {
  return std::unexpected(qv_base::ErrorChain(std::string(why)));
}

// The ranges match Unicode's White_Space property, so no-break spaces count as blank, while a
// zero-width space (U+200B) does not.
bool is_unicode_blank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Holds the unread tail of the text as a view, so the text must outlive the scanner. Each reader
// consumes what it accepts from the front; one that fails may already have consumed part of its
// field.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  [[nodiscard]] std::string_view rest() const { return rest_; }
  void skip(std::size_t n) { rest_.remove_prefix(n); }

  void trim_blanks() {
    while (!rest_.empty()) {
      const auto step = qv_base::decode_utf8_step(rest_);
      // A malformed UTF-8 byte ends the trimming without an error; it stays at the front for the
      // next step to refuse.
      if (!step.valid || !is_unicode_blank(step.code_point))
        return;
      rest_.remove_prefix(step.length);
    }
  }

  // At least `min` and at most `max` ASCII digits.
  std::expected<std::int64_t, qv_base::ErrorChain> number(std::size_t min, std::size_t max) {
    // Checked ahead of the digits so that text which simply ends reports a premature end, not
    // invalid characters.
    if (rest_.size() < min)
      return fail(kTooShort);
    std::int64_t value = 0;
    std::size_t i = 0;
    // Digits past `max` stay unread and trip the next step: a month of "123" is read as 12, and
    // the left-over "3" then fails the literal '-'.
    for (; i < rest_.size() && i < max; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') {
        if (i < min)
          return fail(kInvalid);
        break;
      }
      // Tests the bound before multiplying, since signed overflow would be undefined. With value
      // 922337203685477580 a digit 7 still fits and gives INT64_MAX, while a digit 8 is refused.
      if (value > (INT64_MAX - (c - '0')) / 10)
        return fail(kOutOfRange);
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(i);
    return value;
  }

  Step literal(char expected) {
    if (rest_.empty())
      return fail(kTooShort);
    if (rest_.front() != expected)
      return fail(kInvalid);
    rest_.remove_prefix(1);
    return {};
  }

  // A two-digit field: blanks, then one or two digits within [low, high].
  std::expected<std::int64_t, qv_base::ErrorChain> field(std::int64_t low, std::int64_t high) {
    trim_blanks();
    auto value = number(1, 2);
    if (!value)
      return value;
    if (*value < low || *value > high)
      return fail(kOutOfRange);
    return value;
  }

  // A sign lifts the four-digit limit: "+12025" is read whole, but a bare "12025" gives 1202 and
  // leaves "5", which the caller refuses where it wants '-'. Negating cannot overflow, because
  // number() returns nothing below zero.
  std::expected<std::int64_t, qv_base::ErrorChain> year() {
    trim_blanks();
    const bool negative = !rest_.empty() && rest_.front() == '-';
    if (!rest_.empty() && (rest_.front() == '-' || rest_.front() == '+')) {
      rest_.remove_prefix(1);
      auto value = number(1, SIZE_MAX);
      if (!value)
        return value;
      return negative ? -*value : *value;
    }
    return number(1, 4);
  }

  // Digits after the decimal point, scaled to nanoseconds; digits beyond the
  // ninth are read and dropped.
  std::expected<std::uint32_t, qv_base::ErrorChain> fraction() {
    const std::size_t before = rest_.size();
    auto value = number(1, 9);
    if (!value)
      return std::unexpected(value.error());
    // The count of digits read fixes the scale: ".5" gives 5 with one digit consumed, so eight
    // multiplications make 500000000. Nine digits at most keep the result within 999999999, which
    // fits 32 bits.
    std::size_t consumed = before - rest_.size();
    std::int64_t scaled = *value;
    for (; consumed < 9; ++consumed)
      scaled *= 10;
    while (!rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9')
      rest_.remove_prefix(1);
    return static_cast<std::uint32_t>(scaled);
  }

  // "Z"/"z", or [+-−]HH[:| ]*MM; seconds east of UTC.
  std::expected<std::int64_t, qv_base::ErrorChain> offset() {
    static constexpr std::string_view kUnicodeMinus = "\u2212";
    bool negative = false;
    if (rest_.empty())
      return fail(kTooShort);
    if (rest_.front() == 'Z' || rest_.front() == 'z') {
      rest_.remove_prefix(1);
      return 0;
    }
    if (rest_.front() == '+' || rest_.front() == '-') {
      negative = rest_.front() == '-';
      rest_.remove_prefix(1);
    } else if (rest_.starts_with(kUnicodeMinus)) {
      negative = true;
      rest_.remove_prefix(kUnicodeMinus.size());
    } else {
      return fail(kInvalid);
    }
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (rest_.size() < 2)
      return fail(kTooShort);
    if (!is_digit(rest_[0]) || !is_digit(rest_[1]))
      return fail(kInvalid);
    // Any two digits pass here, even 99; the caller bounds the whole offset once minutes are
    // added.
    const int hours = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    // The separator may be absent, repeated or mixed with blanks, so "+0530", "+05:30" and "+05 :
    // 30" all give 19800 seconds.
    while (!rest_.empty()) {
      const auto step = qv_base::decode_utf8_step(rest_);
      if (!(step.valid && (step.code_point == ':' || is_unicode_blank(step.code_point))))
        break;
      rest_.remove_prefix(step.length);
    }
    if (rest_.size() < 2)
      return fail(kTooShort);
    // The second digit is tested before the first, so minutes of "6x" report invalid characters,
    // whereas "60" is out of range.
    if (!is_digit(rest_[1]))
      return fail(kInvalid);
    if (rest_[0] >= '6' && rest_[0] <= '9')
      return fail(kOutOfRange);
    if (rest_[0] < '0' || rest_[0] > '5')
      return fail(kInvalid);
    const int minutes = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    return negative ? -seconds : seconds;
  }

 private:
  std::string_view rest_;
};

bool is_leap_year(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table directly, so it must already lie within 1 to 12; the parser's month
// field ensures that.
int days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // C++ division truncates toward zero, so negative years are shifted first to get a floor. That
  // keeps `yoe` within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. April is month 1 there, and (153 * 1 + 2) / 5 gives the
  // 31 days of March before it.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01 the terms are 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverts days_from_civil through the same March-based eras. Day 0 gives era 4, year 369 of the
// era and day 306, hence month 10 counted from March, which is January 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters only on the era's final
  // day, 146096, which would otherwise come out as year 400 instead of 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr std::int64_t kMaxYear = 262143;  // the date library's range

}  // namespace

// Reads left to right, so the first bad character decides the error, and checks that need several
// fields wait until the text is used up. "2025-02-30Tx" thus reports invalid characters, not a bad
// day.
std::expected<UtcTimestamp, qv_base::ErrorChain> parse_rfc3339_lenient(std::string_view text) {
  Scanner in(text);
  const std::int64_t year = QV_TRY(in.year());
  in.trim_blanks();
  QV_TRY(in.literal('-'));
  const std::int64_t month = QV_TRY(in.field(1, 12));
  QV_TRY(in.literal('-'));
  const std::int64_t day = QV_TRY(in.field(1, 31));

  if (in.rest().empty())
    return fail(kTooShort);
  // Blanks are not trimmed before this check because a space is itself a separator. Extra blanks
  // after it are eaten by the hour field, but "2025-01-02 T03" fails: the space is taken and 'T'
  // is no digit.
  const char separator = in.rest().front();
  if (separator != 'T' && separator != 't' && separator != ' ')
    return fail(kInvalid);
  in.skip(1);

  const std::int64_t hour = QV_TRY(in.field(0, 23));
  in.trim_blanks();
  QV_TRY(in.literal(':'));
  const std::int64_t minute = QV_TRY(in.field(0, 59));
  QV_TRY(in.literal(':'));
  // A leap second is accepted and simply added, so 23:59:60 yields the same count as 00:00:00 on
  // the next day.
  const std::int64_t second = QV_TRY(in.field(0, 60));
  std::uint32_t nanoseconds = 0;
  if (in.rest().starts_with('.')) {
    in.skip(1);
    nanoseconds = QV_TRY(in.fraction());
  }
  in.trim_blanks();

  std::int64_t offset = 0;
  const std::string_view rest = in.rest();
  // Setting bit 0x20 folds ASCII case, so "utc" and "UTC" both mean offset zero; anything else
  // must be a form offset() knows.
  if (rest.size() >= 3 && (rest[0] | 0x20) == 'u' && (rest[1] | 0x20) == 't' &&
      (rest[2] | 0x20) == 'c') {
    in.skip(3);
  } else {
    offset = QV_TRY(in.offset());
  }
  in.trim_blanks();
  if (!in.rest().empty())
    return fail(kTooLong);

  // Must come before the day arithmetic: a signed year can be as large as INT64_MAX, and
  // days_from_civil would overflow on it.
  if (year < -kMaxYear || year > kMaxYear)
    return fail(kOutOfRange);
  if (day > days_in_month(year, month))
    return fail(kOutOfRange);
  // Refuses "+24:00", which is 86400 seconds, and larger offsets; "+23:59" at 86340 passes.
  if (offset <= -86400 || offset >= 86400)
    return fail(kOutOfRange);

  const std::int64_t days = days_from_civil(year, month, day);
  // The fields are local time, so the offset is subtracted: 03:04:05+01:00 becomes 02:04:05 UTC.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return UtcTimestamp{seconds, nanoseconds};
}

std::string format_rfc3339_utc(const UtcTimestamp& timestamp) {
  std::int64_t days = timestamp.unix_seconds / 86400;
  std::int64_t rest = timestamp.unix_seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 second gives day 0 and
  // rest -1, corrected to day -1 and 86399, which prints as 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const Civil date = civil_from_days(days);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  std::string out = buffer;
  // Zero is left out altogether, which also guarantees that the trimming loop below meets a
  // non-zero digit: 500000000 becomes ".5".
  if (timestamp.nanoseconds != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09u", timestamp.nanoseconds);
    std::string fraction = buffer;
    while (fraction.back() == '0')
      fraction.pop_back();
    out += fraction;
  }
  out.push_back('Z');
  return out;
}

}  // namespace qv_json
