#pragma once
// Pane identifiers of the zellij backend: the session name, ".", and
// zellij's pane name "terminal_<id>". Session names may themselves hold
// ".", so the last one separates the pane name:
//
//   zellij_pane_id("work.main", "terminal_12")   == "work.main.terminal_12"
//   split_zellij_pane_id("work.main.terminal_12") == {"work.main", "terminal_12"}
//   split_zellij_pane_id("terminal_7")            == {nothing, "terminal_7"}
//   pane_to_session_name("zellij-pane-dev")       == "dev"

#include <optional>
#include <string>
#include <string_view>

namespace qv_mux::zellij {

// "<session>.<pane name>".
[[nodiscard]] std::string zellij_pane_id(std::string_view session, std::string_view pane_name);

// Whether `text` is "terminal_" followed by one or more ASCII digits.
[[nodiscard]] bool is_terminal_pane_name(std::string_view text) noexcept;

struct ZellijPaneAddress {
  std::optional<std::string> session;  // nothing for a bare pane name
  std::string pane_name;

  friend bool operator==(const ZellijPaneAddress&, const ZellijPaneAddress&) = default;
};

// The session and pane name of an identifier, or of a bare pane name;
// nothing for any other text (an empty session, a name that is not a
// terminal pane's, the fallback "zellij-pane-<window>").
[[nodiscard]] std::optional<ZellijPaneAddress> split_zellij_pane_id(std::string_view pane_id);

// The session a pane identifier belongs to: the session of
// split_zellij_pane_id() when it has one; else the rest of a
// "zellij-pane-<session>" fallback; else the text before the first "."
// (possibly empty); else the identifier itself.
[[nodiscard]] std::string pane_to_session_name(std::string_view pane_id);

}  // namespace qv_mux::zellij
