// Renderers and readers of the three registration formats and of the
// service managers' output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qv_core/autostart/launchd.hpp"
#include "qv_core/autostart/systemd.hpp"
#include "qv_core/autostart/windows_run.hpp"

namespace qv_core::resident::autostart {
namespace {

using ::testing::ElementsAre;
using Words = std::vector<std::string>;

// Builds a spec with a fixed program and fixed names, so the expected texts below can be written
// out literally. The program is kept apart from args, yet each reader returns it as the first
// word; the round-trip tests prepend it for that reason.
AutostartSpec spec_with(std::vector<std::string> args, std::vector<EnvironmentEntry> env = {}) {
  AutostartSpec spec;
  spec.program = "/opt/q/qv-background";
  spec.args = std::move(args);
  spec.environment = std::move(env);
  spec.names = {"dev.quorvel.background", "Quorvel Background Process",
                "Quorvel background process", "quorvel-background.service"};
  return spec;
}

// Each word collides with the quoting of at least one format: percent and dollar signs for
// systemd, quotes and backslashes for systemd and Windows, angle brackets, ampersand and
// apostrophe for XML. The last one ends in a backslash, which would swallow a closing quote if it
// were written as is.
const Words kAwkward = {"--log", "50% $HOME", "say \"hi\"", "back\\slash", "it's <&>",
                        "%%$$",  "tab\there", "\\\"",       "ends\\"};

// --- property list ---

TEST(Launchd, XmlEscapeAndUnescape) {
  EXPECT_EQ(xml_escape("&<\">'"), "&amp;&lt;&quot;&gt;&apos;");
  // Unescaping must take a single pass. Replacing &amp; first and then looking for &lt; would turn
  // this input into a bare angle bracket.
  EXPECT_EQ(xml_unescape("&amp;lt;"), "&lt;");
  EXPECT_EQ(xml_unescape(xml_escape("a&b<c>\"d'e&amp;")), "a&b<c>\"d'e&amp;");
}

// Compares the whole document, so key order, tabs and the final newline are all fixed here. The
// ampersand in the environment value shows that values are escaped on the way in.
TEST(Launchd, RendersTheDocumentLineByLine) {
  AutostartSpec spec = spec_with({"--x"}, {{"K", "v&"}});
  const std::string plain = render_macos_launchd_plist(spec).value();
  EXPECT_EQ(plain,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "\t<key>Label</key>\n\t<string>dev.quorvel.background</string>\n"
            "\t<key>ProgramArguments</key>\n\t<array>\n"
            "\t\t<string>/opt/q/qv-background</string>\n\t\t<string>--x</string>\n\t</array>\n"
            "\t<key>EnvironmentVariables</key>\n\t<dict>\n"
            "\t\t<key>K</key>\n\t\t<string>v&amp;</string>\n\t</dict>\n"
            "\t<key>RunAtLoad</key>\n\t<true/>\n"
            "\t<key>KeepAlive</key>\n\t<false/>\n"
            "</dict>\n</plist>\n");
  // With keep_alive the plain false becomes a dictionary. SuccessfulExit set to false makes
  // launchd restart the job only after an unsuccessful exit, and ThrottleInterval spaces those
  // restarts.
  spec.keep_alive = true;
  // An empty environment must drop the key altogether rather than write an empty dictionary.
  spec.environment.clear();
  const std::string kept = render_macos_launchd_plist(spec).value();
  EXPECT_THAT(
      kept, ::testing::HasSubstr("\t<key>KeepAlive</key>\n\t<dict>\n\t\t<key>SuccessfulExit</key>\n"
                                 "\t\t<false/>\n\t</dict>\n\t<key>ThrottleInterval</key>\n"
                                 "\t<integer>300</integer>\n</dict>\n"));
  EXPECT_THAT(kept, ::testing::Not(::testing::HasSubstr("EnvironmentVariables")));
}

TEST(Launchd, PlistRoundTripsAwkwardWordsAndEnvironment) {
  // The empty value of B has to survive as an entry and not be taken for a missing one.
  const std::vector<EnvironmentEntry> env = {{"QV_A", "x <y> & \"z\""}, {"B", ""}};
  const std::string plist = render_macos_launchd_plist(spec_with(kAwkward, env)).value();
  Words expected = {"/opt/q/qv-background"};
  expected.insert(expected.end(), kAwkward.begin(), kAwkward.end());
  EXPECT_EQ(parse_macos_plist_argv(plist), expected);
  EXPECT_EQ(parse_macos_plist_environment(plist), env);
}

// XML 1.0 has no way to write most control characters, not even as a character reference, so
// rendering fails instead of producing a file that cannot be parsed. Both arguments and
// environment values are checked, and the message shows the offending text in escaped form.
TEST(Launchd, RefusesTextXmlCannotCarry) {
  // The literal is split because a hex escape takes as many hex digits as follow, and b is one of
  // them.
  const auto word =
      render_macos_launchd_plist(spec_with({"a\x01"
                                            "b"}));
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error().text(), "invalid text for a launchd property list: \"a\\u{1}b\"");
  // The explicit length keeps the zero byte; built from the bare literal, the string would be
  // empty.
  const auto value = render_macos_launchd_plist(spec_with({}, {{"K", std::string("\0", 1)}}));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text(), "invalid text for a launchd property list: \"\\0\"");
  // Tab, line feed and carriage return are the control characters XML does allow.
  EXPECT_TRUE(render_macos_launchd_plist(spec_with({"tab\tand\nlines\r"})));
}

TEST(Launchd, PlistReadersWithMissingPieces) {
  // An empty argument array reads the same as no array, since a registration without a program has
  // nothing to run.
  EXPECT_EQ(parse_macos_plist_argv("<key>ProgramArguments</key><array></array>"), std::nullopt);
  EXPECT_EQ(parse_macos_plist_argv("<dict></dict>"), std::nullopt);
  // The environment is optional, so its absence gives an empty list rather than a missing result.
  EXPECT_TRUE(parse_macos_plist_environment("<key>Label</key>").empty());
  // A key without its value ends the environment.
  EXPECT_THAT(parse_macos_plist_environment("<key>EnvironmentVariables</key><dict><key>A</key>"
                                            "<string>1</string><key>B</key></dict>"),
              ElementsAre(EnvironmentEntry{"A", "1"}));
  // Whitespace between the key and its block is skipped, and the result excludes the tags.
  EXPECT_EQ(plist_block_after_key("<key>K</key> <a>inner</a>", "K", "<a>", "</a>"), "inner");
}

// The answer is true when the label is disabled, and two vocabularies are understood: disabled or
// enabled, and true or false. A line without the arrow, with another word after it or with another
// label gives no answer, which differs from false.
TEST(Launchd, PrintDisabledAnswers) {
  const std::string label = "dev.quorvel.background";
  const struct {
    std::string line;
    std::optional<bool> disabled;
  } cases[] = {
      {"\t\"dev.quorvel.background\" => disabled", true},
      {"\"dev.quorvel.background\" => true,", true},
      {"\"dev.quorvel.background\" => enabled", false},
      {"\"dev.quorvel.background\" => false", false},
      {"\"dev.quorvel.background\" disabled", std::nullopt},
      {"\"dev.quorvel.background\" => maybe", std::nullopt},
      {"\"other.label\" => disabled", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // CR LF endings and a header that itself contains the word disabled make sure that only the
    // line of the label counts.
    const std::string output = "disabled services = {\r\n" + c.line + "\r\n}\n";
    EXPECT_EQ(parse_launchctl_disabled(output, label), c.disabled);
  }
}

// The number is read up to the colon, so "78: EX_CONFIG" gives 78, and negative codes are kept.
// Text that is not a number, an empty value and 99999999999, which does not fit 32 bits, all give
// no code.
TEST(Launchd, LastExitCode) {
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"last exit code = (never exited)", std::nullopt},
      {"last exit code = 78: EX_CONFIG", 78},
      {"last exit code = -1", -1},
      {"last exit code = ", std::nullopt},
      {"last exit code = 99999999999", std::nullopt},
      {"state = running", std::nullopt},
  };
  for (const auto& [line, code] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_launchctl_last_exit_code("\t" + line + "\n"), code);
  }
}

// The expected records list the state, the reason text, the exit code and whether the run failed.
// A code fails the run unless it is 0 or in the success list, so 3 passes here and 1 does not.
TEST(Launchd, PrintRunDecidesFailure) {
  const std::int32_t success[] = {3};
  const auto run = [&](const std::string& output) {
    return parse_launchctl_print_run(output, success);
  };
  // Output without any known line yields no run at all, not an empty record.
  EXPECT_EQ(run("nothing here\n"), std::nullopt);
  EXPECT_EQ(run("\tstate = waiting\n\tlast exit code = 3\n"),
            (ServiceRun{"waiting", std::nullopt, 3, false}));
  EXPECT_EQ(run("state = running\nlast exit code = 0\n"),
            (ServiceRun{"running", std::nullopt, 0, false}));
  EXPECT_EQ(run("state = waiting\nlast exit code = 1\n"),
            (ServiceRun{"waiting", std::nullopt, 1, true}));
  // The last signal line wins and fails the run even after exit code 0.
  EXPECT_EQ(run("state = waiting\nstate = other\nlast terminating signal = Hangup: 1\n"
                "last terminating signal = Killed: 9\nlast exit code = 0\n"),
            (ServiceRun{"waiting", "signal: Killed: 9", 0, true}));
}

// --- systemd unit ---

TEST(Systemd, EscapeAndUnescape) {
  // Dollar and percent signs are doubled, while quotes and backslashes get a backslash in front.
  EXPECT_EQ(systemd_escape_env("a\"b$c%d\\e"), "a\\\"b$$c%%d\\\\e");
  // Only the four pairs the escaper writes are undone. An unknown escape such as \n keeps both
  // characters, and a lone dollar, a lone percent sign or a final backslash stays as it is, so
  // hand-written units do not lose text.
  const std::pair<std::string, std::string> unescapes[] = {
      {"$$", "$"},    {"%%", "%"},  {"\\\"", "\""}, {"\\\\", "\\"},
      {"\\n", "\\n"}, {"$x", "$x"}, {"%", "%"},     {"end\\", "end\\"},
  };
  for (const auto& [escaped, plain] : unescapes)
    EXPECT_EQ(systemd_unescape_env(escaped), plain);
  for (const std::string& word : kAwkward) {
    EXPECT_EQ(systemd_unescape_env(systemd_escape_env(word)), word);
  }
}

TEST(Systemd, RendersTheUnit) {
  AutostartSpec spec = spec_with({"--log", "50% $HOME"}, {{"QV_MODE", "a \"b\" \\c"}});
  // The statuses are joined by spaces on one line, and a negative number must read back as well.
  spec.success_exit_statuses = {3, -7};
  const std::string unit = render_linux_systemd_unit(spec).value();
  EXPECT_EQ(unit,
            "[Unit]\nDescription=Quorvel background process\n"
            "Documentation=https://quorvel.dev/docs/background\n"
            "After=graphical-session.target\nStartLimitIntervalSec=300\nStartLimitBurst=5\n\n"
            "[Service]\nType=simple\n"
            "ExecStart=\"/opt/q/qv-background\" \"--log\" \"50%% $$HOME\"\n"
            "Environment=\"QV_MODE=a \\\"b\\\" \\\\c\"\n"
            "SuccessExitStatus=3 -7\n"
            "Restart=on-failure\nRestartSec=5s\n\n[Install]\nWantedBy=default.target\n");
  // The three readers take the rendered unit itself, which shows that each undoes its own part of
  // the quoting: 50%% $$HOME in the file comes back as 50% $HOME.
  EXPECT_THAT(parse_linux_unit_argv(unit),
              ::testing::Optional(ElementsAre("/opt/q/qv-background", "--log", "50% $HOME")));
  EXPECT_THAT(parse_linux_unit_environment(unit),
              ElementsAre(EnvironmentEntry{"QV_MODE", "a \"b\" \\c"}));
  EXPECT_THAT(parse_linux_unit_success_exit_statuses(unit), ElementsAre(3, -7));
}

TEST(Systemd, UnitRoundTripsAwkwardWords) {
  // In a unit file %i is a specifier that systemd would expand, so it has to come back here as
  // literal text.
  const std::vector<EnvironmentEntry> env = {{"A", "%i $USER \"q\" \\"}, {"EMPTY", ""}};
  const std::string unit = render_linux_systemd_unit(spec_with(kAwkward, env)).value();
  Words expected = {"/opt/q/qv-background"};
  expected.insert(expected.end(), kAwkward.begin(), kAwkward.end());
  EXPECT_EQ(parse_linux_unit_argv(unit), expected);
  EXPECT_EQ(parse_linux_unit_environment(unit), env);
}

// Rendering fails rather than writing a unit that means something else. A name containing an
// equals sign is refused too: A=B with value v would be written A=B=v and read as A with value
// B=v.
TEST(Systemd, RefusesWordsAndEntriesThatWouldBreakTheUnit) {
  const struct {
    AutostartSpec spec;
    std::string error;
  } cases[] = {
      {spec_with({""}), "invalid word for systemd ExecStart: \"\""},
      {spec_with({"a\nb"}), "invalid word for systemd ExecStart: \"a\\nb\""},
      {spec_with({std::string("a\0b", 3)}), "invalid word for systemd ExecStart: \"a\\0b\""},
      // A line feed would end the Environment= line and inject directives.
      {spec_with({}, {{"K", "v\nExecStartPre=/bin/evil"}}),
       "invalid environment entry for systemd Environment=: \"K\"=\"v\\nExecStartPre=/bin/evil\""},
      {spec_with({}, {{"K\n", "v"}}),
       "invalid environment entry for systemd Environment=: \"K\\n\"=\"v\""},
      {spec_with({}, {{"A=B", "v"}}),
       "invalid environment entry for systemd Environment=: \"A=B\"=\"v\""},
  };
  for (const auto& c : cases) {
    const auto unit = render_linux_systemd_unit(c.spec);
    ASSERT_FALSE(unit);
    EXPECT_EQ(unit.error().text(), c.error);
  }
}

TEST(Systemd, UnitReadersOnHandWrittenUnits) {
  // No ExecStart line and an empty one are told apart: the first gives no result, the second an
  // empty list of words.
  EXPECT_EQ(parse_linux_unit_argv("[Service]\nType=simple\n"), std::nullopt);
  EXPECT_THAT(parse_linux_unit_argv("ExecStart=\n"), ::testing::Optional(ElementsAre()));
  // The first ExecStart line wins. A quoted empty string counts as a word, while a run of spaces
  // does not produce one, and the carriage return is dropped.
  EXPECT_THAT(parse_linux_unit_argv("ExecStart=/bin/a \"\"  b\r\nExecStart=/bin/other\n"),
              ::testing::Optional(ElementsAre("/bin/a", "", "b")));
  // A backslash before a space keeps the word together but stays in it, and a final backslash is
  // kept as well.
  EXPECT_THAT(parse_linux_unit_argv("ExecStart=a\\ b c\\"),
              ::testing::Optional(ElementsAre("a\\ b", "c\\")));
  // Statuses accumulate over several lines. The signal name is skipped because only numbers are
  // returned, and the plus sign of +9 is accepted.
  EXPECT_THAT(parse_linux_unit_success_exit_statuses("SuccessExitStatus=3 SIGTERM 7\n"
                                                     "SuccessExitStatus=+9\n"),
              ElementsAre(3, 7, 9));
  // An assignment without an equals sign is skipped and does not end the reading; quoted and bare
  // forms are both accepted.
  EXPECT_THAT(parse_linux_unit_environment("Environment=NOEQUALS\nEnvironment=A=1\n"
                                           "Environment=\"B=2\"\n"),
              ElementsAre(EnvironmentEntry{"A", "1"}, EnvironmentEntry{"B", "2"}));
}

// A unit that is not found, or output with neither state nor result, gives no run. The state
// failed or a result other than success marks failure. ExecMainStatus alone does not: status 1
// with result success passes, as systemd reports for a code listed in SuccessExitStatus. For a
// repeated key the last line wins, and an empty or unreadable value counts as absent.
TEST(Systemd, ShowRun) {
  const struct {
    std::string output;
    std::optional<ServiceRun> run;
  } cases[] = {
      {"LoadState=not-found\nActiveState=inactive\n", std::nullopt},
      {"LoadState=loaded\n", std::nullopt},
      {"LoadState=loaded\nActiveState=failed\nResult=success\n",
       ServiceRun{"failed", "success", std::nullopt, true}},
      {"ActiveState=active\nResult=exit-code\n",
       ServiceRun{"active", "exit-code", std::nullopt, true}},
      {"Result=success\nExecMainStatus=1\n", ServiceRun{std::nullopt, "success", 1, false}},
      {"ExecMainStatus=abc\nActiveState=active\nActiveState=inactive\nResult=\n",
       ServiceRun{"inactive", std::nullopt, std::nullopt, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parse_systemctl_show_run(c.output), c.run);
  }
}

TEST(Systemd, Linger) {
  EXPECT_EQ(parse_loginctl_linger("Linger=yes\n"), LingerState::Enabled);
  EXPECT_EQ(parse_loginctl_linger("Other=1\nLinger=no\n"), LingerState::Disabled);
  // Anything but yes or no, including no output, must stay Unknown so that it is not reported as
  // disabled.
  EXPECT_EQ(parse_loginctl_linger("Linger=maybe\n"), LingerState::Unknown);
  EXPECT_EQ(parse_loginctl_linger(""), LingerState::Unknown);
}

// --- Windows Run value ---

TEST(WindowsRun, RendersQuotedWords) {
  AutostartSpec spec = spec_with({"--x", "say \"hi\""});
  // The path is written exactly as given; neither the leading slash nor the forward slashes are
  // converted.
  spec.program = "/C:/Program Files/Q/q.exe";
  EXPECT_EQ(render_windows_run_value(spec).value(),
            "\"/C:/Program Files/Q/q.exe\" \"--x\" \"say \\\"hi\\\"\"");
}

// Backslashes are special only in front of a quote. The word made of a backslash and a quote
// therefore needs three backslashes before its quote, and the final backslash of the last word is
// doubled.
TEST(WindowsRun, RoundTripsAwkwardWordsIncludingTrailingBackslashes) {
  const std::string value = render_windows_run_value(spec_with(kAwkward)).value();
  Words expected = {"/opt/q/qv-background"};
  expected.insert(expected.end(), kAwkward.begin(), kAwkward.end());
  EXPECT_EQ(parse_windows_run_argv(value), expected);
}

TEST(WindowsRun, ParsesRegQueryOutput) {
  // The value name itself contains spaces, so the line cannot be split at single spaces to find
  // the type and the data.
  const std::string output =
      "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n"
      "    Quorvel Background Process    REG_SZ    \"C:\\Program Files\\Q\\q.exe\" --x\r\n\r\n";
  const auto value = parse_reg_query_value(output, "Quorvel Background Process");
  // An assertion, because the value is dereferenced in the next check.
  ASSERT_EQ(value, "\"C:\\Program Files\\Q\\q.exe\" --x");
  EXPECT_THAT(parse_windows_run_argv(*value),
              ::testing::Optional(ElementsAre("C:\\Program Files\\Q\\q.exe", "--x")));
  // Both string types are accepted, and the data comes back with %X% unexpanded; a number type
  // gives no value.
  EXPECT_EQ(parse_reg_query_value("Quorvel Background Process    REG_EXPAND_SZ    %X%\n",
                                  "Quorvel Background Process"),
            "%X%");
  EXPECT_EQ(parse_reg_query_value("Quorvel Background Process    REG_DWORD    0x1\n",
                                  "Quorvel Background Process"),
            std::nullopt);
  // A blank value holds no program and gives no result, whereas a quoted empty word is still a
  // word.
  EXPECT_EQ(parse_windows_run_argv("   "), std::nullopt);
  EXPECT_THAT(parse_windows_run_argv("\"\" a"), ::testing::Optional(ElementsAre("", "a")));
}

}  // namespace
}  // namespace qv_core::resident::autostart
