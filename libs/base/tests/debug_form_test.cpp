/*
 * Compares the debug text of one OS error and one custom error, in both layouts, with exact
 * strings. The expected message for ENOENT is the wording of the platform's C library.
 */
#include "qv_base/debug_form.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace qv_base {
namespace {

const IoError kNotFound = IoError::from_os(std::error_code(ENOENT, std::generic_category()));
// The inner quotes show that the message is escaped.
const IoError kOwn(IoErrorKind::Other, "reader \"gone\"");

TEST(DebugForm, IoErrorsShowTheirCodeAndMessage) {
  EXPECT_EQ(io_error_debug(kNotFound), R"(Os { code: 2, message: "No such file or directory" })");
  EXPECT_EQ(io_error_debug_alternate(kNotFound),
            "Os {\n    code: 2,\n    message: \"No such file or directory\",\n}");
  EXPECT_EQ(io_error_debug(kOwn), R"(Custom { message: "reader \"gone\"" })");
  EXPECT_EQ(io_error_debug_alternate(kOwn), "Custom {\n    message: \"reader \\\"gone\\\"\",\n}");
}

TEST(DebugForm, TupleWrapperIndentsEveryLineOfANestedPayload) {
  EXPECT_EQ(debug_tuple("Io", io_error_debug(kNotFound)),
            R"(Io(Os { code: 2, message: "No such file or directory" }))");
  // The nested form already has its own indentation, so its fields end up eight spaces deep.
  EXPECT_EQ(debug_tuple_alternate("Io", io_error_debug_alternate(kNotFound)),
            "Io(\n    Os {\n        code: 2,\n        message: \"No such file or directory\",\n"
            "    },\n)");
  // The raw string holds a backslash and an n, not a newline, so nothing is indented inside it.
  EXPECT_EQ(debug_tuple_alternate("Recording", R"("a\nb")"), "Recording(\n    \"a\\nb\",\n)");
}

}  // namespace
}  // namespace qv_base
