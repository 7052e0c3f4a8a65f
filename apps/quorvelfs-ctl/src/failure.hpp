#pragma once
// A failure of one message, as the command line and the control channel
// return it.

#include <expected>
#include <string>
#include <utility>

#include "qv_base/error_chain.hpp"

namespace quorvelfs_ctl {

[[nodiscard]] inline std::unexpected<qv_base::ErrorChain> failure(std::string message) {
  return std::unexpected(qv_base::ErrorChain(std::move(message)));
}

}  // namespace quorvelfs_ctl
