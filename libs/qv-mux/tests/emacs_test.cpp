// The Emacs backend against a real Emacs server: "emacs -Q -nw" runs in a
// session of the private tmux server (its frames need a terminal), with its
// server socket in the test's directory, reached through EMACS_SOCKET_NAME.

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "editor_fixture.hpp"
#include "qv_mux/editor_script_text.hpp"
#include "qv_mux/emacs.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/private_tmux.hpp"

namespace qv_mux_editor_tests {
namespace {

namespace fs = std::filesystem;
using qv_mux::emacs::EmacsMultiplexer;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using qv_testkit::ScopedEnv;
using Names = std::vector<std::string>;

class EmacsBackend : public EditorTest {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_PROGRAM("emacs");
    QV_SKIP_UNLESS_PROGRAM("emacsclient");
    QV_SKIP_UNLESS_PROGRAM("tmux");
  }

  void TearDown() override {
    if (tmux_)
      tmux_->kill_server();
    EditorTest::TearDown();
  }

  // Starts the server and waits until it listens.
  void start_server() {
    tmux_ = std::make_unique<qv_testkit::PrivateTmux>();
    const fs::path socket = root() / "emacs-server";
    const fs::path ready = root() / "ready";
    const fs::path init = root() / "init.el";
    using qv_mux::editor_text::elisp_string_literal;
    std::ofstream(init)
        << "(add-to-list 'package-directory-list \"/usr/share/emacs/site-lisp/elpa\")\n"
        << "(package-initialize)\n"
        << "(setq server-name " << elisp_string_literal(socket.string()) << ")\n"
        << "(server-start)\n"
        << "(with-temp-file " << elisp_string_literal(ready.string() + ".part")
        << " (insert (if (require 'vterm nil t) \"vterm\" \"no vterm\")))\n"
        << "(rename-file " << elisp_string_literal(ready.string() + ".part") << " "
        << elisp_string_literal(ready.string()) << ")\n";
    socket_ = std::make_unique<ScopedEnv>("EMACS_SOCKET_NAME", socket.string());
    ASSERT_TRUE(tmux_
                    ->tmux({"new-session", "-d", "-s", "emacs", "-x", "160", "-y", "48",
                            "exec emacs -Q -nw -l " + init.string()})
                    .ok());
    vterm_ = qv_testkit::file_once_written(ready, std::chrono::seconds(30)) == "vterm";
  }

  // The vterm cases need Debian's elpa-vterm in the server.
  [[nodiscard]] bool has_vterm() const { return vterm_; }

  // The strings of a form that evaluates to a list of strings.
  [[nodiscard]] Names strings_of(const std::string& form) const {
    const auto printed = emacs_.execute_elisp(form);
    if (!printed) {
      ADD_FAILURE() << printed.error().to_string();
      return {};
    }
    return qv_mux::editor_text::read_printed_string_list(*printed).value_or(Names{"<unreadable>"});
  }

  [[nodiscard]] std::string selected_frame() const {
    const Names names = strings_of("(list (frame-parameter (selected-frame) 'name))");
    return names.empty() ? "" : names.front();
  }

  const EmacsMultiplexer emacs_;

 private:
  std::unique_ptr<qv_testkit::PrivateTmux> tmux_;
  std::unique_ptr<ScopedEnv> socket_;
  bool vterm_ = false;
};

#define QV_SKIP_UNLESS_VTERM()                                                 \
  do {                                                                         \
    if (!has_vterm())                                                          \
      GTEST_SKIP() << "needs the vterm package in Emacs (Debian: elpa-vterm)"; \
  } while (false)

TEST_F(EmacsBackend, OpensAFrameNamedAfterItsTitle) {
  start_server();
  const std::string title = R"(say "hi" \ done)";
  EXPECT_EQ(emacs_.open_window({.title = title}), "emacs:" + title);
  EXPECT_EQ(selected_frame(), title);
  EXPECT_EQ(strings_of("(list (number-to-string (length (window-list))))"), Names{"1"});

  // The default title is the same for every window of this process.
  const std::string task = "qv-task-" + std::to_string(::getpid());
  EXPECT_EQ(emacs_.open_window({}), "emacs:" + task);
  EXPECT_EQ(emacs_.open_window({}), "emacs:" + task);
  const auto windows = emacs_.list_windows(std::nullopt);
  ASSERT_TRUE(windows) << windows.error().to_string();
  EXPECT_EQ(std::ranges::count(*windows, "emacs:" + task), 2);
  EXPECT_EQ(std::ranges::count(*windows, "emacs:" + title), 1);
  EXPECT_EQ(std::ranges::count(*windows, "emacs:F1"), 1);
}

TEST_F(EmacsBackend, StartsTheInitialCommandInVterm) {
  start_server();
  QV_SKIP_UNLESS_VTERM();
  const fs::path out = root() / "started";
  EXPECT_EQ(emacs_.open_window(
                {.title = "agents", .init_command = "echo \"started\" > '" + out.string() + "'"}),
            "emacs:agents");
  EXPECT_EQ(qv_testkit::file_once_written(out), "started\n");
}

TEST_F(EmacsBackend, SplitsTheSelectedWindowEachWay) {
  start_server();
  const std::pair<SplitDirection, Names> cases[] = {
      {SplitDirection::Horizontal, {"below", ""}},
      {SplitDirection::Vertical, {"", "right"}},
      {SplitDirection::Auto, {"below", ""}},
  };
  for (const auto& [direction, neighbours] : cases) {
    ASSERT_TRUE(emacs_.execute_elisp("(delete-other-windows)"));
    EXPECT_EQ(emacs_.split_pane(std::nullopt, "emacs:pane:1", direction, 50, {}, "ignored"),
              "emacs:pane:1");
    EXPECT_EQ(strings_of("(list (if (window-in-direction 'below) \"below\" \"\")"
                         " (if (window-in-direction 'right) \"right\" \"\"))"),
              neighbours);
  }
}

TEST_F(EmacsBackend, CommandsAndTextReachVterm) {
  start_server();
  QV_SKIP_UNLESS_VTERM();
  ASSERT_TRUE(emacs_.open_window({.title = "agents"}));
  // The window the frame shows holds no terminal yet: text sent there would
  // go nowhere.
  const auto nowhere = emacs_.send_text("emacs:pane:1", "lost");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), MuxError::Kind::CommandFailed);
  EXPECT_TRUE(nowhere.error().text().find("The selected window shows no vterm") !=
              std::string::npos)
      << nowhere.error().text();

  ASSERT_TRUE(emacs_.split_pane(std::nullopt, std::nullopt, SplitDirection::Vertical, 50, {},
                                std::nullopt));
  const fs::path ran = root() / "ran";
  EXPECT_TRUE(emacs_.run_command("emacs:pane:1", "echo ran > '" + ran.string() + "'", {}));
  EXPECT_EQ(qv_testkit::file_once_written(ran), "ran\n");
  const fs::path sent = root() / "sent";
  EXPECT_TRUE(emacs_.send_text("emacs:pane:1",
                               R"(printf '%s\n' "say \"hi\" \\" > ')" + sent.string() + "'"));
  EXPECT_EQ(qv_testkit::file_once_written(sent), "say \"hi\" \\\n");
}

TEST_F(EmacsBackend, FocusesTheFrameOfTheName) {
  start_server();
  ASSERT_TRUE(emacs_.open_window({.title = "first"}));
  ASSERT_TRUE(emacs_.open_window({.title = "second"}));
  EXPECT_TRUE(emacs_.focus_window("emacs:first"));
  EXPECT_EQ(selected_frame(), "first");
  EXPECT_TRUE(emacs_.focus_window("second"));
  EXPECT_EQ(selected_frame(), "second");
  EXPECT_TRUE(emacs_.focus_window("emacs:missing"));
  EXPECT_EQ(selected_frame(), "second");
}

TEST_F(EmacsBackend, FiltersFrameNamesLiterally) {
  start_server();
  for (const char* title : {"a.b", "axb", "a[b"})
    ASSERT_TRUE(emacs_.open_window({.title = title}));
  EXPECT_EQ(emacs_.list_windows("a.b"), Names{"emacs:a.b"});
  EXPECT_EQ(emacs_.list_windows("a["), Names{"emacs:a[b"});
  EXPECT_EQ(emacs_.list_windows("zzz"), Names{});
  const auto all = emacs_.list_windows(std::nullopt);
  ASSERT_TRUE(all) << all.error().to_string();
  auto sorted = *all;
  std::ranges::sort(sorted);
  EXPECT_EQ(sorted, (Names{"emacs:F1", "emacs:a.b", "emacs:a[b", "emacs:axb"}));
}

TEST_F(EmacsBackend, NoValueLeavesItsLispString) {
  start_server();
  for (const std::string& value : hostile_values()) {
    SCOPED_TRACE(value);
    EXPECT_EQ(emacs_.open_window({.title = value}), "emacs:" + value);
    EXPECT_EQ(emacs_.list_windows(value), Names{"emacs:" + value});
    EXPECT_TRUE(emacs_.focus_window("emacs:" + value));
    EXPECT_EQ(selected_frame(), value);
    (void)emacs_.send_text("emacs:pane:1", value);  // no vterm: refused
    EXPECT_FALSE(fs::remove(marker())) << "a value ran as Lisp";
  }
}

TEST_F(EmacsBackend, WithoutAServerTheClientsErrorComesBack) {
  const ScopedEnv socket("EMACS_SOCKET_NAME", (root() / "no-server").string());
  const auto failed = emacs_.execute_elisp("t");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), MuxError::Kind::CommandFailed);
  EXPECT_TRUE(failed.error().text().starts_with("emacsclient command failed: emacsclient: "))
      << failed.error().text();
  EXPECT_EQ(emacs_.version(), "28.2");
}

TEST_F(EmacsBackend, WithoutEmacsOnlyTheQuestionsFail) {
  const ScopedEnv path("PATH", path_with_only({}).string());
  const EmacsMultiplexer emacs;
  EXPECT_FALSE(emacs.is_available());
  EXPECT_EQ(emacs.version(), std::nullopt);
  EXPECT_EQ(emacs.execute_elisp("t"),
            std::unexpected(MuxError::other(
                "Failed to execute emacsclient: No such file or directory (os error 2)")));
  EXPECT_EQ(emacs.focus_pane("emacs:pane:1").error(),
            MuxError::not_available("Emacs pane focusing requires window-specific implementation"));
  EXPECT_EQ(emacs.list_panes("emacs:a").error(),
            MuxError::not_available("Emacs pane listing requires advanced Elisp integration"));
}

}  // namespace
}  // namespace qv_mux_editor_tests
