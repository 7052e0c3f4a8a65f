/*
 * Checks the base multiplexer's default operations and the two tables that backends share, their
 * identifiers and their fixed refusals. The defaults are exercised through a stub whose required
 * operations record a test failure, so a default that leaned on one would show up at once. The
 * table tests turn integers into enum values and walk them in order, which ties them to the
 * enumerators' numbering: a change to either enum has to be matched here. No terminal program is
 * started, as the stub answers from constants.
 */
#include "qv_mux_core/multiplexer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "qv_mux_core/backends.hpp"

namespace {

using qv_mux_core::BackendKind;
using qv_mux_core::CommandOptions;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::Operation;
using qv_mux_core::PaneId;
using qv_mux_core::SplitDirection;
using qv_mux_core::WindowId;
using qv_mux_core::WindowOptions;

// A backend that provides only the operations without defaults, each of which
// fails the test if it is reached: the defaults must not call them.
class RequiredOnly final : public qv_mux_core::Multiplexer {
 public:
  // The identifier is what the inherited refusals quote, so the kind picked here decides the
  // "kitty" expected in the tests below.
  std::string_view id() const override { return qv_mux_core::backend_id(BackendKind::Kitty); }
  bool is_available() const override { return true; }
  std::optional<std::string> version() const override { return std::nullopt; }
  MuxResult<WindowId> open_window(const WindowOptions&) const override { return unreached(); }
  MuxResult<PaneId> split_pane(const std::optional<WindowId>&, const std::optional<PaneId>&,
                               SplitDirection, std::optional<std::uint8_t>, const CommandOptions&,
                               std::optional<std::string_view>) const override {
    return unreached();
  }
  MuxResult<void> run_command(const PaneId&, std::string_view,
                              const CommandOptions&) const override {
    return unreached();
  }
  MuxResult<void> send_text(const PaneId&, std::string_view) const override { return unreached(); }
  MuxResult<void> focus_window(const WindowId&) const override { return unreached(); }
  MuxResult<void> focus_pane(const PaneId&) const override { return unreached(); }
  MuxResult<std::vector<WindowId>> list_windows(std::optional<std::string_view>) const override {
    return unreached();
  }
  MuxResult<std::vector<PaneId>> list_panes(const WindowId&) const override { return unreached(); }

 private:
  // ADD_FAILURE records the failure and lets execution go on, so a result must still be returned.
  // Returning std::unexpected rather than a full result lets the one helper serve every override,
  // because it converts to a MuxResult of any value type.
  static std::unexpected<MuxError> unreached() {
    ADD_FAILURE() << "a default called a required operation";
    return std::unexpected(MuxError::other("unreached"));
  }
};

TEST(MultiplexerDefaults, RefuseWithTheBackendIdOrDoNothing) {
  // Calls go through the base class, as a caller holding some backend would make them.
  const std::unique_ptr<qv_mux_core::Multiplexer> mux = std::make_unique<RequiredOnly>();
  const MuxError refused = MuxError::not_available("kitty");

  EXPECT_EQ(mux->respawn_pane("%1", "ls", {}).error(), refused);
  // Compares the rendered text instead of the error object, which also pins the prefix put before
  // the identifier.
  EXPECT_EQ(mux->tag_pane("%1", "qv_task_id", "t").error().to_string(),
            "multiplexer not available: kitty");
  EXPECT_EQ(mux->find_tagged_panes("qv_task_id", "t").error(), refused);
  EXPECT_EQ(mux->start_session("s", "cmd", {}).error(), refused);
  // Balancing succeeds without doing anything, unlike the refusals above: true here means only
  // that the result holds no error.
  EXPECT_TRUE(mux->balance_panes("w"));
  EXPECT_FALSE(mux->pane_markers_replace_window_titles());
  // Two layers are checked at once. value() throws if the result holds an error, so the call must
  // succeed, and the optional inside must be empty: not knowing the current pane is an answer, not
  // a failure.
  EXPECT_EQ(mux->current_pane().value(), std::nullopt);
  EXPECT_EQ(mux->current_window().value(), std::nullopt);
}

// Ownership moves into the closure, so the backend is created on one thread and used on another.
TEST(MultiplexerDefaults, UsableFromAnotherThread) {
  std::unique_ptr<qv_mux_core::Multiplexer> mux = std::make_unique<RequiredOnly>();
  std::optional<MuxError> seen;
  // The join ends the same statement, so the captured reference to seen stays valid for the whole
  // life of the thread, and the write is complete before the test reads it. Without the join,
  // destroying the still joinable temporary would terminate the program.
  std::thread([&seen, owned = std::move(mux)] {
    seen = owned->tag_pane("%1", "k", "v").error();
  }).join();
  // An empty optional never equals an error, so this also fails if the thread stored nothing.
  EXPECT_EQ(seen, MuxError::not_available("kitty"));
}

TEST(Backends, IdentifiersInKindOrder) {
  // The position in this list is the enumerator's numeric value: "tmux" is 0, "kitty" is 2 and
  // "emacs" is 10. Reordering the enum breaks the match.
  const std::vector<std::string_view> expected = {
      "tmux",    "iterm2", "kitty",  "wezterm", "zellij", "screen", "windows-terminal",
      "ghostty", "vim",    "neovim", "emacs"};
  // The list sets the bound, so a kind numbered above 10 is not compared until its name is
  // appended.
  for (std::size_t kind = 0; kind < expected.size(); ++kind)
    EXPECT_EQ(qv_mux_core::backend_id(static_cast<BackendKind>(kind)), expected[kind]);
}

// Proves both directions with one sweep over all pairs up to the bounds: each refusal found must
// be a row of the table, and the number found must equal the number of rows.
TEST(Backends, FixedRefusalsAndOnlyThose) {
  struct Refused {
    BackendKind backend;
    Operation operation;
    std::string_view text;
  };
  // The order of rows does not matter, since each lookup searches the whole table, but a pair may
  // appear only once or the final count cannot match.
  const Refused refused[] = {
      {BackendKind::Emacs, Operation::FocusPane,
       "Emacs pane focusing requires window-specific implementation"},
      {BackendKind::Emacs, Operation::ListPanes,
       "Emacs pane listing requires advanced Elisp integration"},
      {BackendKind::Ghostty, Operation::SplitPane,
       "Ghostty split-pane functionality is not yet available in CLI"},
      {BackendKind::Ghostty, Operation::RunCommand,
       "Ghostty programmatic command execution is not yet available"},
      {BackendKind::Ghostty, Operation::SendText,
       "Ghostty does not support sending text to panes yet"},
      {BackendKind::Ghostty, Operation::FocusWindow,
       "Ghostty programmatic window focusing is not available"},
      {BackendKind::Ghostty, Operation::FocusPane,
       "Ghostty pane focusing is not available without splits"},
      {BackendKind::Ghostty, Operation::ListWindows, "Ghostty does not support listing windows"},
      {BackendKind::Ghostty, Operation::ListPanes, "Ghostty does not support listing panes"},
      {BackendKind::WindowsTerminal, Operation::RunCommand,
       "Windows Terminal does not support running commands in existing panes"},
      {BackendKind::WindowsTerminal, Operation::SendText,
       "Windows Terminal does not support sending text to panes"},
      {BackendKind::WindowsTerminal, Operation::FocusWindow,
       "Windows Terminal does not support programmatic window focusing"},
      {BackendKind::WindowsTerminal, Operation::FocusPane,
       "Windows Terminal does not support programmatic pane focusing"},
      {BackendKind::WindowsTerminal, Operation::ListWindows,
       "Windows Terminal does not support listing windows"},
      {BackendKind::WindowsTerminal, Operation::ListPanes,
       "Windows Terminal does not support listing panes"},
      {BackendKind::Vim, Operation::FocusWindow,
       "Vim tab focusing requires session-specific implementation"},
      {BackendKind::Vim, Operation::FocusPane,
       "Vim pane focusing requires window-specific implementation"},
      {BackendKind::Vim, Operation::ListWindows,
       "Vim window listing requires advanced RPC integration"},
      {BackendKind::Vim, Operation::ListPanes,
       "Vim pane listing requires advanced RPC integration"},
      {BackendKind::Neovim, Operation::FocusWindow,
       "Neovim tab focusing requires session-specific implementation"},
      {BackendKind::Neovim, Operation::FocusPane,
       "Neovim pane focusing requires window-specific implementation"},
      {BackendKind::Neovim, Operation::ListWindows,
       "Neovim window listing requires RPC integration"},
      {BackendKind::Neovim, Operation::ListPanes, "Neovim pane listing requires RPC integration"},
  };
  std::size_t refusals = 0;
  // The bounds name Emacs and StartSession, so an enumerator placed after either one is not
  // visited until its bound is moved.
  for (std::size_t backend = 0; backend <= static_cast<std::size_t>(BackendKind::Emacs);
       ++backend) {
    for (std::size_t operation = 0; operation <= static_cast<std::size_t>(Operation::StartSession);
         ++operation) {
      const auto kind = static_cast<BackendKind>(backend);
      const auto op = static_cast<Operation>(operation);
      // A pair without a fixed text is skipped and not counted; only the total at the end reveals
      // a row whose refusal has disappeared.
      if (const auto text = qv_mux_core::fixed_refusal_text(kind, op)) {
        ++refusals;
        // Backend, operation and text must all agree, so a reworded message fails here as well as
        // a refusal for a new pair.
        const bool listed = std::ranges::any_of(refused, [&](const Refused& r) {
          return r.backend == kind && r.operation == op && r.text == *text;
        });
        EXPECT_TRUE(listed) << "unexpected refusal " << *text;
        // The error form must wrap exactly the text that the lookup returned.
        EXPECT_EQ(qv_mux_core::fixed_refusal(kind, op), MuxError::not_available(*text));
      }
    }
  }
  // The table has 23 rows. Since the sweep meets each pair once and each hit was matched to a row,
  // 23 hits mean that no row was left out.
  EXPECT_EQ(refusals, std::size(refused));
  // Tagging on Ghostty has no row above, so the error falls back to the bare backend identifier,
  // the same form the default operations give.
  EXPECT_EQ(qv_mux_core::fixed_refusal(BackendKind::Ghostty, Operation::TagPane),
            MuxError::not_available("ghostty"));
}

}  // namespace
