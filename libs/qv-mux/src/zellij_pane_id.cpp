/*
 * Joins a session and a pane name into one identifier, such as "dev.terminal_3", and takes it
 * apart again. Splitting accepts only pane names made of the terminal prefix and decimal digits.
 * pane_to_session_name tries that strict split first and then looser rules, so it returns a string
 * for any input.
 */
#include "qv_mux/zellij_pane_id.hpp"

#include <algorithm>

namespace qv_mux::zellij {
namespace {

constexpr std::string_view kTerminalPrefix = "terminal_";
constexpr std::string_view kFallbackPrefix = "zellij-pane-";

}  // namespace

std::string zellij_pane_id(std::string_view session, std::string_view pane_name) {
  return std::string(session) + "." + std::string(pane_name);
}

bool is_terminal_pane_name(std::string_view text) noexcept {
  if (!text.starts_with(kTerminalPrefix))
    return false;
  const std::string_view digits = text.substr(kTerminalPrefix.size());
  return !digits.empty() &&
         std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<ZellijPaneAddress> split_zellij_pane_id(std::string_view pane_id) {
  // The last dot counts, because a session name may hold dots itself: "a.b.terminal_3" gives "a.b"
  // and "terminal_3".
  if (const std::size_t dot = pane_id.rfind('.'); dot != std::string_view::npos) {
    const std::string_view session = pane_id.substr(0, dot);
    const std::string_view pane_name = pane_id.substr(dot + 1);
    if (is_terminal_pane_name(pane_name) && !session.empty())
      return ZellijPaneAddress{std::string(session), std::string(pane_name)};
  }
  if (is_terminal_pane_name(pane_id))
    return ZellijPaneAddress{std::nullopt, std::string(pane_id)};
  return std::nullopt;
}

std::string pane_to_session_name(std::string_view pane_id) {
  if (auto address = split_zellij_pane_id(pane_id); address && address->session)
    return std::move(*address->session);
  // Before the dot rule: the fallback of a window whose name holds a dot
  // ("zellij-pane-a.b") still belongs to that window.
  if (pane_id.starts_with(kFallbackPrefix))
    return std::string(pane_id.substr(kFallbackPrefix.size()));
  // Here the first dot counts: "dev.2" gives "dev".
  if (const std::size_t dot = pane_id.find('.'); dot != std::string_view::npos)
    return std::string(pane_id.substr(0, dot));
  // Without a dot the text is the name itself.
  return std::string(pane_id);
}

}  // namespace qv_mux::zellij
