// The backend factory over every kind, with fakes on PATH for the tools that
// cannot run here and the real tmux and GNU Screen: each kind becomes its
// backend, or the constructor's failure in the factory's words, or its fixed
// refusal.

#include "qv_tui_multiplexer/task_manager_init.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_tui_multiplexer_tests {
namespace {

namespace fs = std::filesystem;
using qv_testkit::Reply;
using qv_testkit::ScopedEnv;
using qv_tui_multiplexer::task_manager_init::build_multiplexer;
using qv_tui_multiplexer::task_manager_init::MultiplexerType;

// A kitty.conf the kitty backend accepts. The row for kitty without remote control repeats it
// minus its first line, so that line alone accounts for the refusal.
constexpr const char* kSplitsKittyConfig =
    "allow_remote_control yes\nlisten_on unix:/tmp/kitty-qv.sock\nenabled_layouts splits\n";

// Every tool a constructor or probe of any backend may run.
const std::vector<std::string> kAllTools = {"tmux",   "osascript", "kitty", "wezterm",
                                            "zellij", "screen",    "wt",    "ghostty",
                                            "vim",    "nvim",      "emacs", "emacsclient"};

// A fake tool that answers the calls whose arguments match `pattern`.
struct FakeAnswer {
  // Several entries may name the same tool, and their replies add up on one fake: the row where
  // WezTerm refuses the CLI gives "--version" one reply and "cli *" another.
  std::string tool;
  std::string pattern;
  Reply reply;
};

struct FactoryCase {
  // Turned into the test's name by NameFromLabel, so two rows must not end up with the same one:
  // GoogleTest wants unique names within a suite.
  std::string label;
  MultiplexerType kind;
  // The default initializers let a row leave out what it does not need. Rows use designated
  // initializers, which must follow the order of declaration, so moving a field here breaks the
  // rows that name it.
  std::vector<FakeAnswer> fakes = {};
  // The user's kitty.conf, when there is one.
  std::optional<std::string> kitty_config = std::nullopt;
  // The real tools the case needs besides the fakes.
  std::vector<std::string> real_tools = {};
  // The built backend's id(), or the factory's message.
  std::expected<std::string, std::string> outcome;
};

// PATH holds the fakes and links to the real tools a case names, nothing
// else, so a tool neither faked nor named is missing whatever the machine has.
class Factory : public qv_mux_testing::FakeToolTest {
 protected:
  // Creates the directory for the links, which create_symlink would not do itself. path_ has named
  // it on PATH by then, which is harmless because PATH is just text.
  Factory() { fs::create_directories(real_dir()); }

  // Empty when every one of `tools` is installed; else the first missing.
  [[nodiscard]] std::optional<std::string> expose_real_tools(
      const std::vector<std::string>& tools) {
    // The fixture's own PATH leaves the system directories out, so the lookup needs the wider one.
    // It holds for this function alone; the backend built later must see the narrow PATH again.
    const ScopedEnv system_path("PATH", system_path_);
    for (const std::string& tool : tools) {
      const auto real = qv_testkit::find_program(tool);
      if (!real)
        return tool;
      // Links the single program instead of adding its directory to PATH, which would expose its
      // neighbours as well. A tool named twice in one row would throw here, since the link already
      // exists.
      fs::create_symlink(*real, real_dir() / tool);
    }
    return std::nullopt;
  }

  // Writes below the temporary HOME, so the cases neither read nor change the configuration of
  // whoever runs the tests. Call it before the backend is built.
  void write_kitty_config(const std::string& text) const {
    const fs::path dir = home_.path() / ".config" / "kitty";
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before a constructor looks for it.
    std::ofstream(dir / "kitty.conf") << text;
  }

  [[nodiscard]] fs::path real_dir() const { return home_.path() / "real-tools"; }

  // Declared ahead of home_env_ and path_, whose initializers use its path. Being destroyed after
  // them, the directory outlasts the variables that point into it.
  qv_testkit::TempDir home_{"qv-factory"};

 private:
  // Where the real tools are looked up: the fixture's PATH with the system
  // directories.
  const std::string system_path_ = std::getenv("PATH");
  ScopedEnv home_env_{"HOME", home_.path().string()};
  // Has to stay below system_path_, which must copy PATH before this narrows it. The fakes'
  // directory comes first, so a fake wins over a real tool of the same name.
  ScopedEnv path_{"PATH", fake_bin().dir().string() + ":" + real_dir().string()};
};

// Adds the table's parameter to the fixture; tests that need no row use Factory directly.
class FactoryKinds : public Factory, public ::testing::WithParamInterface<FactoryCase> {};

// Everything a constructor might look at, meaning links, fakes and configuration, is in place
// before build_multiplexer runs, because a backend may probe its tool while it is being built.
TEST_P(FactoryKinds, BuildTheBackendOrSayWhyNot) {
  const FactoryCase& c = GetParam();
  // A real tool missing from the machine says nothing about the factory, so the case is skipped,
  // not failed. GTEST_SKIP returns from the test body, and nothing is built.
  if (const auto missing = expose_real_tools(c.real_tools))
    GTEST_SKIP() << "needs " << *missing << " on PATH";
  for (const FakeAnswer& fake : c.fakes)
    fake_tool(fake.tool).on(fake.pattern, fake.reply);
  if (c.kitty_config)
    write_kitty_config(*c.kitty_config);

  const auto built = build_multiplexer(c.kind);

  // The row's outcome picks the branch: a value is the id to expect, an error is the full message
  // to expect.
  if (c.outcome) {
    ASSERT_TRUE(built) << built.error();
    // Stops the test before the next line would dereference a null pointer.
    ASSERT_NE(*built, nullptr);
    EXPECT_EQ((*built)->id(), *c.outcome);
  } else {
    // The streamed text is evaluated just when the assertion fails, that is when built does hold a
    // backend, so the dereference is valid there.
    ASSERT_FALSE(built) << "built " << (*built)->id();
    // Compares the whole chain: the factory's "iTerm2 multiplexer is not available" followed by
    // its cause, "multiplexer not available: iTerm2".
    EXPECT_EQ(built.error().with_causes(), c.outcome.error());
  }
}

// A tool that a row neither fakes nor lists under real_tools is missing for it, which is how the
// "missing" rows work without further setup. In the row where WezTerm refuses the CLI, the version
// call succeeds and the "cli" call exits with 1; the outcome is a configuration error and not the
// plain "not available" of a missing wezterm.
std::vector<FactoryCase> factory_cases() {
  // For a tool that is found but exits with 1. Such a tool is reported like a missing one: the two
  // iTerm2 refusals expect the same text.
  const Reply fails{.err = "broken\n", .exit_status = 1};
  // Both sides of outcome are strings, so a bare literal would be taken as the id of a built
  // backend. Wrapping the text in std::unexpected marks it as a refusal.
  const auto refused = [](std::string text) { return std::unexpected(std::move(text)); };
  // The Vim kind accepts either editor and keeps the id "vim" when nvim is the one present. The
  // Neovim kind does not work the other way round: with just vim on PATH it is refused.
  return {
      // Each kind built.
      {.label = "tmux", .kind = MultiplexerType::Tmux, .real_tools = {"tmux"}, .outcome = "tmux"},
      {.label = "iTerm2 answering its probe",
       .kind = MultiplexerType::ITerm2,
       .fakes = {{"osascript", "*", {.out = "3.5.4\n"}}},
       .outcome = "iterm2"},
      {.label = "kitty configured for remote control",
       .kind = MultiplexerType::Kitty,
       .fakes = {{"kitty", "*", {.out = "kitty 0.26.5\n"}}},
       .kitty_config = kSplitsKittyConfig,
       .outcome = "kitty"},
      {.label = "WezTerm with a reachable CLI",
       .kind = MultiplexerType::WezTerm,
       .fakes = {{"wezterm", "*", {.out = "wezterm 20240203\n"}}},
       .outcome = "wezterm"},
      {.label = "zellij",
       .kind = MultiplexerType::Zellij,
       .fakes = {{"zellij", "*", {.out = "zellij 0.41.2\n"}}},
       .outcome = "zellij"},
      {.label = "GNU Screen",
       .kind = MultiplexerType::Screen,
       .real_tools = {"screen"},
       .outcome = "screen"},
      {.label = "Windows Terminal",
       .kind = MultiplexerType::WindowsTerminal,
       .fakes = {{"wt", "*", {.out = "1.19\n"}}},
       .outcome = "windows-terminal"},
      {.label = "Ghostty even when missing",
       .kind = MultiplexerType::Ghostty,
       .outcome = "ghostty"},
      {.label = "Vim",
       .kind = MultiplexerType::Vim,
       .fakes = {{"vim", "*", {.out = "VIM - Vi IMproved 9.0\n"}}},
       .outcome = "vim"},
      {.label = "Vim running its scripts in Neovim",
       .kind = MultiplexerType::Vim,
       .fakes = {{"nvim", "*", {.out = "NVIM v0.7.2\n"}}},
       .outcome = "vim"},
      {.label = "Neovim",
       .kind = MultiplexerType::Neovim,
       .fakes = {{"nvim", "*", {.out = "NVIM v0.7.2\n"}}},
       .outcome = "neovim"},
      {.label = "Emacs even when missing", .kind = MultiplexerType::Emacs, .outcome = "emacs"},

      // Each constructor's refusal, in the factory's words.
      {.label = "iTerm2 without osascript",
       .kind = MultiplexerType::ITerm2,
       .outcome =
           refused("iTerm2 multiplexer is not available: multiplexer not available: iTerm2")},
      {.label = "iTerm2 not answering",
       .kind = MultiplexerType::ITerm2,
       .fakes = {{"osascript", "*", fails}},
       .outcome =
           refused("iTerm2 multiplexer is not available: multiplexer not available: iTerm2")},
      {.label = "kitty missing",
       .kind = MultiplexerType::Kitty,
       .kitty_config = kSplitsKittyConfig,
       .outcome = refused("Kitty multiplexer is not available: configuration error: Kitty is not "
                          "installed or not in PATH.")},
      {.label = "kitty without remote control",
       .kind = MultiplexerType::Kitty,
       .fakes = {{"kitty", "*", {.out = "kitty 0.26.5\n"}}},
       .kitty_config = "listen_on unix:/tmp/kitty-qv.sock\nenabled_layouts splits\n",
       .outcome = refused(
           "Kitty multiplexer is not available: configuration error: Kitty configuration issues "
           "found:\n\n1. Remote control is disabled. Add 'allow_remote_control yes' to "
           "~/.config/kitty/kitty.conf\n\nThen restart kitty.")},
      {.label = "WezTerm missing",
       .kind = MultiplexerType::WezTerm,
       .outcome =
           refused("WezTerm multiplexer is not available: multiplexer not available: wezterm")},
      {.label = "WezTerm refusing the CLI",
       .kind = MultiplexerType::WezTerm,
       .fakes = {{"wezterm", "--version", {.out = "wezterm 20240203\n"}},
                 {"wezterm",
                  "cli *",
                  {.err = "failed to connect to Socket(\"/run/wezterm/gui-sock-1\")\n",
                   .exit_status = 1}}},
       .outcome = refused(
           "WezTerm multiplexer is not available: configuration error: WezTerm CLI could not "
           "connect to running WezTerm instance. Make sure WezTerm is running and CLI access is "
           "enabled. You may need to start WezTerm with multiplexer support or configure the Unix "
           "domain socket in your WezTerm config.")},
      {.label = "zellij missing",
       .kind = MultiplexerType::Zellij,
       .outcome =
           refused("Zellij multiplexer is not available: multiplexer not available: zellij")},
      {.label = "GNU Screen failing its version",
       .kind = MultiplexerType::Screen,
       .fakes = {{"screen", "*", fails}},
       .outcome =
           refused("Screen multiplexer is not available: multiplexer not available: screen")},
      {.label = "Windows Terminal missing",
       .kind = MultiplexerType::WindowsTerminal,
       .outcome = refused("Windows Terminal multiplexer is not available: multiplexer not "
                          "available: Windows Terminal")},
      {.label = "Vim and Neovim missing",
       .kind = MultiplexerType::Vim,
       .outcome =
           refused("Vim multiplexer is not available: multiplexer not available: Vim/Neovim")},
      {.label = "Neovim missing",
       .kind = MultiplexerType::Neovim,
       .fakes = {{"vim", "*", {.out = "VIM - Vi IMproved 9.0\n"}}},
       .outcome =
           refused("Neovim multiplexer is not available: multiplexer not available: Neovim")},

      // The kinds no backend serves.
      {.label = "Tilix",
       .kind = MultiplexerType::Tilix,
       .outcome =
           refused("Tilix multiplexer is only available on Linux with the tilix feature enabled")},
      {.label = "the product's own multiplexer",
       .kind = MultiplexerType::Qv,
       .outcome = refused("QV native multiplexer feature is not enabled")},
  };
}

// The labels hold spaces, which GoogleTest does not allow in test names, hence the name generator.
INSTANTIATE_TEST_SUITE_P(Cases, FactoryKinds, ::testing::ValuesIn(factory_cases()),
                         qv_testkit::NameFromLabel{});

TEST_F(Factory, RefusedKindsRunNothing) {
  // With a fake for each tool, a stray run leaves a recorded call. Without the fakes it would
  // merely fail to start, and the test could not see it.
  for (const std::string& tool : kAllTools)
    fake_tool(tool);
  for (const MultiplexerType kind : {MultiplexerType::Tilix, MultiplexerType::Qv})
    EXPECT_FALSE(build_multiplexer(kind));
  // Asking for a fake by the same name again gives the one made above, with its recorded calls.
  for (const std::string& tool : kAllTools)
    EXPECT_TRUE(fake_tool(tool).calls().empty()) << tool << " ran";
}

// Nothing is faked or linked here, so tmux cannot be found. Unlike zellij or WezTerm, whose
// absence makes the factory refuse, the tmux backend is still built, and a caller learns of the
// missing tool from is_available().
TEST_F(Factory, TmuxIsBuiltWhereTmuxIsMissingAndSaysItIsUnavailable) {
  const auto built = build_multiplexer(MultiplexerType::Tmux);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ((*built)->id(), "tmux");
  EXPECT_FALSE((*built)->is_available());
}

TEST_F(Factory, ItsCallerAsksAboutAvailabilityNotTheFactory) {
  // Ghostty's constructor runs nothing; only is_available() asks the tool.
  auto& ghostty = fake_tool("ghostty");
  const auto built = build_multiplexer(MultiplexerType::Ghostty);
  ASSERT_TRUE(built) << built.error();
  // Has to be checked before is_available() is called, since that call is what runs the tool.
  EXPECT_TRUE(ghostty.calls().empty());
  EXPECT_TRUE((*built)->is_available());
  // Exactly one run: the availability question costs a single call, and building the backend added
  // none.
  EXPECT_EQ(ghostty.calls().size(), 1u);
}

}  // namespace
}  // namespace qv_tui_multiplexer_tests
