// The WezTerm backend against a stateful fake "wezterm": the command lines
// and child environments it produces, the listing's retry, the readings of
// the JSON listing, and what a new pane really runs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv_mux/timed_command.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "wezterm_fixture.hpp"

namespace qv_mux_wezterm_tests {
namespace {

using qv_mux::wezterm::WezTermMultiplexer;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using qv_testkit::ScopedEnv;
using Args = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Socket and private runtime directory of every child

struct SocketCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  std::string name;
  // Value of WEZTERM_TEST_UNIX_SOCKET. Throughout the inputs, no value leaves the variable unset
  // while "" sets it to nothing, and the backend treats the two differently here.
  std::optional<std::string> test_socket = std::nullopt;
  // Value of WEZTERM_TEST_RUNTIME_DIR. When it is not empty, the socket is expected at srv.sock
  // inside it.
  std::optional<std::string> runtime_dir = std::nullopt;
  // "writable" for a fresh directory, anything else is used as it is.
  std::optional<std::string> runtime_root = std::nullopt;
  // The socket the user's environment already names, which the child keeps when no other setting
  // applies.
  std::optional<std::string> user_socket = std::nullopt;
  // In the expectations "<runtime>" stands for root/process-<pid>.
  std::optional<std::string> expected_socket = std::nullopt;
  // No value means the child must not see XDG_RUNTIME_DIR at all.
  std::optional<std::string> expected_runtime = std::nullopt;
};

class WezTermSocket : public WezTermTest, public ::testing::WithParamInterface<SocketCase> {};

// The pointer belongs to the optional passed in, which has to outlive its use, so do not pass a
// temporary that is gone by then. Null asks ScopedEnv to leave the variable unset.
const char* value_or_null(const std::optional<std::string>& value) {
  return value ? value->c_str() : nullptr;
}

// Sets up the environment one table row describes, runs a single connectivity check, and reads
// from the fake's record what environment the child was given.
TEST_P(WezTermSocket, GivesEveryChildTheChosenSocketAndRuntimeDirectory) {
  const SocketCase& c = GetParam();
  qv_testkit::TempDir root("qv-wezterm-root");
  // A copy, because the word "writable" is replaced by a real path while the row itself is
  // constant.
  std::optional<std::string> runtime_root = c.runtime_root;
  if (runtime_root == "writable")
    runtime_root = (root.path() / "nested").string();
  // With the root /tmp/r/nested and process id 42 this is /tmp/r/nested/process-42. Rows without a
  // root get a meaningless path here, but their expectations do not mention "<runtime>".
  const std::string runtime = runtime_root.value_or("") + "/process-" + std::to_string(::getpid());
  // Works on its own copy and replaces only a leading "<runtime>": in the example above
  // "<runtime>/srv.sock" becomes /tmp/r/nested/process-42/srv.sock. No value stays no value.
  auto expand = [&](std::optional<std::string> text) {
    if (text && text->starts_with("<runtime>"))
      text = runtime + text->substr(std::string("<runtime>").size());
    return text;
  };

  // All the variables the table covers are set or cleared, so nothing from the environment the
  // tests are started in can change a row's result.
  ScopedEnv test_socket("WEZTERM_TEST_UNIX_SOCKET", value_or_null(c.test_socket));
  ScopedEnv runtime_dir("WEZTERM_TEST_RUNTIME_DIR", value_or_null(c.runtime_dir));
  ScopedEnv root_env("WEZTERM_TEST_RUNTIME_ROOT", value_or_null(runtime_root));
  ScopedEnv user_socket("WEZTERM_UNIX_SOCKET", value_or_null(c.user_socket));
  // Cleared so that a value found in the child can only have been put there by the backend.
  ScopedEnv inherited_runtime("XDG_RUNTIME_DIR", nullptr);

  ASSERT_TRUE(WezTermMultiplexer::test_cli_connectivity());

  // Kept as a copy for the rest of the test, since the two pointers taken below read from it.
  const auto call = wezterm().calls().at(0);
  EXPECT_EQ(call.args(), (Args{"cli", "--prefer-mux", "list"}));
  const std::string* socket = call.env_value("WEZTERM_UNIX_SOCKET");
  const std::string* xdg = call.env_value("XDG_RUNTIME_DIR");
  // A null pointer becomes no value, so an unset variable and an empty one compare as different.
  EXPECT_EQ(socket ? std::optional(*socket) : std::nullopt, expand(c.expected_socket));
  EXPECT_EQ(xdg ? std::optional(*xdg) : std::nullopt, expand(c.expected_runtime));
  if (c.runtime_root == "writable") {
    struct stat info {};
    ASSERT_EQ(::stat(runtime.c_str(), &info), 0);
    // The mask includes the set-id and sticky bits, so the directory must have exactly the owner's
    // three permissions and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  // A directory given by name is handed to the child without being made, in contrast to the one
  // under a runtime root.
  if (c.runtime_dir && !c.runtime_dir->empty()) {
    EXPECT_FALSE(std::filesystem::exists(*c.runtime_dir)) << "a given directory is not created";
  }
}

// Read together, the rows give the order of choice: the test socket first, even when empty; then
// srv.sock in the runtime directory; then the user's socket. The first row also shows that the
// runtime directory is still passed on when the test socket wins. A root that cannot be created,
// as under /proc, is skipped without failing the call.
INSTANTIATE_TEST_SUITE_P(
    Table, WezTermSocket,
    ::testing::Values(SocketCase{.name = "EmptyTestSocketStillWins",
                                 .test_socket = "",
                                 .runtime_root = "writable",
                                 .user_socket = "/run/user.sock",
                                 .expected_socket = "",
                                 .expected_runtime = "<runtime>"},
                      SocketCase{.name = "RuntimeRootMakesAPrivateDirectory",
                                 .runtime_root = "writable",
                                 .user_socket = "/run/user.sock",
                                 .expected_socket = "<runtime>/srv.sock",
                                 .expected_runtime = "<runtime>"},
                      SocketCase{.name = "UnwritableRootFallsBack",
                                 .runtime_root = "/proc/qv-no-such-root",
                                 .user_socket = "/run/user.sock",
                                 .expected_socket = "/run/user.sock"},
                      SocketCase{.name = "GivenRuntimeDirectoryIsUsedAsItIs",
                                 .runtime_dir = "/nonexistent/qv-runtime",
                                 .user_socket = "/run/user.sock",
                                 .expected_socket = "/nonexistent/qv-runtime/srv.sock",
                                 .expected_runtime = "/nonexistent/qv-runtime"},
                      SocketCase{.name = "EmptyRuntimeDirectoryIsIgnored",
                                 .runtime_dir = "",
                                 .user_socket = "/run/user.sock",
                                 .expected_socket = "/run/user.sock"},
                      SocketCase{.name = "NothingSetAddsNothing"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Version check, connectivity test and construction

TEST_F(WezTermTest, CreateKeepsTheTrimmedVersionAndVersionIsItsSecondWord) {
  // Runs the tool twice, once for the version and once to see whether the server answers.
  const auto mux = WezTermMultiplexer::create(clock_);
  ASSERT_TRUE(mux) << mux.error().to_string();
  EXPECT_EQ(mux->version_text(), "wezterm 20240203-110809-5046fc22");
  // The text splits at the space into "wezterm" and the version proper.
  EXPECT_EQ(mux->version(), "20240203-110809-5046fc22");
  EXPECT_TRUE(mux->is_available());
  // The order matters: the version comes before the connection test. Calls after these two are not
  // compared.
  EXPECT_EQ(wezterm_calls().at(0), (Args{"--version"}));
  EXPECT_EQ(wezterm_calls().at(1), (Args{"cli", "--prefer-mux", "list"}));
}

TEST_F(WezTermTest, ConnectivityFailuresTellAnUnreachableServerFromOthers) {
  constexpr std::string_view kNotConnected =
      "WezTerm CLI could not connect to running WezTerm instance. Make sure WezTerm is running "
      "and CLI access is enabled. You may need to start WezTerm with multiplexer support or "
      "configure the Unix domain socket in your WezTerm config.";
  // Each line fails one call, so the two checks below consume them in this order.
  fail_next_commands({"Error: gui-sock-1234 missing", "boom"});
  EXPECT_EQ(WezTermMultiplexer::test_cli_connectivity().error(),
            MuxError::configuration_error(std::string(kNotConnected)));
  // A failure not recognised as an unreachable server is passed on with both streams. The newline
  // of standard error is kept, which puts the comma on a line of its own.
  EXPECT_EQ(WezTermMultiplexer::test_cli_connectivity().error(),
            MuxError::other("CLI not responsive - stderr: boom\n, stdout: "));
}

TEST_F(WezTermTest, MissingToolIsNotAvailable) {
  // Hides the fake as well, so no call can find a wezterm to start.
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(WezTermMultiplexer::create(clock_).error(), MuxError::not_available("wezterm"));
  EXPECT_FALSE(backend().is_available());
  // backend() is constructed with a version text, yet nothing is answered here: version() depends
  // on the tool being there and not on that text.
  EXPECT_EQ(backend().version(), std::nullopt);
}

// ---------------------------------------------------------------------------
// The listing and its retry

TEST_F(WezTermTest, ListingRetriesTransientFailuresAfterAPauseEach) {
  // Two failures are queued, so the third attempt is the first to reach the fake's listing.
  fail_next_commands({"Connection refused", "error: failed to connect to mux"});
  const auto start = clock_.now();
  const auto listing = backend().list_all_entities();
  ASSERT_TRUE(listing) << listing.error().to_string();
  // The fake starts with a single pane.
  EXPECT_EQ(listing->as_array().size(), 1u);
  EXPECT_EQ(wezterm().calls().size(), 3u);
  // The clock is manual, so the time that passed is exactly the sum of the pauses: two of them,
  // one after each failed attempt, without any real waiting.
  EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(wezterm_calls().at(2), (Args{"cli", "--prefer-mux", "list", "--format", "json"}));
}

TEST_F(WezTermTest, ListingGivesUpAfterThreeTransientFailures) {
  // The last message differs from the others to show that the error quotes the final attempt.
  fail_next_commands({"Connection refused", "Connection refused", "Connection refused 3"});
  EXPECT_EQ(
      backend().list_all_entities().error(),
      MuxError::command_failed("wezterm list failed after 3 attempt(s): Connection refused 3\n"));
}

TEST_F(WezTermTest, ListingFailsAtOnceOnAnOtherFailure) {
  // This message does not count as transient, so there is no second attempt.
  fail_next_commands({"permission denied"});
  const auto start = clock_.now();
  EXPECT_EQ(
      backend().list_all_entities().error(),
      MuxError::command_failed("wezterm list failed after 1 attempt(s): permission denied\n"));
  // No time has passed, so the failure was reported without a pause.
  EXPECT_EQ(clock_.now(), start);
  EXPECT_EQ(wezterm().calls().size(), 1u);
}

TEST_F(WezTermTest, ListingThatIsNotJsonFails) {
  // Replaces the fake's own answer for exactly this command line.
  wezterm().on("cli --prefer-mux list --format json", {.out = "not json"});
  const auto listing = backend().list_all_entities();
  ASSERT_FALSE(listing);
  // Only the start is compared, because what follows the quoted output is the JSON parser's own
  // wording.
  EXPECT_TRUE(listing.error().text().starts_with("Failed to parse JSON response 'not json': "));
}

// ---------------------------------------------------------------------------
// Readings of the listing

constexpr const char* kOddListing = R"([
  {"pane_id": 7.0, "tab_id": 1}, {"pane_id": -7, "tab_id": 2}, {"pane_id": "5", "tab_id": 3},
  "not an object", {"pane_id": 7, "tab_id": 4}, {"pane_id": 5, "tab_id": 5},
  {"pane_id": 8, "tab_id": 4}, {"pane_id": 9}
])";

// One row of the lookup table. Success and failure share a column, since a tab number cannot be
// mistaken for one of the error texts.
struct PaneLookupCase {
  std::string pane;
  std::string expected;  // the tab, or the error text
};

// The listing has near misses ahead of the real entries: 7.0, -7, the string "5" and an element
// that is no object. If one were accepted, pane 7 would be found in tab 1 or 2 and pane 5 in tab
// 3, instead of tabs 4 and 5.
TEST_F(WezTermTest, FindsTheTabOfAPaneOnlyByANonNegativeIntegerId) {
  wezterm().on("cli --prefer-mux list --format json", {.out = kOddListing});
  // A leading plus is accepted, while a blank or a minus is refused before the listing is
  // searched. Pane 9 is listed without a tab, which gives a different error from a pane that is
  // not listed.
  const std::vector<PaneLookupCase> cases{
      {"7", "4"},
      {"+7", "4"},
      {"5", "5"},
      {" 7", "Invalid pane ID format ' 7': invalid digit found in string"},
      {"x", "Invalid pane ID format 'x': invalid digit found in string"},
      {"-7", "Invalid pane ID format '-7': invalid digit found in string"},
      {"", "Invalid pane ID format '': cannot parse integer from empty string"},
      {"3", "Pane ID 3 not found in any tab"},
      {"9", "Pane 9 found but object has no valid tab_id"},
  };
  for (const auto& c : cases) {
    const auto tab = backend().find_tab_for_pane_id(c.pane);
    EXPECT_EQ(tab ? *tab : std::string(tab.error().text()), c.expected)
        << "pane '" << c.pane << "'";
  }
}

TEST_F(WezTermTest, ListsThePanesOfATabOrOfEveryTab) {
  wezterm().on("cli --prefer-mux list --format json", {.out = kOddListing});
  // Panes 7 and 8 are the well-formed entries with tab 4. Pane 5 is in tab 5 and pane 9 has no
  // tab.
  EXPECT_EQ(backend().list_panes("4").value(), (Args{"7", "8"}));
  EXPECT_EQ(backend().list_panes("+4").value(), (Args{"7", "8"}));
  // Text that is not a number does not fail: it selects no tab, so all panes with a valid id are
  // answered in the order of the listing, including pane 9.
  EXPECT_EQ(backend().list_panes("tab-4").value(), (Args{"7", "5", "8", "9"}));
  EXPECT_EQ(backend().list_panes("").value(), (Args{"7", "5", "8", "9"}));
}

TEST_F(WezTermTest, ListingThatIsNotAnArrayFailsEveryReading) {
  // Valid JSON, so parsing succeeds and it is the readings that have to refuse the shape.
  wezterm().on("cli --prefer-mux list --format json", {.out = R"({"pane_id": 1})"});
  const MuxError expected = MuxError::other("Expected JSON array from wezterm list");
  EXPECT_EQ(backend().list_panes("1").error(), expected);
  EXPECT_EQ(backend().list_tabs(std::nullopt).error(), expected);
  EXPECT_EQ(backend().find_tab_for_pane_id("1").error(), expected);
}

TEST_F(WezTermTest, EachTabIsJudgedByItsFirstPane) {
  // Tab 1 has "agent" only in its second pane, so the filter must not find it. Tab 2 has it in the
  // tab title and not in the pane title, which is enough for a match.
  wezterm().on("cli --prefer-mux list --format json",
               {.out = R"([{"pane_id": 1, "tab_id": 1, "title": "bash", "tab_title": ""},
                           {"pane_id": 2, "tab_id": 1, "title": "agent", "tab_title": ""},
                           {"pane_id": 3, "tab_id": 2, "title": "x", "tab_title": "agent tab"}])"});
  EXPECT_EQ(backend().list_windows(std::nullopt).value(), (Args{"1", "2"}));
  EXPECT_EQ(backend().list_windows("agent").value(), (Args{"2"}));
}

TEST_F(WezTermTest, CurrentPaneIsWezTermPaneAsItIsAndItsWindowTheTabHoldingIt) {
  {
    // Outside WezTerm there is no current pane, which is an empty answer and not an error.
    ScopedEnv pane("WEZTERM_PANE", nullptr);
    EXPECT_EQ(backend().current_pane().value(), std::nullopt);
    EXPECT_EQ(backend().current_window().value(), std::nullopt);
  }
  {
    // The pane is answered with its blank, unchecked. Looking up its tab then fails to read the
    // number, and that shows as no window.
    ScopedEnv pane("WEZTERM_PANE", " 3");
    EXPECT_EQ(backend().current_pane().value(), " 3");
    EXPECT_EQ(backend().current_window().value(), std::nullopt);
  }
  {
    // Pane 0 is in tab 0 from the start, so this lookup succeeds.
    ScopedEnv pane("WEZTERM_PANE", "0");
    EXPECT_EQ(backend().current_window().value(), "0");
  }
  {
    // A number that is not in the listing: the failure goes to the log, and the caller sees no
    // window.
    ScopedEnv pane("WEZTERM_PANE", "42");
    EXPECT_EQ(backend().current_window().value(), std::nullopt);
    EXPECT_TRUE(
        logged("Failed to find tab for current pane '42': other: Pane ID 42 not found in any tab"));
  }
}

// ---------------------------------------------------------------------------
// Pane operations

TEST_F(WezTermTest, SplitRunsTheCommandInALoginShellAndAnswersThePrintedId) {
  // Puts the fake where it is found and keeps the system's programs available. The same value is
  // expected again in the pane's command below.
  ScopedEnv path("PATH", fake_bin().path_with_system());
  const std::filesystem::path dir = "/srv/work dir";
  // The first argument names a window and has no effect on the command line. Vertical turns into
  // "--right".
  const auto pane =
      backend().split_pane("ignored", "3", SplitDirection::Vertical, 50, {.cwd = &dir}, "claude");
  ASSERT_TRUE(pane) << pane.error().to_string();
  EXPECT_EQ(*pane, "1");
  const Args args = wezterm_calls().at(0);
  // The last argument is compared separately because it is a whole shell line with its own
  // quoting.
  EXPECT_EQ(Args(args.begin(), args.end() - 1),
            (Args{"cli", "--prefer-mux", "split-pane", "--right", "--percent", "50", "--pane-id",
                  "3", "--cwd", "/srv/work dir", "--", "bash", "-lc"}));
  // PATH is set again inside the login shell, whose start-up files may have changed it. The "exec
  // bash -l" leaves a shell in the pane after the command, but because of "&&" only when the
  // command succeeds.
  EXPECT_EQ(args.back(),
            "env PATH='" + fake_bin().path_with_system() + "' bash -c 'claude && exec bash -l'");

  // With nothing given, Auto splits downwards and the options for size, pane and directory are
  // left out altogether.
  ASSERT_TRUE(backend().split_pane(std::nullopt, std::nullopt, SplitDirection::Auto, std::nullopt,
                                   {}, std::nullopt));
  const Args plain = wezterm_calls().at(1);
  EXPECT_EQ(Args(plain.begin(), plain.begin() + 5),
            (Args{"cli", "--prefer-mux", "split-pane", "--bottom", "--"}));
  // Without a command the pane simply runs a login shell.
  EXPECT_TRUE(plain.back().ends_with(" bash -c 'bash -l'"));
}

TEST_F(WezTermTest, NewPaneWithoutAnIdIsAFailure) {
  // The tool exits successfully but prints only a newline, which counts as no id.
  wezterm().on("cli --prefer-mux split-pane *", {.out = "\n"});
  // The same for opening a window, here with no output at all.
  wezterm().on("cli --prefer-mux spawn*", {.out = ""});
  EXPECT_EQ(backend()
                .split_pane(std::nullopt, std::nullopt, SplitDirection::Horizontal, std::nullopt,
                            {}, std::nullopt)
                .error(),
            MuxError::command_failed("wezterm split-pane returned empty pane ID"));
  EXPECT_EQ(backend().open_window({}).error(),
            MuxError::command_failed("wezterm spawn returned empty pane ID"));
}

TEST_F(WezTermTest, EnvironmentNameThatIsNotAShellIdentifierIsRefused) {
  // The semicolon would end the word if the name were put into a shell line.
  const std::vector<EnvVar> env{{"A;rm", "1"}};
  const auto pane = backend().split_pane(std::nullopt, std::nullopt, SplitDirection::Auto,
                                         std::nullopt, {.env = env}, "true");
  ASSERT_FALSE(pane);
  EXPECT_EQ(pane.error().kind(), MuxError::Kind::ConfigurationError);
  EXPECT_TRUE(pane.error().text().contains("A;rm"));
  // The refusal comes before any process is started, so no pane is left half made.
  EXPECT_TRUE(wezterm().calls().empty());
}

TEST_F(WezTermTest, RunCommandTypesTheLineThenEntersItAndOnlyWarnsWhenEnterIsRefused) {
  // Matches only the call that sends Enter: the one that types the line has "--no-paste" in front
  // of "--pane-id".
  wezterm().on("cli --prefer-mux send-text --pane-id *", {.err = "refused\n", .exit_status = 1});
  // Succeeds although Enter was refused, so a caller learns of that only from the log.
  ASSERT_TRUE(backend().run_command("4", "ls -la", {}));
  // The text and Enter are separate calls. Only the text carries "--no-paste", and Enter is a lone
  // carriage return.
  EXPECT_EQ(wezterm_calls(),
            (std::vector<Args>{
                {"cli", "--prefer-mux", "send-text", "--no-paste", "--pane-id", "4", "ls -la"},
                {"cli", "--prefer-mux", "send-text", "--pane-id", "4", "\r"}}));
  EXPECT_TRUE(logged("WezTerm carriage return failed for pane '4': refused\n"));
}

TEST_F(WezTermTest, RunCommandStopsWhenTheLineIsRefused) {
  fail_next_commands({"no such pane"});
  EXPECT_EQ(backend().run_command("4", "ls", {}).error(),
            MuxError::command_failed("wezterm send-text failed: no such pane\n"));
  // One call means Enter was not sent after the line had been refused.
  EXPECT_EQ(wezterm().calls().size(), 1u);
}

TEST_F(WezTermTest, SendTextAndFocusPaneRunOneCommandEach) {
  // Unlike run_command(), this sends no carriage return, so the text is left unentered.
  ASSERT_TRUE(backend().send_text("2", "ls"));
  ASSERT_TRUE(backend().focus_pane("2"));
  EXPECT_EQ(
      wezterm_calls(),
      (std::vector<Args>{{"cli", "--prefer-mux", "send-text", "--no-paste", "--pane-id", "2", "ls"},
                         {"cli", "--prefer-mux", "activate-pane", "--pane-id", "2"}}));
  // Queued only now, so that the two calls above succeed and the next one fails.
  fail_next_commands({"gone"});
  EXPECT_EQ(backend().focus_pane("2").error(),
            MuxError::command_failed("wezterm activate-pane failed: gone\n"));
}

TEST_F(WezTermTest, FocusWindowActivatesTheTabHoldingThePane) {
  // The argument is a pane id, not a tab id. The tab holding that pane is looked up first, which
  // is why the activation is checked as the last call.
  ASSERT_TRUE(backend().focus_window("0"));
  EXPECT_EQ(wezterm_calls().back(), (Args{"cli", "--prefer-mux", "activate-tab", "--tab-id", "0"}));
  // The error is that of the pane lookup, so a bad id fails before any tab is activated.
  EXPECT_EQ(backend().focus_window("x").error(),
            MuxError::other("Invalid pane ID format 'x': invalid digit found in string"));
}

TEST_F(WezTermTest, BackendDefaultsRefuseWhatWezTermCannotDo) {
  EXPECT_EQ(backend().id(), "wezterm");
  EXPECT_EQ(backend().respawn_pane("1", "ls", {}).error(), MuxError::not_available("wezterm"));
  EXPECT_EQ(backend().tag_pane("1", "k", "v").error(), MuxError::not_available("wezterm"));
  EXPECT_FALSE(backend().pane_markers_replace_window_titles());
  // These answers are given without running the tool.
  EXPECT_TRUE(wezterm().calls().empty());
}

// ---------------------------------------------------------------------------
// Opening a window: one spawn whose pane runs the command with the env

constexpr std::string_view kSecret = R"(it's "a $HOME && b" x)";

TEST_F(WezTermTest, OpenWindowStartsTheFirstPaneWithItsCommandAndEnvironment) {
  qv_testkit::TempDir files("qv-wezterm-files");
  // Written by the pane's command and read back below to see which values really reached it.
  const std::filesystem::path out = files.path() / "seen";
  const std::vector<EnvVar> env{{"QV_SECRET", std::string(kSecret)}, {"QV_PLAIN", "two words"}};
  // Mixes single quotes, double quotes and an escaped dollar, so a layer of quoting lost on the
  // way would change the file. The first part creates the file and the second appends to it.
  const std::string command = R"(printf '%s\n' "$QV_SECRET" "$QV_PLAIN" > ')" + out.string() +
                              R"(' && echo "a 'b' \$c" >> ')" + out.string() + "'";

  const auto window = backend().open_window({.title = "agents",
                                             .cwd = &files.path(),
                                             .init_command = command,
                                             .focus = true,
                                             .env = env});
  ASSERT_TRUE(window) << window.error().to_string();
  // The next id after the pane 0 the fake starts with.
  EXPECT_EQ(*window, "1");

  const auto calls = wezterm_calls();
  const Args spawn = calls.at(0);
  EXPECT_EQ(
      Args(spawn.begin(), spawn.end() - 1),
      (Args{"cli", "--prefer-mux", "spawn", "--cwd", files.path().string(), "--", "bash", "-lc"}));
  // The title is set on the tab, through its own id, once the spawn has succeeded.
  EXPECT_EQ(calls.at(2), (Args{"cli", "--prefer-mux", "set-tab-title", "--tab-id", "1", "agents"}));
  // Focus comes last, after the tab has its title.
  EXPECT_EQ(calls.back(), (Args{"cli", "--prefer-mux", "activate-tab", "--tab-id", "1"}));
  // Index 2 is the sub-command, after "cli" and "--prefer-mux". The command travels with the
  // spawn, so it cannot race with a shell that is still starting.
  for (const Args& call : calls)
    EXPECT_NE(call.at(2), "send-text") << "the command is not typed";

  // What the new pane runs, run by a real login bash. Its home is the empty
  // test directory, so the machine user's start-up files (seconds of work on
  // some machines) neither slow it nor change what it runs.
  const auto ran =
      qv_mux::utils::command_output_with_timeout(std::move(qv_proc_contain::Command("bash")
                                                               .arg("-lc")
                                                               .arg(spawn.back())
                                                               .env("HOME", files.path().string())),
                                                 20);
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(ran->status, 0) << ran->standard_error;
  std::ifstream seen(out);
  std::stringstream text;
  text << seen.rdbuf();
  // The secret has to come back with its quotes, "$HOME" and "&&" untouched, and "\$c" has to end
  // as a plain "$c".
  EXPECT_EQ(text.str(), std::string(kSecret) + "\ntwo words\na 'b' $c\n");

  // Looks through messages, fields and the fields of enclosing spans. The fragment searched for
  // contains no quote characters, so it is found even where the value was logged in a quoted or
  // escaped form.
  for (const auto& event : logs().events()) {
    EXPECT_FALSE(event.message.contains("a $HOME")) << event.message;
    for (const auto& field : event.fields)
      EXPECT_FALSE(field.value.to_string().contains("a $HOME")) << field.key;
    for (const auto& span : event.spans)
      for (const auto& field : span.fields)
        EXPECT_FALSE(field.value.to_string().contains("a $HOME")) << field.key;
  }
}

TEST_F(WezTermTest, OpenWindowNamesTheTabEvenWhenTitlingFailsAndOtherwiseJustSpawns) {
  // Refuses only the title call, so the spawn before it still succeeds.
  wezterm().on("cli --prefer-mux set-tab-title *", {.err = "no\n", .exit_status = 1});
  // Answers the new window all the same: a title that cannot be set is logged and does not undo
  // the spawn.
  const auto window = backend().open_window({});
  ASSERT_TRUE(window) << window.error().to_string();
  // With no command, directory or environment the spawn gets no arguments of its own, and WezTerm
  // starts its default program.
  EXPECT_EQ(wezterm_calls().at(0), (Args{"cli", "--prefer-mux", "spawn"}));
  // The title used when the caller gives none.
  EXPECT_EQ(wezterm_calls().at(2),
            (Args{"cli", "--prefer-mux", "set-tab-title", "--tab-id", "1", "qv-session"}));
  EXPECT_TRUE(logged("WezTerm set-tab-title failed: no\n"));
}

TEST_F(WezTermTest, OpenWindowReportsAFailedSpawn) {
  fail_next_commands({"no gui"});
  // Both streams are quoted, with the newline of standard error kept and standard output shown
  // even when empty.
  EXPECT_EQ(backend().open_window({}).error(),
            MuxError::command_failed("wezterm spawn failed: stderr=no gui\n, stdout="));
}

}  // namespace
}  // namespace qv_mux_wezterm_tests
