// The kitty backend against a real kitty on a private X server: new tabs and
// splits start their commands with their environment, typed text reaches the
// shell, and the listing, filters and focus follow what kitty does. One
// kitty serves the whole suite; each test makes its own tabs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qv_json/parse.hpp"
#include "qv_mux/kitty.hpp"
#include "qv_mux_testing/output_into.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/private_kitty.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_mux::kitty::KittyMultiplexer;
using qv_mux_core::EnvVar;
using qv_mux_core::SplitDirection;
using qv_testkit::file_once_written;

// Serves twice: the private kitty runs with it, and the last test writes it as the user's own
// file, where it satisfies the backend's configuration check.
constexpr const char* kConfig =
    "allow_remote_control yes\nlisten_on unix:/tmp/kitty-qv.sock\nenabled_layouts splits\n";

class KittyLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A kitty that cannot be started is no failure: the reason is kept and every test is skipped
    // with it. On success the raw pointer takes over ownership, and TearDownTestSuite deletes it.
    auto started = qv_testkit::PrivateKitty::start(kConfig);
    if (started)
      kitty_ = std::move(*started).release();
    else
      skip_reason_ = new std::string(started.error().with_causes());
  }
  static void TearDownTestSuite() {
    // One of the two pointers is null here, and deleting a null pointer does nothing.
    delete kitty_;
    kitty_ = nullptr;
    delete skip_reason_;
    skip_reason_ = nullptr;
  }
  void SetUp() override {
    // The reason is set exactly when kitty_ is null, so it can be read here. A skip in SetUp also
    // keeps the test body from running, so the bodies may use kitty_ without a check.
    if (kitty_ == nullptr)
      GTEST_SKIP() << *skip_reason_;
  }

  [[nodiscard]] KittyMultiplexer mux() const { return KittyMultiplexer(kitty_->address()); }

  // The kitty window `id` in the raw listing, with its tab's id.
  struct Placement {
    std::uint64_t tab = 0;
    std::uint64_t columns = 0;
    std::uint64_t lines = 0;
  };
  // Reads the raw listing because the backend's own one gives only ids and titles, not the tab or
  // the size. A failure is added to the test and zeros are returned, since ASSERT cannot be used
  // in a function with a result.
  Placement placement(const std::string& id) const {
    const std::vector<std::string> ls{"ls"};
    const auto listed = mux().run_kitty_command(ls);
    if (!listed) {
      ADD_FAILURE() << "kitty @ ls failed: " << listed.error().to_string();
      return {};
    }
    const auto listing = qv_json::parse(*listed).value();
    // The listing nests three deep: OS windows, their tabs, and the windows in each tab.
    for (const auto& os_window : listing.as_array()) {
      for (const auto& tab : os_window.find("tabs")->as_array()) {
        for (const auto& window : tab.find("windows")->as_array()) {
          // kitty lists ids as numbers while the backend hands them out as text, so the number is
          // converted before comparing.
          if (std::to_string(window.find("id")->as_unsigned()) == id) {
            return {tab.find("id")->as_unsigned(), window.find("columns")->as_unsigned(),
                    window.find("lines")->as_unsigned()};
          }
        }
      }
    }
    ADD_FAILURE() << "window " << id << " is not listed";
    return {};
  }

  // A command that prints `words` (shell words) into `file` all at once.
  static std::string write_command(const std::string& words, const fs::path& file) {
    // printf repeats its format for each argument, so every shell word ends up on a line of its
    // own.
    return qv_mux_testing::output_into(file, "printf '%s\\n' " + words);
  }

  qv_testkit::TempDir dir_{"qv-kitty-live"};
  // Each "kitty @" is a Python start of its own, which on a busy machine can
  // outlast the backend's ten-second default.
  qv_testkit::ScopedEnv patience_{"QV_KITTY_COMMAND_TIMEOUT_SECS", "120"};

 private:
  // Static because the suite's set-up and tear-down are static functions and the one kitty is
  // shared by all the tests, each of which has its own fixture object.
  static inline qv_testkit::PrivateKitty* kitty_ = nullptr;
  static inline std::string* skip_reason_ = nullptr;
};

TEST_F(KittyLive, ANewTabRunsItsCommandWithItsEnvironmentAndDirectory) {
  const fs::path cwd = dir_.path() / "work dir";
  fs::create_directories(cwd);
  const fs::path out = dir_.path() / "tab.out";
  // The value holds a blank, both kinds of quote and a "$HOME" that must arrive as written, so a
  // missing layer of quoting would change it.
  const std::vector<EnvVar> env{{"QV_TOKEN", "a b'\"$HOME"}, {"QV_EMPTY", ""}};
  // The brackets make the second variable visible in the output even when it has no text.
  const std::string command = write_command("\"$QV_TOKEN\" \"[$QV_EMPTY]\" \"$PWD\"", out);
  const auto window =
      mux().open_window({.title = "agents-tab", .cwd = &cwd, .init_command = command, .env = env});
  ASSERT_TRUE(window) << window.error().to_string();

  // The tab runs its command in its own time, so the result is waited for and not read at once.
  EXPECT_EQ(file_once_written(out), "a b'\"$HOME\n[]\n" + cwd.string() + "\n");
  EXPECT_EQ(mux().list_windows("agents-tab"), std::vector<std::string>{*window});
}

TEST_F(KittyLive, SplitsGoWhereAskedWithTheirEnvironment) {
  const auto first = mux().open_window({.title = "split-a"});
  const auto second = mux().open_window({.title = "split-b"});
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(second) << second.error().to_string();
  const fs::path out = dir_.path() / "split.out";
  const std::vector<EnvVar> env{{"QV_ONE", "1"}, {"QV_TWO", "two words"}};

  // The target pane wins over the window: the new pane joins second's tab.
  const auto beside = mux().split_pane(*first, *second, SplitDirection::Vertical, 30, {.env = env},
                                       write_command("\"$QV_ONE\" \"$QV_TWO\"", out));
  ASSERT_TRUE(beside) << beside.error().to_string();
  EXPECT_EQ(file_once_written(out), "1\ntwo words\n");
  // Both panes must be in second's tab and not in first's. Equal line counts mean equal heights,
  // which shows that the vertical split put them next to each other.
  const Placement left = placement(*second);
  const Placement right = placement(*beside);
  EXPECT_EQ(right.tab, left.tab);
  EXPECT_NE(right.tab, placement(*first).tab);
  EXPECT_EQ(right.lines, left.lines) << "side by side";

  // With no pane given, the window decides where the split goes. Auto puts the new pane below,
  // which the equal column counts show.
  const auto below =
      mux().split_pane(*first, std::nullopt, SplitDirection::Auto, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(below) << below.error().to_string();
  const Placement top = placement(*first);
  const Placement bottom = placement(*below);
  EXPECT_EQ(bottom.tab, top.tab);
  EXPECT_EQ(bottom.columns, top.columns) << "one above the other";
}

TEST_F(KittyLive, TypedCommandsRunInTheirDirectoryAndTextIsTypedAsItIs) {
  const auto window = mux().open_window({.title = "typing"});
  ASSERT_TRUE(window) << window.error().to_string();
  // The apostrophe and the blanks would break an unquoted cd, and the command's file would then
  // never show the right directory.
  const fs::path cwd = dir_.path() / "it's a dir";
  fs::create_directories(cwd);
  const fs::path pwd_out = dir_.path() / "pwd.out";
  const auto ran = mux().run_command(*window, write_command("\"$PWD\"", pwd_out), {.cwd = &cwd});
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(file_once_written(pwd_out), cwd.string() + "\n");

  // Two halves of one line: had the first carried a line end, "echo on"
  // would have run alone.
  const fs::path typed = dir_.path() / "typed.out";
  const auto first_half = mux().send_text(*window, "echo on");
  ASSERT_TRUE(first_half) << first_half.error().to_string();
  // The carriage return at the end is what runs the joined line, "echo one > ...". It writes to a
  // temporary name and moves the file into place, so the reader below cannot see a half-written
  // one.
  const auto second_half =
      mux().send_text(*window, "e > '" + typed.string() + ".tmp' && mv '" + typed.string() +
                                   ".tmp' '" + typed.string() + "'\r");
  ASSERT_TRUE(second_half) << second_half.error().to_string();
  EXPECT_EQ(file_once_written(typed), "one\n");
}

TEST_F(KittyLive, FocusAndFiltersFollowKitty) {
  const auto first = mux().open_window({.title = "focus-one"});
  // Only this tab asks for the focus, so it must be the current window afterwards.
  const auto second = mux().open_window({.title = "focus-two", .focus = true});
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(mux().current_window().value(), *second);

  // The focus goes to first and back to second, once by window and once by pane, and is read
  // through a different function each time.
  const auto focused_first = mux().focus_window(*first);
  ASSERT_TRUE(focused_first) << focused_first.error().to_string();
  EXPECT_EQ(mux().get_focused_pane_window_id(), *first);
  const auto focused_second = mux().focus_pane(*second);
  ASSERT_TRUE(focused_second) << focused_second.error().to_string();
  EXPECT_EQ(mux().current_pane().value(), *second);

  const auto all = mux().list_windows("");
  ASSERT_TRUE(all) << all.error().to_string();
  // The argument of list_panes does not narrow its answer: it gives the same ids in the same order
  // as the list of windows.
  EXPECT_EQ(*all, mux().list_panes("anything").value());
  // Only membership is checked, because tabs made by other tests of the suite may still be open in
  // the shared kitty.
  EXPECT_TRUE(std::ranges::find(*all, *first) != all->end());
  // A part of the title is enough to match, and the result follows the order in which the tabs
  // were made.
  EXPECT_EQ(mux().list_windows("focus-"), (std::vector<std::string>{*first, *second}));
  EXPECT_EQ(mux().list_windows("no window is called this"), std::vector<std::string>{});
}

TEST_F(KittyLive, TheBackendIsBuiltFromTheEnvironmentAndTheUsersConfiguration) {
  const std::string home = (dir_.path() / "home").string();
  fs::create_directories(dir_.path() / "home" / ".config" / "kitty");
  // The unnamed stream is closed at the end of this statement, so create() finds the complete
  // file.
  std::ofstream(dir_.path() / "home" / ".config" / "kitty" / "kitty.conf") << kConfig;
  qv_testkit::ScopedEnv home_env("HOME", home);
  // Points create() to the private kitty. The multiplexer that owns the text lives until the end
  // of this declaration, so the pointer is valid while the setting is made.
  qv_testkit::ScopedEnv listen("KITTY_LISTEN_ON", mux().socket_path()->c_str());
  const auto built = KittyMultiplexer::create();
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_TRUE(built->is_available());
  EXPECT_TRUE(built->version().has_value());
  // Shows more than that the checks passed: the listing has to reach the running kitty through the
  // address from the environment.
  EXPECT_TRUE(built->list_windows(std::nullopt));
}

}  // namespace
