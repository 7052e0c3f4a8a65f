// Directive lists: which events they admit, and which texts do not parse.

#include "qv_trace/filter.hpp"

#include <gtest/gtest.h>

#include "qv_trace/capture.hpp"
#include "qv_trace/trace.hpp"

namespace qv_trace {
namespace {

struct Admission {
  std::string_view directives;
  Level level;
  std::string_view target;
  bool enabled;
};

TEST(Filter, AdmitsByTheLongestCoveringTarget) {
  const Admission cases[] = {
      {"info", Level::info, "qv_core", true},
      {"info", Level::debug, "qv_core", false},
      {"WARN", Level::warn, "qv_core", true},
      // A target covers its module path and everything below it, nothing more.
      {"error,qv_core=debug", Level::debug, "qv_core::autostart", true},
      {"error,qv_core=debug", Level::debug, "qv_core_extra", false},
      {"error,qv_core=debug", Level::warn, "qv_mux", false},
      // The more specific target wins in either order; a cap holds at debug.
      {"debug,hyper=info", Level::debug, "hyper::client", false},
      {"hyper=info,debug", Level::debug, "qv_fs_snapshots_daemon", true},
      {"qv_core=trace,qv_core::autostart=warn", Level::info, "qv_core::autostart::plist", false},
      // A later directive for the same target replaces the earlier one.
      {"qv_core=error,qv_core=trace", Level::trace, "qv_core", true},
      // A bare target admits every level; off admits none.
      {"qv_core", Level::trace, "qv_core", true},
      {"trace,qv_core=off", Level::error, "qv_core", false},
      {"off", Level::error, "qv_core", false},
      // Nothing covers the target: not recorded.
      {"qv_core=info", Level::error, "qv_mux", false},
      {"", Level::error, "qv_mux", false},
      {",,info,", Level::info, "qv_mux", true},
  };
  for (const Admission& admission : cases) {
    SCOPED_TRACE(std::string(admission.directives) + " / " + std::string(admission.target));
    const auto filter = Filter::parse(admission.directives);
    ASSERT_TRUE(filter) << filter.error().to_string();
    EXPECT_EQ(filter->enabled(admission.level, admission.target), admission.enabled);
  }
}

TEST(Filter, RefusesDirectivesThatDoNotParse) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"info,qv_core=loud", R"(invalid filter directive "qv_core=loud": unknown level "loud")"},
      {"=info", R"(invalid filter directive "=info": invalid target)"},
      {"qv_core=", R"(invalid filter directive "qv_core=": unknown level "")"},
      {"qv core=info", R"(invalid filter directive "qv core=info": invalid target)"},
      {"qv_core[span]=info", R"(invalid filter directive "qv_core[span]=info": invalid target)"},
      {"not a level", R"(invalid filter directive "not a level": not a level or target)"},
  };
  for (const auto& [directives, message] : cases) {
    const auto filter = Filter::parse(directives);
    ASSERT_FALSE(filter) << directives;
    EXPECT_EQ(filter.error().to_string(), message);
  }
}

TEST(GlobalDefault, OnlyTheFirstInstallationSucceeds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process: the global default stays for the rest of its life.
  EXPECT_EXIT(
      {
        static CaptureSubscriber first;
        static CaptureSubscriber second;
        const bool installed = set_global_default(first).has_value();
        const bool reinstalled = set_global_default(second).has_value();
        QV_INFO("qv_test", "recorded");
        std::_Exit(installed && !reinstalled && current_subscriber() == &first &&
                           first.events().size() == 1
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv_trace
