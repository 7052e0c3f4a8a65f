/*
 * Pins the exact multi-line text that error_report() makes of an ErrorChain, by running a table of
 * chains against their expected reports.
 */
#include "qv_base/error_report.hpp"

#include <gtest/gtest.h>

namespace qv_base {
namespace {

struct ReportCase {
  const char* name;
  ErrorChain error;
  const char* report;
};

TEST(ErrorReport, ShowsTheMessageThenItsCauses) {
  // One cause is indented without a number. From two on they are numbered from 0, nearest cause
  // first: context() over a two-link chain gives 0 and 1.
  const ReportCase cases[] = {
      {"NoCause", ErrorChain("socket busy"), "Error: socket busy\n"},
      {"OneCauseUnnumbered", ErrorChain::caused_by("invalid coding hotkey 'Cmd+'", "missing key"),
       "Error: invalid coding hotkey 'Cmd+'\n\nCaused by:\n    missing key\n"},
      {"SeveralCausesNumbered",
       ErrorChain::caused_by("binding /tmp/s", "Address in use").context("socket server shutdown"),
       "Error: socket server shutdown\n\nCaused by:\n    0: binding /tmp/s\n"
       "    1: Address in use\n"},
  };
  for (const ReportCase& test : cases)
    EXPECT_EQ(error_report(test.error), test.report) << test.name;
}

}  // namespace
}  // namespace qv_base
