// The builder of a submission's session launcher: which backend the detected
// terminal gives, and its two failures, with fake tools alone on PATH.

#include "qv_background/tier1_session_launcher_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_mux_testing/clean_terminal_environment.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_tui_multiplexer/session_launcher.hpp"

namespace {

using qv_background::build_tier1_session_launcher;
using qv_background::tier1_multiplexer_kind;
using qv_domain_types::task::MultiplexerType;
using qv_mux::detection::MultiplexerKind;
using qv_mux::detection::TerminalEnvironment;
using qv_mux::detection::TerminalKind;
using qv_mux_testing::CleanTerminalEnvironment;
using qv_testkit::ScopedEnv;
using Variables = CleanTerminalEnvironment::Variables;

// The order of `detected` matters: the choice goes to the last entry that has a backend, not to
// the first. `label` also names the generated test, through `NameFromLabel`.
struct DetectedKindCase {
  std::string label;
  std::vector<TerminalEnvironment> detected;
  MultiplexerType kind;
};

class KindChoice : public ::testing::TestWithParam<DetectedKindCase> {};

TEST_P(KindChoice, TheLastEntryWithABackendDecides) {
  EXPECT_EQ(tier1_multiplexer_kind(GetParam().detected), GetParam().kind);
}

std::vector<DetectedKindCase> kind_cases() {
  using M = MultiplexerKind;
  using T = TerminalKind;
  using K = MultiplexerType;
  // Tilix and Ghostty have no backend of their own, so the choice steps over them towards the
  // front. For `{Kitty, Ghostty}` Ghostty is passed over and Kitty decides; for `{Ghostty, Tilix}`
  // nothing is left, and the result is Tmux, as for an empty list.
  return {
      {"nothing detected", {}, K::Tmux},
      {"tmux", {M::Tmux}, K::Tmux},
      {"zellij", {M::Zellij}, K::Zellij},
      {"GNU Screen", {M::Screen}, K::Screen},
      {"kitty", {T::Kitty}, K::Kitty},
      {"iTerm2", {T::ITerm2}, K::ITerm2},
      {"WezTerm", {T::WezTerm}, K::WezTerm},
      {"Windows Terminal", {T::WindowsTerminal}, K::WindowsTerminal},
      {"Neovim", {T::Neovim}, K::Neovim},
      {"Vim", {T::Vim}, K::Vim},
      {"Emacs", {T::Emacs}, K::Emacs},
      {"Tilix alone", {T::Tilix}, K::Tmux},
      {"Ghostty alone", {T::Ghostty}, K::Tmux},
      {"tmux inside kitty", {T::Kitty, M::Tmux}, K::Tmux},
      {"screen inside tmux", {M::Tmux, M::Screen}, K::Screen},
      {"Vim inside Emacs", {T::Vim, T::Emacs}, K::Emacs},
      {"Ghostty after kitty is passed over", {T::Kitty, T::Ghostty}, K::Kitty},
      {"Tilix before Windows Terminal", {T::WindowsTerminal, T::Tilix}, K::WindowsTerminal},
      {"only passed-over entries", {T::Ghostty, T::Tilix}, K::Tmux},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, KindChoice, ::testing::ValuesIn(kind_cases()),
                         qv_testkit::NameFromLabel{});

// Only fakes on PATH, so a tool not faked is missing.
class Builder : public ::testing::Test {
 protected:
  // The builder refuses a tmux whose `-V` fails, so a test that expects "tmux" must call this
  // before `built_backend()`.
  void tmux_answering_its_version() { bin_.add("tmux").on("-V", {.out = "tmux 3.3a\n"}); }

  // The backend id of the launcher built, or the failure.
  [[nodiscard]] static std::string built_backend() {
    const auto launcher = build_tier1_session_launcher();
    // The error text carries its whole chain of causes, so the failure tests compare every level
    // of the message.
    if (!launcher)
      return "error: " + launcher.error().with_causes();
    // The backend is reachable only through the concrete class. The pointer is borrowed from
    // `launcher`, which is why the id is copied into a string before returning.
    const auto* sessions =
        dynamic_cast<const qv_tui_multiplexer::session_launcher::SessionLauncher*>(launcher->get());
    return sessions == nullptr ? "not a session launcher" : std::string(sessions->backend().id());
  }

  qv_testkit::FakeBin bin_;

 private:
  // Must stay declared after `bin_`: members are initialised in declaration order, and this
  // initialiser reads the directory of `bin_`.
  ScopedEnv path_{"PATH", bin_.dir().string()};
};

TEST_F(Builder, OutsideAnyTerminalToolItIsTmux) {
  const CleanTerminalEnvironment outside;
  tmux_answering_its_version();
  EXPECT_EQ(built_backend(), "tmux");
}

TEST_F(Builder, TheInnermostToolWins) {
  // Both variables are set, so choosing the outer terminal would give kitty instead of tmux.
  const CleanTerminalEnvironment tmux_in_kitty({{"KITTY_WINDOW_ID", "1"}, {"TMUX", "/tmp/t,1,0"}});
  tmux_answering_its_version();
  EXPECT_EQ(built_backend(), "tmux");
}

TEST_F(Builder, ABackendThatCannotBeBuiltNamesItsKind) {
  // Here the backend itself cannot be built, so the message names the kind and appends the causes.
  // No tool needs faking for that.
  const CleanTerminalEnvironment windows_terminal(Variables{{"WT_SESSION", "0"}});
  EXPECT_EQ(built_backend(),
            "error: building Tier-1 session launcher multiplexer WindowsTerminal: Windows "
            "Terminal multiplexer is not available: multiplexer not available: Windows Terminal");
}

TEST_F(Builder, ABackendThatIsNotAvailableNamesItsId) {
  // Tilix has no backend, so the choice falls to tmux. That backend can be built, but its `-V`
  // exits with 1, so the message names the backend's id rather than a kind, and leaves out what
  // the tool wrote to stderr.
  const CleanTerminalEnvironment tilix(Variables{{"TILIX_ID", "1"}});
  bin_.add("tmux").on("-V", {.err = "no server\n", .exit_status = 1});
  EXPECT_EQ(built_backend(), "error: Tier-1 session launcher multiplexer 'tmux' is not available");
}

}  // namespace
