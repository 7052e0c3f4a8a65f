/*
 * Runs user_state_directory() over a table of XDG_STATE_HOME and HOME values, setting both through
 * scope guards that put the previous environment back after each row.
 */
#include "qv_platform/user_directories.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace qv_platform {
namespace {

// Sets (or, for none, unsets) one environment variable for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change below, since setenv may invalidate the pointer getenv
    // returned.
    if (const char* previous = ::getenv(name))
      previous_ = previous;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // A variable that was unset before is unset again, not left as an empty string.
  ~ScopedVariable() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Kept as a pointer, so the name must outlive the guard; the literals used here do.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(UserStateDirectory, PrefersAnAbsoluteXdgStateHomeThenHome) {
  struct Case {
    std::optional<std::string> state_home;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> expected;
  };
  // A relative path counts as unset: "relative" with HOME at /home/u falls back to
  // /home/u/.local/state.
  const Case cases[] = {
      {"/state", "/home/u", "/state"},
      {"relative", "/home/u", "/home/u/.local/state"},
      {std::nullopt, "/home/u", "/home/u/.local/state"},
      {std::nullopt, "relative", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedVariable state("XDG_STATE_HOME", c.state_home);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(user_state_directory(), c.expected)
        << c.state_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qv_platform
