// The filter a pipeline starts from: the filter variable when it parses,
// the default directive otherwise.

#include "qv_logging/log_filter.hpp"

#include <gtest/gtest.h>

namespace qv_logging {
namespace {

using qv_trace::Level;

constexpr std::string_view kDaemon = "qv-fs-snapshots-daemon";
constexpr std::string_view kDaemonTarget = "qv_fs_snapshots_daemon::server";

TEST(LogFilter, DefaultDirectiveNamesTheLevelAndTheComponentTarget) {
  EXPECT_EQ(default_env_filter_directive(Level::info, kDaemon), "info,qv_fs_snapshots_daemon=info");
  EXPECT_EQ(default_env_filter_directive(Level::trace, kDaemon),
            "trace,qv_fs_snapshots_daemon=trace");
}

TEST(LogFilter, FallsBackSilentlyWhenTheVariableIsUnusable) {
  struct Case {
    std::string label;
    std::optional<std::string> variable;
    bool debug_enabled;  // for the daemon at the info default
  };
  const Case cases[] = {
      {"unset", std::nullopt, false},
      {"unparsable", "qv_fs_snapshots_daemon=chatty", false},
      {"not UTF-8", "debug\xff", false},
      {"valid", "warn,qv_fs_snapshots_daemon=debug", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const qv_trace::Filter filter = choose_filter(c.variable, Level::info, kDaemon);
    EXPECT_EQ(filter.enabled(Level::debug, kDaemonTarget), c.debug_enabled);
    EXPECT_TRUE(filter.enabled(Level::warn, kDaemonTarget));
  }
}

}  // namespace
}  // namespace qv_logging
