// How the kitty backend runs "kitty @" against a fake kitty: the socket
// address it sends, the texts of kitty's refusals, the time-out, and the
// readings of hand-written window listings.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_mux/kitty.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace {

using qv_mux::kitty::KittyMultiplexer;
using qv_mux::kitty::KittyWindowEntry;
using qv_mux_core::MuxError;
using qv_testkit::ScopedEnv;
using Args = std::vector<std::string>;

class KittyCommand : public qv_mux_testing::FakeToolTest {
 protected:
  // The fake exists from the start: the real kitty in /usr/bin must never
  // answer.
  KittyCommand() { kitty(); }

  qv_testkit::FakeTool& kitty() { return fake_tool("kitty"); }
  // Each call builds a new backend, so nothing carries over between calls except the fake's log
  // and the shared clock, on which the tests measure pauses.
  [[nodiscard]] KittyMultiplexer backend(std::optional<std::string> socket = std::nullopt) {
    return KittyMultiplexer(std::move(socket), clock_);
  }
  // Runs "kitty @ ..." with `args`.
  qv_mux_core::MuxResult<std::string> run(std::optional<std::string> socket, const Args& args) {
    // Returns kitty's raw standard output or the worded error, without the parsing that the
    // listing functions add.
    return backend(std::move(socket)).run_kitty_command(args);
  }

  qv_testkit::ManualClock clock_;
};

TEST_F(KittyCommand, TheTimeOutSettingFallsBackToTenSeconds) {
  // A null value stands for an unset variable. A leading plus sign is accepted but a leading blank
  // is not, so "+5" is 5 and " 5" falls back to 10.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {nullptr, 10}, {"0", 10}, {"abc", 10}, {"-5", 10}, {" 5", 10}, {"+5", 5}, {"5", 5}};
  for (const auto& [value, seconds] : cases) {
    ScopedEnv setting("QV_KITTY_COMMAND_TIMEOUT_SECS", value);
    // The null case needs a word of its own, because a null char pointer must not be streamed as
    // text.
    EXPECT_EQ(qv_mux::kitty::kitty_command_timeout(), seconds) << (value ? value : "unset");
  }
}

TEST_F(KittyCommand, TheSocketIsSentAsAUnixAddress) {
  // The "unix:" prefix is added only where it is missing, so an address that has it is not given a
  // second one. Only nullopt leaves "--to" out altogether.
  const std::pair<std::optional<std::string>, Args> cases[] = {
      {"unix:/tmp/a.sock", {"@", "--to", "unix:/tmp/a.sock", "ls"}},
      {"/tmp/a.sock", {"@", "--to", "unix:/tmp/a.sock", "ls"}},
      {"", {"@", "--to", "unix:", "ls"}},
      {std::nullopt, {"@", "ls"}},
  };
  for (const auto& [socket, argv] : cases) {
    const auto ran = run(socket, {"ls"});
    // The message is built only when the check fails, so error() is never asked of a successful
    // result.
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(kitty().calls().back().args(), argv);
  }
}

TEST_F(KittyCommand, TheSocketComesFromTheEnvironmentAtConstruction) {
  // Without this answer the check would not get as far as the configuration under HOME.
  kitty().on("--version", {.out = "kitty 0.26.5\n"});
  ScopedEnv home("HOME", nullptr);  // the configuration check fails
  ScopedEnv listen("KITTY_LISTEN_ON", "/tmp/k.sock");
  EXPECT_EQ(KittyMultiplexer::create().error().kind(), MuxError::Kind::ConfigurationError);
  // The path is handed back as it was given. The "unix:" prefix belongs to the command line and is
  // not stored.
  EXPECT_EQ(KittyMultiplexer(std::string("/tmp/k.sock")).socket_path(), "/tmp/k.sock");
}

TEST_F(KittyCommand, OutputComesBackUntrimmed) {
  kitty().then({.out = ""}).then({.out = "12\n"});
  EXPECT_EQ(run(std::nullopt, {"launch"}), "");
  // The newline is kept, so a caller that wants the bare window id has to trim it itself.
  EXPECT_EQ(run(std::nullopt, {"launch"}), "12\n");
}

TEST_F(KittyCommand, KittysRefusalsAreWordedByWhatItWrote) {
  // The texts are tried in an order: the first case holds both refusals, and the one about remote
  // control wins. The bare word "socket" is enough for the connection message. That message and
  // the general one repeat kitty's own text, newline included; the remote-control message replaces
  // it.
  const std::pair<std::string, std::string> cases[] = {
      {"Error: Remote control is disabled\nCould not connect\n",
       "Remote control is disabled. Add 'allow_remote_control yes' to "
       "~/.config/kitty/kitty.conf"},
      {"Could not connect to unix:/x",
       "Could not connect to kitty socket. Ensure kitty is running with 'listen_on "
       "unix:/tmp/kitty-qv.sock' in kitty.conf. Error: Could not connect to unix:/x"},
      {"there is no socket here",
       "Could not connect to kitty socket. Ensure kitty is running with 'listen_on "
       "unix:/tmp/kitty-qv.sock' in kitty.conf. Error: there is no socket here"},
      {"No matching windows\n", "kitty @ command failed: No matching windows\n"},
  };
  for (const auto& [standard_error, message] : cases) {
    // Standard output is filled to show that it does not get into the message of a failed command.
    kitty().then({.out = "ignored", .err = standard_error, .exit_status = 1});
    EXPECT_EQ(run(std::nullopt, {"ls"}), std::unexpected(MuxError::command_failed(message)));
  }
}

TEST_F(KittyCommand, AMissingKittyIsNotAvailable) {
  // Replaces the search path after the fixture has set up its fake, so no kitty can be found. That
  // is reported as not_available, apart from the command_failed of a kitty that ran and refused.
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(run(std::nullopt, {"ls"}), std::unexpected(MuxError::not_available("kitty")));
}

TEST_F(KittyCommand, AHangingKittyIsStoppedAtTheTimeOut) {
  ScopedEnv setting("QV_KITTY_COMMAND_TIMEOUT_SECS", "1");
  // With exec the shell becomes the sleep, so the process that is stopped is the one that hangs,
  // and no child stays behind with the output pipes open.
  kitty().run("echo partial; echo warn >&2; exec sleep 30\n");
  // The partial output is kept in the error, without its line ends.
  EXPECT_EQ(run(std::nullopt, {"ls"}),
            std::unexpected(MuxError::command_failed(
                "kitty @ command timed out after 1s; stdout: partial; stderr: warn")));
}

TEST_F(KittyCommand, TheLogNeverShowsEnvironmentValuesCommandsOrTypedText) {
  // Three places can carry a secret: the value after "--env", the command after "--", and the text
  // typed by send-text. Each gets its own word, so a failure shows which one leaked.
  ASSERT_TRUE(run(std::nullopt, {"launch", "--env", "TOKEN=secret-1", "--hold", "--", "bash", "-c",
                                 "echo secret-2"}));
  ASSERT_TRUE(run(std::nullopt, {"send-text", "--match", "id:1", "secret-3\r"}));
  // Event messages and the fields of the spans around them go into one text, so a secret is found
  // in either place.
  std::string all;
  for (const qv_trace::CapturedEvent& event : logs().events()) {
    all += event.message + "\n";
    for (const qv_trace::CapturedSpan& span : event.spans) {
      for (const qv_trace::CapturedField& field : span.fields)
        all += field.key + "=" + field.value.to_string() + "\n";
    }
  }
  // Checked first for a reason: it proves that the command line was logged at all. With an empty
  // log the checks below would pass without showing anything.
  EXPECT_TRUE(all.contains("TOKEN=<value elided>")) << all;
  for (const char* secret : {"secret-1", "secret-2", "secret-3"})
    EXPECT_FALSE(all.contains(secret)) << all;
}

// ---------------------------------------------------------------------------
// Window listings

struct ListingCase {
  // Becomes part of the test's name through the generator at the end of the suite, so it has to be
  // unique and made of letters, digits and underscores.
  std::string name;
  std::string json;
  // The id and title of each window that should be read, in listing order; ids are text although
  // kitty writes numbers.
  std::vector<KittyWindowEntry> windows;
  // Without a value, the search for the focused window must end in an error.
  std::optional<std::string> focused;
};

class KittyListing : public KittyCommand, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(KittyListing, ReadsWindowsAndTheFocusedOne) {
  const ListingCase& c = GetParam();
  // A standing rule and not a queued reply, because the two readings below each run "kitty @ ls".
  kitty().on("@ ls", {.out = c.json});
  EXPECT_EQ(backend().list_windows_detailed(), c.windows);
  const auto focused = backend().get_focused_pane_window_id();
  if (c.focused) {
    EXPECT_EQ(focused, *c.focused);
  } else {
    EXPECT_EQ(focused, std::unexpected(MuxError::command_failed(
                           "Could not find focused window in kitty @ ls output")));
  }
}

// JSON of the wrong shape is skipped piece by piece and is no error. In WrongTypedElementsSkipped
// the ids -1 and 1.5 and the title 7 rule their windows out; window 5 stays listed, but its "yes"
// is not a boolean, so 6 is the focused one. In FocusSearchGoesOn the id "2" is text and unusable,
// and window 8 is passed over because its tab is not focused, which leaves 9.
INSTANTIATE_TEST_SUITE_P(
    Listings, KittyListing,
    ::testing::Values(ListingCase{"Empty", "[]", {}, std::nullopt},
                      ListingCase{"NotAnArray", R"({"tabs": []})", {}, std::nullopt},
                      ListingCase{"WrongTypedElementsSkipped",
                                  R"([3, {"tabs": 4}, {"tabs": [1, {"windows": {}},
                        {"is_focused": true, "windows": [
                          {"id": -1, "title": "neg", "is_focused": true},
                          {"id": 1.5, "title": "frac"},
                          {"id": 4, "title": 7},
                          "x",
                          {"id": 5, "title": "ok", "is_focused": "yes"},
                          {"id": 6, "title": "six", "is_focused": true}]}]}])",
                                  {{"5", "ok"}, {"6", "six"}},
                                  "6"},
                      // A focused tab whose focused window has no usable id sends the
                      // search on, into later OS windows.
                      ListingCase{"FocusSearchGoesOn",
                                  R"([{"tabs": [{"is_focused": true, "windows": [
                          {"id": "2", "title": "a", "is_focused": true}]}]},
                        {"tabs": [{"is_focused": false, "windows": [
                          {"id": 8, "title": "b", "is_focused": true}]},
                                  {"is_focused": true, "windows": [
                          {"id": 9, "title": "c", "is_focused": true}]}]}])",
                                  {{"8", "b"}, {"9", "c"}},
                                  "9"}),
    [](const auto& info) { return info.param.name; });

TEST_F(KittyCommand, AListingThatIsNotJsonIsRefused) {
  // Unlike valid JSON of an unexpected shape, which gives an empty list, text that cannot be
  // parsed is an error.
  kitty().on("@ ls", {.out = "not json"});
  const auto windows = backend().list_windows_detailed();
  ASSERT_FALSE(windows);
  EXPECT_TRUE(
      windows.error().to_string().starts_with("command failed: Failed to parse kitty @ ls JSON: "))
      << windows.error().to_string();
}

TEST_F(KittyCommand, TheCurrentWindowFallsBackToKittyWindowId) {
  // The listing fails for the whole test, so the values below can only come from the environment.
  kitty().on("@ ls", {.err = "Could not connect", .exit_status = 1});
  {
    ScopedEnv inherited("KITTY_WINDOW_ID", "42");
    EXPECT_EQ(backend().current_window().value(), "42");
    EXPECT_EQ(backend().current_pane().value(), "42");
  }
  // The cast gives both elements the same type, without which the braced list could not be
  // deduced. With no usable id in the environment the result is a success without a value; the
  // failed listing is not reported.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv inherited("KITTY_WINDOW_ID", value);
    EXPECT_EQ(backend().current_window().value(), std::nullopt);
  }
}

TEST_F(KittyCommand, RunCommandPausesBeforeTyping) {
  // What it types is checked on a real kitty; here only the pause.
  const auto start = clock_.now();
  // Needs no reply set up: the fake answers an unplanned call with success.
  ASSERT_TRUE(backend().run_command("3", "true", {}));
  EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(100));
}

TEST_F(KittyCommand, TheVersionIsTheFirstWordThatBeginsWithANumber) {
  // In the second case the no-break space ends the word "kitty", "v2" begins with a letter and is
  // passed over, and the Arabic-Indic digit three starts the word that is returned whole, "-rc"
  // included. In the last case the output holds a version, but the failed exit makes it count for
  // nothing.
  const std::pair<qv_testkit::Reply, std::optional<std::string>> cases[] = {
      {{.out = "kitty 0.35.2 created by its authors\n"}, "0.35.2"},
      // Unicode white space separates words; any numeric character counts.
      {{.out = "kitty\u00a0v2 \u0663.1-rc\n"}, "\u0663.1-rc"},
      {{.out = "kitty dev build\n"}, std::nullopt},
      {{.out = "kitty 0.35.2\n", .exit_status = 1}, std::nullopt},
  };
  for (const auto& [reply, version] : cases) {
    // One reply is queued for the one call that version() makes in this turn.
    kitty().then(reply);
    EXPECT_EQ(backend().version(), version) << reply.out;
  }
}

}  // namespace
