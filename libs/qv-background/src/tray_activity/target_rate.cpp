#include "qv_background/tray_activity/target_rate.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "qv_base/text.hpp"

namespace qv_background::tray_activity {
namespace {

// A decimal or exponent number, "inf", "infinity" or "nan" (any case), with
// an optional sign; nothing for any other text.
std::optional<double> read_number(std::string_view text) {
  // from_chars takes a "-" but no "+"; one "+" before an unsigned number is
  // as good as none.
  if (text.starts_with('+') && !text.substr(1).starts_with('-') &&
      !text.substr(1).starts_with('+')) {
    text.remove_prefix(1);
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || stop != end)
    return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod rounds to an infinity or to
    // zero as a number written that way means. The text is known to be a
    // plain number here, so the locale's decimal point cannot differ.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (error != std::errc())
    return std::nullopt;
  return value;
}

}  // namespace

SettingResult<double> parse_target_tokens_per_sec(std::string_view name, std::string_view value) {
  const std::optional<double> rate = read_number(qv_base::trim_unicode(value));
  if (!rate) {
    return std::unexpected(
        qv_base::ErrorChain(std::string(name) + " must be a number of tokens per second"));
  }
  // -0 compares equal to 0 and is accepted with it.
  if (!std::isfinite(*rate) || *rate < 0) {
    return std::unexpected(
        qv_base::ErrorChain(std::string(name) + " must be zero or a positive rate"));
  }
  return *rate;
}

}  // namespace qv_background::tray_activity
