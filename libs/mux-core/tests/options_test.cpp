/*
 * Pins the debug text of the window and command options, which shows titles, directories and
 * variable names but replaces commands and variable values with lengths or counts. The expected
 * strings are compared whole, so any added field or changed spacing fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_mux_core/types.hpp"

namespace {

using qv_mux_core::CommandOptions;
using qv_mux_core::EnvVar;
using qv_mux_core::WindowOptions;

TEST(WindowOptionsDebug, ShowsLengthsAndNamesButNeverACommandOrValue) {
  const std::vector<EnvVar> env = {{"TOKEN", "sk-secret-value"}, {"PATH", "/opt/private/bin"}};
  // The options take the directory by pointer, so it needs a named object that outlives them.
  const std::filesystem::path cwd = "/work/repo";
  const WindowOptions options{
      .title = "agents \"1\"",
      .cwd = &cwd,
      .profile = std::nullopt,
      .init_command = "echo secret",
      .focus = true,
      .env = env,
  };
  // The 11 bytes reported for the command are the length of "echo secret": 4 + 1 + 6.
  const std::string form = qv_mux_core::debug_string(options);
  EXPECT_EQ(form,
            "WindowOptions { title: Some(\"agents \\\"1\\\"\"), cwd: Some(\"/work/repo\"), "
            "profile: None, init_command: Some(<11 bytes elided>), focus: true, "
            "env: Some(<2 vars: TOKEN, PATH (values elided)>) }");
  // Searching for fragments, such as "/opt/private" out of "/opt/private/bin", also catches a
  // value that is only partly shown.
  for (const std::string secret : {"echo", "secret", "sk-secret-value", "/opt/private"})
    EXPECT_EQ(form.find(secret), std::string::npos) << secret;
}

TEST(WindowOptionsDebug, EmptyAndAbsentFields) {
  // An empty list is still a present one: it prints as 0 vars, with two spaces where the names
  // would stand, while an absent list prints None.
  const std::vector<EnvVar> no_vars;
  EXPECT_EQ(qv_mux_core::debug_string(WindowOptions{.profile = "Default", .env = no_vars}),
            "WindowOptions { title: None, cwd: None, profile: Some(\"Default\"), "
            "init_command: None, focus: false, env: Some(<0 vars:  (values elided)>) }");
}

TEST(CommandOptionsDebug, ElidesValuesTheSameWay) {
  const std::vector<EnvVar> env = {{"QV_SESSION", "s-1"}};
  EXPECT_EQ(qv_mux_core::debug_string(CommandOptions{.env = env}),
            "CommandOptions { cwd: None, env: Some(<1 vars: QV_SESSION (values elided)>) }");
}

}  // namespace
