// The Emacs backend against a real Emacs server of the test's own (see
// qv_mux_testing/private_emacs.hpp).

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "editor_fixture.hpp"
#include "qv_mux/editor_script_text.hpp"
#include "qv_mux/emacs.hpp"
#include "qv_mux_testing/output_into.hpp"
#include "qv_mux_testing/private_emacs.hpp"
#include "qv_testkit/eventually.hpp"

namespace qv_mux_editor_tests {
namespace {

namespace fs = std::filesystem;
using qv_mux::emacs::EmacsMultiplexer;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using qv_testkit::ScopedEnv;
using Names = std::vector<std::string>;

// Drives the backend through its public calls and then asks the running Emacs, by evaluating Lisp,
// what really changed. Tests that need a server call start_server() first, since SetUp() only
// checks that the programs exist; the last two tests do without one. State is read back through
// strings_of(), which sends a form by the same emacs_ object under test and parses the printed
// list. Terminal tests also check for vterm after the server is up, and judge commands by the
// files these write.
class EmacsBackend : public EditorTest {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_PROGRAM("emacs");
    QV_SKIP_UNLESS_PROGRAM("emacsclient");
    QV_SKIP_UNLESS_PROGRAM("tmux");
  }

  // Runs after a skip in SetUp() too, when server_ is null and the reset does nothing. The server
  // is released first, so that the base fixture, with its child census, is torn down when the
  // server object is already gone.
  void TearDown() override {
    server_.reset();
    EditorTest::TearDown();
  }

  // A failed assertion here returns only from this function: the test is marked failed but its
  // body goes on with server_ null, and has_vterm() is then false.
  void start_server() {
    auto started = qv_mux_testing::PrivateEmacs::start(root());
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  [[nodiscard]] bool has_vterm() const { return server_ && server_->has_vterm(); }

  // The strings of a form that evaluates to a list of strings.
  [[nodiscard]] Names strings_of(const std::string& form) const {
    const auto printed = emacs_.execute_elisp(form);
    if (!printed) {
      // ASSERT_TRUE needs a function returning void, so the failure is recorded without a return
      // and the caller gets an empty list.
      ADD_FAILURE() << printed.error().to_string();
      return {};
    }
    // Output that is not a list of plain strings becomes one marker entry, so the caller's
    // comparison fails visibly instead of passing as an empty list.
    return qv_mux::editor_text::read_printed_string_list(*printed).value_or(Names{"<unreadable>"});
  }

  // The name is wrapped in a list because the reader accepts only lists of strings; a bare string
  // would be refused.
  [[nodiscard]] std::string selected_frame() const {
    const Names names = strings_of("(list (frame-parameter (selected-frame) 'name))");
    return names.empty() ? "" : names.front();
  }

  const EmacsMultiplexer emacs_;

 private:
  std::unique_ptr<qv_mux_testing::PrivateEmacs> server_;
};

// Has to be a macro: GTEST_SKIP() returns from the function it stands in, which must be the test
// body. Use it after start_server(), as has_vterm() is false without a server.
#define QV_SKIP_UNLESS_VTERM()                                   \
  do {                                                           \
    if (!has_vterm())                                            \
      GTEST_SKIP() << qv_mux_testing::PrivateEmacs::kNeedsVterm; \
  } while (false)

TEST_F(EmacsBackend, OpensAFrameNamedAfterItsTitle) {
  start_server();
  const std::string title = R"(say "hi" \ done)";
  EXPECT_EQ(emacs_.open_window({.title = title}), "emacs:" + title);
  EXPECT_EQ(selected_frame(), title);
  // The count goes through number-to-string because the reader refuses bare numbers: it takes
  // ("1") but not (1).
  EXPECT_EQ(strings_of("(list (number-to-string (length (window-list))))"), Names{"1"});

  // The default title is the same for every window of this process.
  const std::string task = "qv-task-" + std::to_string(::getpid());
  EXPECT_EQ(emacs_.open_window({}), "emacs:" + task);
  EXPECT_EQ(emacs_.open_window({}), "emacs:" + task);
  const auto windows = emacs_.list_windows(std::nullopt);
  ASSERT_TRUE(windows) << windows.error().to_string();
  // Equal names are not merged: two frames opened with the default title give two equal entries.
  // F1 below is a frame this test did not open.
  EXPECT_EQ(std::ranges::count(*windows, "emacs:" + task), 2);
  EXPECT_EQ(std::ranges::count(*windows, "emacs:" + title), 1);
  EXPECT_EQ(std::ranges::count(*windows, "emacs:F1"), 1);
}

TEST_F(EmacsBackend, StartsTheInitialCommandInVterm) {
  start_server();
  QV_SKIP_UNLESS_VTERM();
  const fs::path out = root() / "started";
  EXPECT_EQ(
      emacs_.open_window({.title = "agents",
                          .init_command = qv_mux_testing::output_into(out, R"(echo "started")")}),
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
    // Back to one window before each case; otherwise the window below left by the Horizontal case
    // would still be there when Vertical expects none.
    ASSERT_TRUE(emacs_.execute_elisp("(delete-other-windows)"));
    EXPECT_EQ(emacs_.split_pane(std::nullopt, "emacs:pane:1", direction, 50, {}, "ignored"),
              "emacs:pane:1");
    // Neighbours are looked up from the selected window, so "below" means that the selected one is
    // the upper half. An empty string stands for no neighbour, keeping the list at two entries.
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

  // The split brings in a terminal: the pane id refused above is accepted afterwards.
  ASSERT_TRUE(emacs_.split_pane(std::nullopt, std::nullopt, SplitDirection::Vertical, 50, {},
                                std::nullopt));
  const fs::path ran = root() / "ran";
  EXPECT_TRUE(emacs_.run_command("emacs:pane:1", qv_mux_testing::output_into(ran, "echo ran"), {}));
  EXPECT_EQ(qv_testkit::file_once_written(ran), "ran\n");
  const fs::path sent = root() / "sent";
  EXPECT_TRUE(emacs_.send_text(
      "emacs:pane:1", qv_mux_testing::output_into(sent, R"(printf '%s\n' "say \"hi\" \\")")));
  EXPECT_EQ(qv_testkit::file_once_written(sent), "say \"hi\" \\\n");
}

TEST_F(EmacsBackend, FocusesTheFrameOfTheName) {
  start_server();
  ASSERT_TRUE(emacs_.open_window({.title = "first"}));
  ASSERT_TRUE(emacs_.open_window({.title = "second"}));
  EXPECT_TRUE(emacs_.focus_window("emacs:first"));
  EXPECT_EQ(selected_frame(), "first");
  // The name works with or without the "emacs:" prefix. A name that no frame has is still a
  // success and leaves the selection where it was.
  EXPECT_TRUE(emacs_.focus_window("second"));
  EXPECT_EQ(selected_frame(), "second");
  EXPECT_TRUE(emacs_.focus_window("emacs:missing"));
  EXPECT_EQ(selected_frame(), "second");
}

TEST_F(EmacsBackend, FiltersFrameNamesLiterally) {
  start_server();
  for (const char* title : {"a.b", "axb", "a[b"})
    ASSERT_TRUE(emacs_.open_window({.title = title}));
  // Read as a regular expression, "a.b" would match axb as well, and "a[" would be an invalid
  // pattern. A filter that matches nothing gives an empty list, not an error.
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
    // Frames of earlier values stay open, so a list of exactly one entry also shows that the
    // filter picks out none of them.
    EXPECT_EQ(emacs_.list_windows(value), Names{"emacs:" + value});
    EXPECT_TRUE(emacs_.focus_window("emacs:" + value));
    EXPECT_EQ(selected_frame(), value);
    (void)emacs_.send_text("emacs:pane:1", value);  // no vterm: refused
    // remove() returns true only if the file was there, so this line both checks for the marker
    // and clears it before the next value.
    EXPECT_FALSE(fs::remove(marker())) << "a value ran as Lisp";
  }
}

TEST_F(EmacsBackend, WithoutAServerTheClientsErrorComesBack) {
  // Points emacsclient at a socket path inside the test's own directory where no server listens,
  // so it cannot reach another Emacs by accident.
  const ScopedEnv socket("EMACS_SOCKET_NAME", (root() / "no-server").string());
  const auto failed = emacs_.execute_elisp("t");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), MuxError::Kind::CommandFailed);
  EXPECT_TRUE(failed.error().text().starts_with("emacsclient command failed: emacsclient: "))
      << failed.error().text();
  // The version comes back even with no server to ask. The expected value is tied to the Emacs
  // release installed where the test runs.
  EXPECT_EQ(emacs_.version(), "28.2");
}

TEST_F(EmacsBackend, WithoutEmacsOnlyTheQuestionsFail) {
  // An empty directory as the whole PATH hides both programs. Failing to launch is kind "other",
  // unlike the CommandFailed of a client that ran and exited with an error.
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
