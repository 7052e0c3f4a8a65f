/*
 * Turns a MultiplexerType into a ready backend through a constant table with one row per kind.
 * build_multiplexer uses the kind as an index, calls the row's constructor and answers either the
 * backend on the heap or an error chain made from the row's message. Some backends answer a result
 * and others a plain object, so the boxed overloads bring both to the one function type the table
 * can hold. The indexing relies on the rows standing in enum order, which a static_assert checks.
 */
#include "qv_tui_multiplexer/task_manager_init.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "qv_base/error_chain.hpp"
#include "qv_mux/emacs.hpp"
#include "qv_mux/ghostty.hpp"
#include "qv_mux/iterm2.hpp"
#include "qv_mux/kitty.hpp"
#include "qv_mux/neovim.hpp"
#include "qv_mux/screen.hpp"
#include "qv_mux/tmux.hpp"
#include "qv_mux/vim.hpp"
#include "qv_mux/wezterm.hpp"
#include "qv_mux/windows_terminal.hpp"
#include "qv_mux/zellij.hpp"

namespace qv_tui_multiplexer::task_manager_init {
namespace {

using qv_mux_core::Multiplexer;
using qv_mux_core::MuxResult;
using BoxedBackend = std::unique_ptr<Multiplexer>;

// For backends whose construction can fail. A MuxResult argument fits both overloads, and this one
// is chosen because its parameter is the more specialised.
template <class Backend>
MuxResult<BoxedBackend> boxed(MuxResult<Backend> built) {
  if (!built)
    return std::unexpected(std::move(built.error()));
  return std::make_unique<Backend>(std::move(*built));
}

// For a backend answered as a plain object, as with tmux and Emacs: the result then always holds a
// value.
template <class Backend>
MuxResult<BoxedBackend> boxed(Backend built) {
  return std::make_unique<Backend>(std::move(built));
}

using Constructor = MuxResult<BoxedBackend> (*)();

// The constructors are lambdas without captures, so they convert to plain function pointers and
// the whole table can be constexpr.
struct FactoryRow {
  MultiplexerType kind;
  // Null for a kind that is always refused.
  Constructor construct;
  // For a built kind, the message when its constructor fails, the
  // constructor's error going where "{}" stands; for a refused kind, the
  // refusal.
  std::string_view message;
};

// In the declaration order of MultiplexerType, so a kind is its own row index.
constexpr FactoryRow kRows[] = {
    // Built from the environment, which cannot fail: where tmux is missing,
    // the backend says so through is_available().
    {MultiplexerType::Tmux, [] { return boxed(qv_mux::tmux::TmuxMultiplexer::from_environment()); },
     ""},
    {MultiplexerType::ITerm2, [] { return boxed(qv_mux::iterm2::ITerm2Multiplexer::create()); },
     "iTerm2 multiplexer is not available: {}"},
    {MultiplexerType::Kitty, [] { return boxed(qv_mux::kitty::KittyMultiplexer::create()); },
     "Kitty multiplexer is not available: {}"},
    {MultiplexerType::WezTerm, [] { return boxed(qv_mux::wezterm::WezTermMultiplexer::create()); },
     "WezTerm multiplexer is not available: {}"},
    {MultiplexerType::Zellij, [] { return boxed(qv_mux::zellij::ZellijMultiplexer::create()); },
     "Zellij multiplexer is not available: {}"},
    {MultiplexerType::Screen, [] { return boxed(qv_mux::screen::ScreenMultiplexer::create()); },
     "Screen multiplexer is not available: {}"},
    {MultiplexerType::Tilix, nullptr,
     "Tilix multiplexer is only available on Linux with the tilix feature enabled"},
    {MultiplexerType::WindowsTerminal,
     [] { return boxed(qv_mux::windows_terminal::WindowsTerminalMultiplexer::create()); },
     "Windows Terminal multiplexer is not available: {}"},
    {MultiplexerType::Ghostty, [] { return boxed(qv_mux::ghostty::GhosttyMultiplexer::create()); },
     "Ghostty multiplexer is not available: {}"},
    {MultiplexerType::Vim, [] { return boxed(qv_mux::vim::VimMultiplexer::create()); },
     "Vim multiplexer is not available: {}"},
    {MultiplexerType::Neovim, [] { return boxed(qv_mux::neovim::NeovimMultiplexer::create()); },
     "Neovim multiplexer is not available: {}"},
    {MultiplexerType::Emacs, [] { return boxed(qv_mux::emacs::EmacsMultiplexer()); },
     "Emacs multiplexer is not available: {}"},
    {MultiplexerType::Qv, nullptr, "QV native multiplexer feature is not enabled"},
};

// Each row's kind must equal its index, and the row count must reach exactly to Qv: Qv sits at
// index 12, so 13 rows are needed. Qv is taken as the last kind, so one declared after it needs
// both a row and a change to the final comparison.
constexpr bool rows_follow_declaration_order() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i)
      return false;
  }
  return std::size(kRows) == static_cast<std::size_t>(MultiplexerType::Qv) + 1;
}
static_assert(rows_follow_declaration_order(), "one factory row per kind, in declaration order");

// Only the first "{}" is replaced, and the inserted cause is not searched again, so braces inside
// it stay. A message without "{}" comes back unchanged and the cause is dropped.
std::string filled(std::string_view message, std::string_view cause) {
  std::string text(message);
  if (const auto slot = text.find("{}"); slot != std::string::npos)
    text.replace(slot, 2, cause);
  return text;
}

}  // namespace

// `kind` must be a declared enumerator, since its value indexes the table directly.
std::expected<std::unique_ptr<Multiplexer>, qv_base::ErrorChain> build_multiplexer(
    MultiplexerType kind) {
  const FactoryRow& row = kRows[static_cast<std::size_t>(kind)];
  // A refused kind answers its message word for word, before any constructor could be called
  // through the null pointer.
  if (row.construct == nullptr)
    return std::unexpected(qv_base::ErrorChain(std::string(row.message)));
  auto built = row.construct();
  if (!built)
    return std::unexpected(qv_base::ErrorChain(filled(row.message, built.error().to_string())));
  return std::move(*built);
}

}  // namespace qv_tui_multiplexer::task_manager_init
