// libFuzzer entry for the snapshots daemon's request frames. The daemon runs
// as root and reads whatever a local client writes to its socket: a frame must
// be refused cleanly or decode to a request that survives its own encoding
// and renders a debug text.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target qv_snapshots_daemon_request_fuzz
//   build/fuzz/fuzz/snapshots-daemon/qv_snapshots_daemon_request_fuzz -max_total_time=60

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qv_fs_snapshots_daemon/daemon_frame.hpp"
#include "qv_ssz/debug.hpp"

namespace {

using qv_fs_snapshots_daemon::types::Request;

// One in-memory file for the whole run: each input replaces its contents and
// is read back from the start, as the daemon reads its socket.
int stream_fd() {
  static const int fd = ::memfd_create("request-frame", MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

void load(int fd, const std::uint8_t* data, std::size_t size) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
    std::abort();
  for (std::size_t written = 0; written < size;) {
    const ssize_t count = ::write(fd, data + written, size - written);
    if (count <= 0)
      std::abort();
    written += static_cast<std::size_t>(count);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = stream_fd();
  load(fd, data, size);
  const auto request = qv_fs_snapshots_daemon::types::read_request_frame(fd);
  if (!request) {
    (void)qv_fs_snapshots_daemon::types::to_string(request.error());
    return 0;
  }
  (void)qv_ssz::debug_string(*request);
  const qv_ssz::Bytes encoded = qv_fs_snapshots_daemon::types::as_ssz_bytes(*request);
  const auto again = qv_fs_snapshots_daemon::types::from_ssz_bytes<Request>(encoded);
  if (!again || !(*again == *request)) {
    std::fputs("a request does not survive its own encoding\n", stderr);
    std::abort();
  }
  return 0;
}
