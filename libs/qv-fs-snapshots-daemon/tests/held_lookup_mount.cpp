#include "held_lookup_mount.hpp"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// Room for the largest request the kernel sends with the max_write below.
constexpr std::size_t kHeldLookupRequestRoom = 64 * 1024;
// Where the server's own descriptors are moved, above every one the test
// process holds.
constexpr int kHeldLookupKeptFrom = 4096;

void answer(int device, std::uint64_t unique, int error, const void* body, std::size_t size) {
  const fuse_out_header header{.len = static_cast<std::uint32_t>(sizeof(fuse_out_header) + size),
                               .error = -error,
                               .unique = unique};
  std::vector<char> out(sizeof(header) + size);
  std::memcpy(out.data(), &header, sizeof(header));
  if (size != 0)
    std::memcpy(out.data() + sizeof(header), body, size);
  (void)!::write(device, out.data(), out.size());
}

// Serves an empty root directory until the connection ends. The first
// LOOKUP is reported on `arrived` and answered only once `release` reads
// its end; from then on every LOOKUP is answered at once.
[[noreturn]] void serve_holding_lookups(int device, int arrived, int release) {
  std::vector<char> request(kHeldLookupRequestRoom);
  bool released = false;
  for (;;) {
    const ssize_t got = ::read(device, request.data(), request.size());
    if (got < 0 && (errno == EINTR || errno == ENOENT))
      continue;  // ENOENT: a request interrupted before it was read
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
      ::_exit(0);
    fuse_in_header in{};
    std::memcpy(&in, request.data(), sizeof(in));
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init{};
        std::memcpy(&init, request.data() + sizeof(in),
                    std::min(sizeof(init), in.len - sizeof(in)));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 4096;
        out.time_gran = 1;
        answer(device, in.unique, 0, &out, sizeof(out));
        break;
      }
      case FUSE_LOOKUP:
        if (!released) {
          (void)!::write(arrived, "l", 1);
          char ignored = 0;
          while (::read(release, &ignored, 1) < 0 && errno == EINTR) {
          }
          released = true;
        }
        answer(device, in.unique, ENOENT, nullptr, 0);
        break;
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr.ino = FUSE_ROOT_ID;
        out.attr.mode = S_IFDIR | 0755;
        out.attr.nlink = 2;
        out.attr.blksize = 4096;
        answer(device, in.unique, 0, &out, sizeof(out));
        break;
      }
      case FUSE_INTERRUPT:  // of the held LOOKUP: it stays held
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        break;
      case FUSE_DESTROY:
        ::_exit(0);
      default:
        answer(device, in.unique, ENOSYS, nullptr, 0);
    }
  }
}

struct HeldLookupPipe {
  qv_base::UniqueFd read;
  qv_base::UniqueFd write;
};

std::optional<HeldLookupPipe> held_lookup_pipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return std::nullopt;
  return HeldLookupPipe{.read = qv_base::UniqueFd(ends[0]), .write = qv_base::UniqueFd(ends[1])};
}

}  // namespace

std::optional<HeldLookupMount> HeldLookupMount::start(const std::filesystem::path& mount_point) {
  auto arrived = held_lookup_pipe();
  auto release = held_lookup_pipe();
  qv_base::UniqueFd device(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!arrived || !release || !device)
    return std::nullopt;
  // allow_other: root, who looks names up for the daemon, is no exception
  // to a FUSE mount's "its user only" otherwise.
  const std::string options =
      "fd=" + std::to_string(device.get()) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
  if (::mount("qv-held-lookup", mount_point.c_str(), "fuse", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0)
    return std::nullopt;
  const pid_t server = ::fork();
  if (server == 0) {
    // The server keeps only its own descriptors: another mount's release
    // end, inherited here, would keep that mount's lookup held after the
    // test let it go.
    const int kept_device = ::fcntl(device.get(), F_DUPFD, kHeldLookupKeptFrom);
    const int kept_arrived = ::fcntl(arrived->write.get(), F_DUPFD, kHeldLookupKeptFrom);
    const int kept_release = ::fcntl(release->read.get(), F_DUPFD, kHeldLookupKeptFrom);
    if (kept_device < 0 || kept_arrived < 0 || kept_release < 0)
      ::_exit(1);
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(kHeldLookupKeptFrom - 1), 0);
    serve_holding_lookups(kept_device, kept_arrived, kept_release);
  }
  if (server < 0) {
    ::umount2(mount_point.c_str(), MNT_DETACH);
    return std::nullopt;
  }
  return HeldLookupMount(mount_point, server, std::move(arrived->read), std::move(release->write));
}

HeldLookupMount::HeldLookupMount(HeldLookupMount&& other) noexcept
    : mount_point_(std::move(other.mount_point_)),
      server_(std::exchange(other.server_, -1)),
      arrived_(std::move(other.arrived_)),
      release_(std::move(other.release_)) {}

HeldLookupMount::~HeldLookupMount() {
  if (server_ < 0)
    return;
  // The connection ends with the server's last descriptor of it, and with
  // it a lookup still held.
  ::kill(server_, SIGKILL);
  int status = 0;
  while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
  }
  ::umount2(mount_point_.c_str(), MNT_DETACH);
}

bool HeldLookupMount::lookup_arrived(std::chrono::milliseconds patience) const {
  pollfd watched{.fd = arrived_.get(), .events = POLLIN, .revents = 0};
  char mark = 0;
  return ::poll(&watched, 1, static_cast<int>(patience.count())) == 1 &&
         ::read(arrived_.get(), &mark, 1) == 1;
}

void HeldLookupMount::release() {
  release_.reset();
}

}  // namespace qv_fs_snapshots_daemon::peer_testing
