/*
 * Turns the text of numeric settings into counts and durations, with errors that name the setting.
 * The public parsers share parse_count for the digits and then apply their own minimum, so
 * malformed text is reported before a value that is too small. Durations differ only in unit,
 * except that seconds can also exclude the minimum itself.
 */
#include "qv_background/number_values.hpp"

#include <string>

#include "qv_base/decimal.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"

namespace qv_background {
namespace {

using qv_base::ErrorChain;

// The count `text` writes, or the failure "<name> must be <what>" caused by
// the reason it is none.
SettingResult<std::uint64_t> parse_count(std::string_view name, std::string_view text,
                                         std::string_view what) {
  const auto count = qv_base::parse_unsigned_decimal_explained<std::uint64_t>(text);
  if (!count)
    return std::unexpected(not_a_count(name, what, text, count.error()));
  return *count;
}

// The unit carries its own leading space, as in " ms"; an empty one leaves the bare number.
ErrorChain below_minimum(std::string_view name, std::uint64_t minimum, std::string_view unit) {
  return ErrorChain(std::string(name) + " must be at least " + std::to_string(minimum) +
                    std::string(unit));
}

}  // namespace

ErrorChain not_a_count(std::string_view name, std::string_view what, std::string_view text,
                       std::string_view reason) {
  // Built from the inside out: the quoted input is the root cause, the parser's reason wraps it,
  // and the setting's name is added last so that it heads the message.
  return ErrorChain("got " + qv_base::quoted(text) +
                    "; a count is digits 0-9 alone, after at most one \"+\"")
      .context(std::string(reason))
      .context(std::string(name) + " must be " + std::string(what));
}

SettingResult<std::size_t> parse_usize(std::string_view name, std::string_view text,
                                       std::size_t minimum) {
  // Equal sizes mean that returning the 64-bit count as size_t cannot cut off high bits.
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
  const std::uint64_t count = QV_TRY(parse_count(name, text, "an integer"));
  // The minimum itself is accepted: with a minimum of 5, "5" passes and "4" is refused.
  if (count < minimum)
    return std::unexpected(below_minimum(name, minimum, ""));
  return count;
}

SettingResult<Millis> parse_duration_millis(std::string_view name, std::string_view text,
                                            Millis minimum) {
  const Millis duration{QV_TRY(parse_count(name, text, "an integer number of milliseconds"))};
  if (duration < minimum)
    return std::unexpected(below_minimum(name, minimum.count(), " ms"));
  return duration;
}

SettingResult<Seconds> parse_duration_seconds(std::string_view name, std::string_view text,
                                              Seconds minimum, MinimumBound bound) {
  const Seconds duration{QV_TRY(parse_count(name, text, "an integer number of seconds"))};
  if (duration < minimum)
    return std::unexpected(below_minimum(name, minimum.count(), " s"));
  // With a minimum of 0 s, "0" passes the check above, since 0 is not below 0, and is refused here
  // only when the bound is exclusive. "1" passes either way.
  if (bound == MinimumBound::Exclusive && duration == minimum) {
    return std::unexpected(ErrorChain(std::string(name) + " must be greater than " +
                                      std::to_string(minimum.count()) + " s"));
  }
  return duration;
}

}  // namespace qv_background
