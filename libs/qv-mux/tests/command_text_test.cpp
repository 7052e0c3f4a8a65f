/*
 * Checks how a command is rendered for the log and how one is wrapped as "env PATH=... bash -c
 * ...". The rendering is compared with a table of exact texts. The wrapping is checked as text
 * under a PATH the tests set, then by running the result in /bin/sh and comparing what it prints,
 * and last through the captured events, which may hold variable names and lengths but no values.
 */
#include "qv_mux/command_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_base/quoted.hpp"
#include "qv_mux/timed_command.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_testkit/case_name.hpp"

namespace {

using qv_mux::utils::build_env_wrapped_command;
using qv_mux::utils::sanitize_command_for_logging;
using qv_mux_core::EnvVar;
using qv_proc_contain::Command;

// One row: a program with its arguments, and the exact log text expected for them.
struct SanitizeCase {
  std::string label;
  std::string program;
  std::vector<std::string> arguments;
  std::string text;
};

// The rows pin where shortening starts: an argument beginning "env PATH=" loses its assignments,
// while "env PATH" without the "=" and "x; env PATH=/bin" stay whole. The two spaces before bash
// are part of the expected text. The byte 0xff is not valid UTF-8 and must come out as U+FFFD.
std::vector<SanitizeCase> sanitize_cases() {
  return {
      {"plain arguments",
       "tmux",
       {"-L", "quorvel", "list-sessions"},
       R"("tmux" ["-L", "quorvel", "list-sessions"])"},
      {"no arguments", "zellij", {}, R"("zellij" [])"},
      {"wrapped command loses its assignments",
       "wezterm",
       {"cli", "env PATH=/bin:/usr/bin A=1 bash -c 'ls'"},
       R"("wezterm" ["cli", "env PATH=$PATH  bash -c 'ls'"])"},
      {"quoted wrapped command loses them too",
       "wezterm",
       {"env PATH='/opt/my tools' TOKEN='s3cret' bash -c 'echo hi'"},
       R"("wezterm" ["env PATH=$PATH  bash -c 'echo hi'"])"},
      {"wrapped command without bash",
       "wezterm",
       {"env PATH=/bin"},
       R"("wezterm" ["env PATH=$PATH bash -c '...'"])"},
      {"eight bytes stay", "wezterm", {"env PATH"}, R"("wezterm" ["env PATH"])"},
      {"prefix elsewhere stays",
       "sh",
       {"-c", "x; env PATH=/bin"},
       R"("sh" ["-c", "x; env PATH=/bin"])"},
      {"quotes, controls and bad bytes",
       "t\xff",
       {"a\"b\\c\n"},
       "\"t\uFFFD\" [\"a\\\"b\\\\c\\n\"]"},
  };
}

class Sanitize : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitize, RendersProgramAndArguments) {
  const SanitizeCase& c = GetParam();
  Command command(c.program);
  // No row expects the variable or the directory, so a rendering that included either would fail
  // every case.
  command.args(c.arguments).env("SECRET", "hidden").current_dir("/private/dir");
  EXPECT_EQ(sanitize_command_for_logging(command), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sanitize, ::testing::ValuesIn(sanitize_cases()),
                         qv_testkit::NameFromLabel{});

TEST(EnvWrappedCommand, QuotesThePathEachValueAndTheCommand) {
  // A fixed PATH gives the same expected text on every machine. Its space calls for quotes, while
  // the value 1 goes without.
  const qv_testkit::ScopedEnv path("PATH", "/usr/bin:/opt/my tools");
  const std::vector<EnvVar> env = {{"A", "1"}};
  EXPECT_EQ(build_env_wrapped_command("echo hi", env),
            "env PATH='/usr/bin:/opt/my tools' A=1 bash -c 'echo hi'");
  // A single quote cannot stand inside single quotes, so it's is written 'it'\''s': close, escaped
  // quote, reopen.
  EXPECT_EQ(build_env_wrapped_command("it's", std::nullopt),
            R"(env PATH='/usr/bin:/opt/my tools' bash -c 'it'\''s')");
}

TEST(EnvWrappedCommand, UnsetOrNonUtf8PathIsEmpty) {
  // The null pointer unsets PATH, and the other value is set but not UTF-8. The cast gives both
  // list elements one type, without which the list's type could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), "/bin:\xff"}) {
    const qv_testkit::ScopedEnv path("PATH", value);
    EXPECT_EQ(build_env_wrapped_command("ls", std::nullopt), "env PATH='' bash -c ls");
  }
}

TEST(EnvWrappedCommand, RefusesANameThatIsNotAShellIdentifier) {
  for (const std::string name : {"1A", "A-B", "A=B", "", "A B", "$(id)"}) {
    // A valid entry comes first, so the test also shows that one bad name refuses the whole
    // command, not just its own assignment.
    const std::vector<EnvVar> env = {{"GOOD", "1"}, {name, "v"}};
    const auto wrapped = build_env_wrapped_command("ls", env);
    ASSERT_FALSE(wrapped) << name;
    EXPECT_EQ(wrapped.error().kind(), qv_mux_core::MuxError::Kind::ConfigurationError);
    EXPECT_NE(wrapped.error().to_string().find(qv_base::quoted(name)), std::string::npos)
        << wrapped.error().to_string();
  }
}

class EnvWrappedCommandRun : public qv_mux_testing::FakeToolTest {};

// The wrapped line run by a real shell: whatever the values hold, the
// command sees exactly them, and the command itself runs unchanged.
TEST_F(EnvWrappedCommandRun, TheCommandSeesExactlyTheValues) {
  // The value starts with /usr/bin:/bin because env and bash must still be found. The rest adds a
  // quote, a space and a "$" that must survive.
  const std::string tricky_path = "/usr/bin:/bin:/opt/it's $HOME";
  const qv_testkit::ScopedEnv path("PATH", tricky_path);
  const std::vector<EnvVar> env = {
      {"QUOTES", R"(it's "quoted")"},
      {"DOLLAR", "$HOME $(id) `id`"},
      {"SPACES", "  two  spaces  "},
      {"NEWLINE", "line one\nline two"},
      {"EMPTY", ""},
  };
  // A "|" after each value marks its end, so trailing spaces show, and the empty value appears as
  // the second bar of "||".
  const std::string command =
      R"(printf '%s|' "$PATH" "$QUOTES" "$DOLLAR" "$SPACES" "$NEWLINE" "$EMPTY"; echo "it's")";
  const auto wrapped = build_env_wrapped_command(command, env);
  ASSERT_TRUE(wrapped) << wrapped.error().to_string();

  const auto output = qv_mux::utils::command_output_with_timeout(
      std::move(Command("/bin/sh").arg("-c").arg(*wrapped)), 15);
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(output->standard_error, "");
  EXPECT_EQ(output->standard_output, tricky_path +
                                         "|it's \"quoted\"|$HOME $(id) `id`|  two  spaces  |"
                                         "line one\nline two||it's\n");
}

TEST_F(EnvWrappedCommandRun, LogsNeitherTheCommandNorAnyValue) {
  const std::vector<EnvVar> env = {{"TOKEN", "sk-value"}};
  ASSERT_TRUE(build_env_wrapped_command("run --key secret", env));
  const auto events = logs().events();
  // With no events the loop below would pass without having checked anything.
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(logged("Adding environment variables: <1 vars: TOKEN (values elided)>"));
  EXPECT_TRUE(logged("Wrapping command with environment: PATH + 1 additional vars"));
  for (const auto& event : events) {
    EXPECT_EQ(event.message.find("sk-value"), std::string::npos);
    EXPECT_EQ(event.field("command"), std::nullopt);
    for (const auto& span : event.spans) {
      // A span may tell the command's length only: "run --key secret" has 16 bytes.
      for (const auto& field : span.fields)
        EXPECT_EQ(field.value.to_string(), "<16 bytes elided>");
    }
  }
}

}  // namespace
