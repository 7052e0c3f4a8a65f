/*
 * Checks that QV_TRY and QV_TRY_CONTEXT unwrap a successful std::expected and otherwise return its
 * error from the calling function. A small stack of functions imitates a start-up: the lowest two
 * fail on demand with different error types, loaded_port() turns either into an ErrorChain with a
 * context, and started_server() puts one more on top. The tests read the result from that top
 * context down to the first failure.
 */
#include "qv_base/try.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <expected>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_base/io_error.hpp"

namespace {

using qv_base::ErrorChain;
using qv_base::IoError;

std::expected<int, std::string> parsed_port(bool ok) {
  if (!ok)
    return std::unexpected("invalid digit found in string");
  return 8080;
}

std::expected<void, IoError> opened_config(bool ok) {
  if (!ok)
    return std::unexpected(IoError::from_os(std::error_code(ENOENT, std::system_category()))
                               .at("openat", "/etc/q/config.toml"));
  return {};
}

std::expected<int, ErrorChain> loaded_port(bool open_ok, bool parse_ok) {
  // There is no value to take here, only the early return: if opening fails, the port is never
  // parsed.
  QV_TRY_CONTEXT(opened_config(open_ok), "opening the configuration");
  return QV_TRY_CONTEXT(parsed_port(parse_ok), "reading the port");
}

std::expected<int, ErrorChain> started_server(bool open_ok, bool parse_ok, int& contexts_built) {
  // The comma expression counts how often the context is evaluated, which shows whether the macro
  // builds it only on failure.
  const int port = QV_TRY_CONTEXT(loaded_port(open_ok, parse_ok),
                                  (++contexts_built, std::string("starting the server")));
  return port + 1;
}

TEST(TryContext, AFailureReadsFromTheOperationDownToTheCallAndItsPath) {
  int contexts_built = 0;
  const auto failed = started_server(false, true, contexts_built);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(),
            (std::vector<std::string>{
                "starting the server", "opening the configuration",
                R"(openat "/etc/q/config.toml": No such file or directory (os error 2))"}));

  // The counter is not reset after the first failure, so the total of 2 below means one context
  // built for each of the two.
  const auto bad_port = started_server(true, false, contexts_built);
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(bad_port.error().with_causes(),
            "starting the server: reading the port: invalid digit found in string");
  EXPECT_EQ(contexts_built, 2);
}

TEST(TryContext, ASuccessPassesTheValueAndBuildsNoContext) {
  int contexts_built = 0;
  // The parsed 8080 comes up through both levels and gains 1 in started_server().
  EXPECT_EQ(started_server(true, true, contexts_built), 8081);
  EXPECT_EQ(contexts_built, 0);
}

std::expected<int, ErrorChain> passed_through(bool ok) {
  return QV_TRY(loaded_port(ok, true));
}

TEST(TryContext, ThePlainFormPassesAChainUpUnchanged) {
  // Opening fails inside loaded_port(), so the error already has its context; it must equal that
  // of a direct call, with no link added.
  const auto failed = passed_through(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), loaded_port(false, true).error());
}

}  // namespace
