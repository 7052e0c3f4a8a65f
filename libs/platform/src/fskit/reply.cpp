/*
 * Ends the process when a reply handler breaks its contract, after naming the operation and the
 * problem on stderr.
 */
#include "qv_platform/fskit/reply.hpp"

#include <cstdio>
#include <cstdlib>

namespace qv_platform::fskit::detail {

void reply_contract_broken(std::string_view operation, std::string_view problem) {
  // The precision bounds each view, which need not end in a null.
  std::fprintf(stderr, "reply handler of %.*s %.*s\n", static_cast<int>(operation.size()),
               operation.data(), static_cast<int>(problem.size()), problem.data());
  std::abort();
}

}  // namespace qv_platform::fskit::detail
