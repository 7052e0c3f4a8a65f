/*
 * Writes the tray tooltip from an activity snapshot and its state. Idle states have fixed
 * sentences, a stalled one gives the number of agents, and the rest add the token rate and its
 * share of the target. Each form ends with the same fleet suffix.
 */
#include "qv_background/tray_activity/tooltip.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace qv_background::tray_activity {
namespace {

using tray::ActivityState;

struct IdleText {
  ActivityState state;
  std::string_view text;
};
constexpr IdleText kIdleTexts[] = {
    {ActivityState::JustIdle, "Quorvel — Idle (no agents running — start something?)"},
    {ActivityState::IdleAWhile, "Quorvel — Idle (winding down)"},
    {ActivityState::LongIdle, "Quorvel — Idle (no active agents)"},
};

// The text of an idle state; nothing for the others.
std::optional<std::string_view> idle_text(ActivityState state) {
  const auto* found = std::ranges::find(kIdleTexts, state, &IdleText::state);
  if (found == std::end(kIdleTexts))
    return std::nullopt;
  return found->text;
}

// `value` written with `decimals` digits after the point.
std::string fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so sign, point and the one decimal used
  // here still fit.
  std::array<char, 400> text{};  // room for the largest double without an exponent
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::fixed, decimals);
  return std::string(text.data(), written.ptr);
}

// The whole number nearest `value`, halves away from zero, without decimals.
std::string whole_number(double value) {
  // Rounded beforehand because to_chars settles exact ties to the even digit: 2.5 would come out
  // as "2" rather than "3".
  return fixed(std::round(value), 0);
}

}  // namespace

std::string format_tooltip(const tray::ActivitySnapshot& snapshot, ActivityState state) {
  const std::string suffix = fleet_suffix(snapshot);
  if (const std::optional<std::string_view> idle = idle_text(state))
    return std::string(*idle) + suffix;
  const std::string agents = std::to_string(snapshot.active_agents);
  if (state == ActivityState::Stalled)
    return "Quorvel — " + agents + " active · stalled (no token activity)" + suffix;
  std::string target_part;
  // A target of zero means none is set for this text, and skipping it avoids a division by zero. A
  // rate of 450 against 600 gives "75% of target".
  if (snapshot.target_tokens_per_sec > 0) {
    target_part = " · " +
                  whole_number(snapshot.tokens_per_sec / snapshot.target_tokens_per_sec * 100) +
                  "% of target";
  }
  return "Quorvel — " + agents + " active · " + format_rate(snapshot.tokens_per_sec) + " tok/s" +
         target_part + suffix;
}

// The two parts are independent, so a degraded fleet shows both.
std::string fleet_suffix(const tray::ActivitySnapshot& snapshot) {
  std::string suffix;
  if (snapshot.fleet) {
    const std::size_t machines = snapshot.executors.size();
    suffix += machines == 1 ? std::string(" · across 1 machine")
                            : " · across " + std::to_string(machines) + " machines";
  }
  if (snapshot.degraded)
    suffix += " · showing this machine only (fleet reporting unavailable)";
  return suffix;
}

// Below 1 gives "0", below 1000 a whole number, and from there thousands with at most one decimal:
// 1500 gives "1.5k".
std::string format_rate(double tokens_per_sec) {
  if (tokens_per_sec < 1)
    return "0";
  if (tokens_per_sec < 1000)
    return whole_number(tokens_per_sec);
  std::string thousands = fixed(tokens_per_sec / 1000, 1);
  // Drops a bare ".0", so 12000 reads "12k" and not "12.0k".
  if (thousands.ends_with(".0"))
    thousands.resize(thousands.size() - 2);
  return thousands + "k";
}

}  // namespace qv_background::tray_activity
