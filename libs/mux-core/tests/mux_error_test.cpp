/*
 * Pins how multiplexer errors are rendered, named, compared and inspected. Each error is built by
 * its factory function and then read back, so a change to a prefix or to the payload a kind
 * carries shows up here.
 */
#include "qv_mux_core/mux_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using qv_mux_core::MuxError;

TEST(MuxError, DisplayTextsOfEveryKind) {
  struct Case {
    MuxError error;
    std::string_view name;
    std::string display;
  };
  // The I/O row is built from a real system error code, so its expected text includes the
  // platform's wording for ENOENT and the number 2.
  const Case cases[] = {
      {MuxError::not_available("kitty"), "NotAvailable", "multiplexer not available: kitty"},
      {MuxError::not_found(), "NotFound", "not found"},
      {MuxError::command_failed("can't find pane: %9"), "CommandFailed",
       "command failed: can't find pane: %9"},
      {MuxError::io(qv_base::IoError::from_os(std::error_code(ENOENT, std::system_category()))),
       "Io", "io error: No such file or directory (os error 2)"},
      {MuxError::configuration_error("bad key"), "ConfigurationError",
       "configuration error: bad key"},
      {MuxError::other("late"), "Other", "other: late"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(qv_mux_core::kind_name(c.error.kind()), c.name);
  }
}

TEST(MuxError, CarriesItsTextOrIoErrorForCallersToInspect) {
  EXPECT_EQ(MuxError::command_failed("stderr text").text(), "stderr text");
  // A kind without a payload gives an empty text, not a failure.
  EXPECT_EQ(MuxError::not_found().text(), "");
  const auto io = MuxError::io(qv_base::IoError(qv_base::IoErrorKind::Other, "gone"));
  // Must stop the test on null, because the next line dereferences the pointer.
  ASSERT_NE(io.io_error(), nullptr);
  EXPECT_EQ(io.io_error()->kind(), qv_base::IoErrorKind::Other);
  EXPECT_EQ(MuxError::other("x").io_error(), nullptr);
  // The payloads are equal, so only the kind can make these differ.
  EXPECT_NE(MuxError::other("x"), MuxError::command_failed("x"));
}

}  // namespace
