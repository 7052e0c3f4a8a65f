// libFuzzer target for task-manager message bodies: whatever decodes must
// encode and decode back to an equal message; anything else must fail
// cleanly.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <qv_task_manager_wire/task_manager_wire.hpp>

using qv_core::task_manager_wire::TaskManagerMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = TaskManagerMessage::from_ssz_bytes(qv_ssz::ByteView(data, size));
  if (!message) {
    return 0;
  }
  qv_ssz::Bytes body;
  message->encode_ssz(body);
  const auto again = TaskManagerMessage::from_ssz_bytes(body);
  if (!again || !(*again == *message)) {
    std::fputs("task-manager message does not survive its own encoding\n", stderr);
    std::abort();
  }
  return 0;
}
