/*
 * Checks how error chains are built and rendered, with the outermost message first. Chains start
 * from an OS error, a message with its cause or one message alone, grow by context(), or come from
 * another error value through as_error_chain(). The tests read them back in three ways: text() for
 * the top message, chain() for the list and with_causes() for the line joined by colons.
 */
#include "qv_base/error_chain.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qv_base/io_error.hpp"

namespace {

using qv_base::ErrorChain;

TEST(ErrorChain, ContextKeepsEveryCauseBelowTheNewMessage) {
  // Makes two links, the given message and the system's own text with its number, which is why
  // inner still counts 2 at the end.
  const auto inner = ErrorChain::from_os("reading PID file /x/server.pid",
                                         std::make_error_code(std::errc::permission_denied));
  const auto outer = inner.context("checking the daemon");

  EXPECT_EQ(outer.text(), "checking the daemon");
  EXPECT_EQ(outer.with_causes(),
            "checking the daemon: reading PID file /x/server.pid: Permission denied (os error 13)");
  EXPECT_EQ(inner.chain().size(), 2U) << "the wrapped chain is left as it was";
}

TEST(ErrorChain, AnyErrorBecomesAChainByItsOwnText) {
  // Has nothing but a text() member, so the conversion must work from that alone, without a common
  // base class.
  struct HostLikeError {
    std::string text() const { return "connect \"/run/q.sock\": Connection refused"; }
  };
  // A value that is already a chain must keep both links and not collapse into one message.
  const ErrorChain wrapped = qv_base::as_error_chain(ErrorChain::caused_by("a", "b"));
  EXPECT_EQ(wrapped.chain(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(qv_base::as_error_chain(std::string("bad key")).with_causes(), "bad key");
  EXPECT_EQ(qv_base::as_error_chain(
                qv_base::IoError::from_os(std::make_error_code(std::errc::broken_pipe)))
                .text(),
            "Broken pipe (os error 32)");
  EXPECT_EQ(qv_base::as_error_chain(HostLikeError{}).text(),
            "connect \"/run/q.sock\": Connection refused");
}

TEST(ErrorChain, OneMessageRendersAsThatMessageAlone) {
  std::ostringstream shown;
  shown << ErrorChain("unknown field `colour`");
  EXPECT_EQ(shown.str(), "unknown field `colour`");
  EXPECT_EQ(ErrorChain("x").with_causes(), "x");
}

}  // namespace
