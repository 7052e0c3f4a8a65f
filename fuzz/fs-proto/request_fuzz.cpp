// libFuzzer entry for the file-system control requests. Any program inside a
// mounted volume can write these bytes: the decoder must refuse bad input cleanly,
// and what it accepts must encode to bytes that decode to the same request,
// re-encode identically and render a debug text.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target quorvelfs_proto_request_fuzz
//   build/fuzz/fuzz/fs-proto/quorvelfs_proto_request_fuzz -max_total_time=60 corpus/

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <qv_ssz/debug.hpp>

#include "quorvelfs_proto/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvelfs_proto::messages::Request;
  const auto request = qv_ssz::decode<Request>(qv_ssz::ByteView(data, size));
  if (!request) {
    (void)qv_ssz::to_string(request.error());
    return 0;
  }
  (void)qv_ssz::debug_string(*request, qv_ssz::DebugBytes::text);
  // An absent option ignores the bytes after its selector, so the input itself
  // need not come back; its re-encoding must.
  const qv_ssz::Bytes encoded = qv_ssz::encode(*request);
  const auto again = qv_ssz::decode<Request>(encoded);
  if (!again || !(*again == *request) || qv_ssz::encode(*again) != encoded)
    std::abort();
  return 0;
}
