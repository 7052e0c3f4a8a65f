/*
 * Chooses a terminal multiplexer for Tier-1 sessions and wraps its backend in a session launcher.
 * Detected environments are mapped to backend kinds, the last usable one wins, and Tmux is the
 * fallback. The chosen backend must then be built and report itself available before the launcher
 * takes ownership of it.
 */
#include "qv_background/tier1_session_launcher_builder.hpp"

#include <optional>
#include <ranges>
#include <utility>
#include <variant>

#include "qv_base/error_chain.hpp"
#include "qv_tui_multiplexer/session_launcher.hpp"
#include "qv_tui_multiplexer/task_manager_init.hpp"

namespace qv_background {
namespace {

using qv_domain_types::task::MultiplexerType;
using qv_mux::detection::MultiplexerKind;
using qv_mux::detection::TerminalEnvironment;
using qv_mux::detection::TerminalKind;

// One of two overloads that std::visit picks between by the type held in the environment. An empty
// result means no backend fits, and the search goes on.
std::optional<MultiplexerType> kind_for(MultiplexerKind detected) {
  switch (detected) {
    case MultiplexerKind::Tmux:
      return MultiplexerType::Tmux;
    case MultiplexerKind::Zellij:
      return MultiplexerType::Zellij;
    case MultiplexerKind::Screen:
      return MultiplexerType::Screen;
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, so a
  // compiler can warn when a new enumerator is not handled.
  return std::nullopt;
}

std::optional<MultiplexerType> kind_for(TerminalKind detected) {
  switch (detected) {
    case TerminalKind::Kitty:
      return MultiplexerType::Kitty;
    case TerminalKind::ITerm2:
      return MultiplexerType::ITerm2;
    case TerminalKind::WezTerm:
      return MultiplexerType::WezTerm;
    case TerminalKind::WindowsTerminal:
      return MultiplexerType::WindowsTerminal;
    case TerminalKind::Neovim:
      return MultiplexerType::Neovim;
    case TerminalKind::Vim:
      return MultiplexerType::Vim;
    case TerminalKind::Emacs:
      return MultiplexerType::Emacs;
    // Detected, but no backend of ours can place panes in them.
    case TerminalKind::Tilix:
    case TerminalKind::Ghostty:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

MultiplexerType tier1_multiplexer_kind(std::span<const TerminalEnvironment> detected) {
  // Searched from the back, so later entries take precedence: Kitty then Tmux gives Tmux. An entry
  // without a backend is passed over: Tmux then Ghostty also gives Tmux.
  for (const TerminalEnvironment& environment : std::views::reverse(detected)) {
    const auto kind = std::visit([](auto inner) { return kind_for(inner); }, environment);
    if (kind)
      return *kind;
  }
  // Also the answer for an empty list. It does not mean Tmux was found; the availability check in
  // build_tier1_session_launcher covers that.
  return MultiplexerType::Tmux;
}

std::expected<std::unique_ptr<Tier1SessionLauncher>, qv_base::ErrorChain>
build_tier1_session_launcher() {
  // Kept in a local because tier1_multiplexer_kind only views the list through a span.
  const auto detected = qv_mux::detection::detect_terminal_environments();
  const MultiplexerType kind = tier1_multiplexer_kind(detected);
  auto backend = qv_tui_multiplexer::task_manager_init::build_multiplexer(kind);
  if (!backend) {
    return std::unexpected(
        qv_base::ErrorChain("building Tier-1 session launcher multiplexer " +
                            std::string(qv_domain_types::task::debug_name(kind)) + ": " +
                            backend.error().with_causes()));
  }
  // Checked while the backend is still held here, since the move below gives it away. A
  // multiplexer can be built and still be unusable, so this is a separate error from the one
  // above.
  if (!(*backend)->is_available()) {
    return std::unexpected(qv_base::ErrorChain("Tier-1 session launcher multiplexer '" +
                                               std::string((*backend)->id()) +
                                               "' is not available"));
  }
  return std::make_unique<qv_tui_multiplexer::session_launcher::SessionLauncher>(
      std::move(*backend));
}

}  // namespace qv_background
