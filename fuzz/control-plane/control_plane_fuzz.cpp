// libFuzzer entry for the control-plane wire. The reply decoder reads bytes
// straight from the daemon's socket: it must refuse bad input cleanly, and
// what it accepts must re-encode to the same bytes and render a debug text.
//
//   cmake --preset fuzz -B build/fuzz && cmake --build build/fuzz --target qv_control_plane_fuzz
//   build/fuzz/fuzz/control-plane/qv_control_plane_fuzz -max_total_time=60 corpus/

#include <qv_core/control_plane_wire.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qv_core::control_plane_wire::ControlResponse;
  const qv_ssz::ByteView input(data, size);
  const auto response = ControlResponse::from_ssz_bytes(input);
  if (!response) {
    (void)qv_ssz::to_string(response.error());
    return 0;
  }
  (void)debug_string(*response);
  const qv_ssz::Bytes encoded = qv_ssz::encode(response->value);
  if (encoded != qv_ssz::Bytes(input.begin(), input.end()))
    std::abort();
  return 0;
}
