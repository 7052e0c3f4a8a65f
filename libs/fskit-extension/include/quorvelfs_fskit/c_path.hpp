#pragma once
// Paths reach the C interface as the raw bytes an item keeps, with a NUL
// appended and nothing converted or normalised on the way.

#include <string>
#include <string_view>
#include <utility>

namespace quorvelfs_fskit {

// Calls `body` with a NUL-terminated copy of `bytes` and returns its result.
template <class Body>
decltype(auto) with_null_terminated_c_str(std::string_view bytes, Body&& body) {
  const std::string copy(bytes);  // std::string keeps a NUL after its last byte
  return std::forward<Body>(body)(copy.c_str());
}

}  // namespace quorvelfs_fskit
