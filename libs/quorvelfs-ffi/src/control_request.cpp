// The control server behind the C boundary.

#include <algorithm>

#include "c_call.hpp"
#include "control_server.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points

extern "C" int32_t qf_control_request(uint64_t handle, const uint8_t* request,
                                      uint64_t request_length, uint8_t* response,
                                      uint64_t response_capacity, uint64_t* out_response_length) {
  return c_boundary([&]() -> std::int32_t {
    if (request == nullptr || response == nullptr || out_response_length == nullptr)
      return kQfInvalid;
    const qv_ssz::Bytes encoded =
        qv_ssz::encode(answer_control_request(handle, std::span(request, request_length)));
    // A response cut short would decode as another one, or not at all.
    if (encoded.size() > response_capacity)
      return kQfInvalid;
    std::ranges::copy(encoded, response);
    *out_response_length = encoded.size();
    return kQfSuccess;
  });
}
