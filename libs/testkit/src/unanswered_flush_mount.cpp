/*
 * Mounts a FUSE filesystem holding one file, "file", whose close hangs because its FLUSH request
 * gets no answer. The parent opens /dev/fuse, mounts with that descriptor and forks a child, which
 * takes on the given user's ids and speaks the kernel's protocol directly. The parent keeps just
 * the child's pid and the mount point. Killing the child ends the connection, and with it the
 * waiting calls, after which the mount is detached.
 */
#include "qv_testkit/unanswered_flush_mount.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/fuse.h>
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
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {
namespace {

constexpr std::uint64_t kFileNode = 2;
// Room for the largest request the kernel sends with the max_write below.
constexpr std::size_t kRequestRoom = 64 * 1024;

// The root is a directory and every other node a regular file. Size and times stay zero, so the
// file appears empty.
fuse_attr attributes_of(std::uint64_t node, uid_t uid) {
  fuse_attr attr{};
  attr.ino = node;
  attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0666);
  attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
  attr.uid = uid;
  attr.gid = uid;
  attr.blksize = 4096;
  return attr;
}

// `error` is a positive errno, or 0 for success; the protocol wants it negated. `unique` repeats
// the request's number so that the kernel can match the two. Header and body go out in a single
// write because the device takes one whole reply per write, and `len` counts both: 16 for a reply
// without a body.
void reply(int device, std::uint64_t unique, int error, const void* body, std::size_t size) {
  fuse_out_header header{.len = static_cast<std::uint32_t>(sizeof(fuse_out_header) + size),
                         .error = -error,
                         .unique = unique};
  std::vector<char> out(sizeof(header) + size);
  std::memcpy(out.data(), &header, sizeof(header));
  if (size != 0)
    std::memcpy(out.data() + sizeof(header), body, size);
  (void)!::write(device, out.data(), out.size());
}

template <class Body>
void reply_with(int device, std::uint64_t unique, const Body& body) {
  reply(device, unique, 0, &body, sizeof(body));
}

// Serves the mount until the connection ends: the answers opening "file"
// takes, ENOSYS for the rest, and nothing at all for FLUSH (nor for the
// file's GETATTR when `also` says so).
[[noreturn]] void serve(int device, uid_t uid, UnansweredFlushMount::AlsoUnanswered also) {
  std::vector<char> request(kRequestRoom);
  for (;;) {
    // Each read yields one whole request, so the buffer has to hold the largest.
    const ssize_t got = ::read(device, request.data(), request.size());
    if (got < 0 && (errno == EINTR || errno == ENOENT))
      continue;  // ENOENT: a request interrupted before it was read
    // The cast keeps the comparison signed: without it a failed read's -1 would turn into a huge
    // unsigned number and pass as a full request. Any other read error, such as the one after an
    // unmount, ends the child here.
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
      ::_exit(0);
    fuse_in_header in{};
    std::memcpy(&in, request.data(), sizeof(in));
    const char* argument = request.data() + sizeof(in);
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init{};
        // The kernel's structure may be shorter or longer than the one in the headers, so only the
        // common part is copied and the rest stays zero.
        std::memcpy(&init, argument, std::min(sizeof(init), in.len - sizeof(in)));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        // Both sides have to speak the lower minor version: a kernel at 31 with headers at 38
        // gives 31.
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 4096;
        out.time_gran = 1;
        reply_with(device, in.unique, out);
        break;
      }
      case FUSE_LOOKUP:
        if (in.nodeid == FUSE_ROOT_ID && std::string_view(argument) == "file") {
          // The validity times stay zero, so the kernel does not cache the name or the attributes
          // and asks again when it needs them.
          fuse_entry_out out{};
          out.nodeid = kFileNode;
          out.generation = 1;
          out.attr = attributes_of(kFileNode, uid);
          reply_with(device, in.unique, out);
        } else {
          reply(device, in.unique, ENOENT, nullptr, 0);
        }
        break;
      case FUSE_GETATTR: {
        // Leaves the switch without a reply, so whoever asked for the file's attributes waits as a
        // closer does.
        if (in.nodeid == kFileNode && also == UnansweredFlushMount::AlsoUnanswered::file_attributes)
          break;
        fuse_attr_out out{};
        out.attr = attributes_of(in.nodeid, uid);
        reply_with(device, in.unique, out);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR:
        // One handle number serves every open, since the server keeps no state for them.
        reply_with(device, in.unique, fuse_open_out{.fh = 1, .open_flags = 0, .padding = 0});
        break;
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
        reply(device, in.unique, 0, nullptr, 0);
        break;
      case FUSE_FLUSH:      // the point of this mount
      case FUSE_INTERRUPT:  // of a FLUSH: it stays unanswered
      // The protocol has no reply to either kind of forget, so silence is the correct answer here.
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        break;
      case FUSE_DESTROY:
        ::_exit(0);
      default:
        reply(device, in.unique, ENOSYS, nullptr, 0);
    }
  }
}

}  // namespace

std::optional<UnansweredFlushMount> UnansweredFlushMount::start(
    const std::filesystem::path& mount_point, uid_t uid, AlsoUnanswered also) {
  qv_base::UniqueFd device(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!device)
    return std::nullopt;
  // The kernel looks up fd= in the calling process, so the device has to be open before the mount.
  // rootmode is octal for a directory. Without allow_other FUSE turns away processes of other
  // users, root included.
  const std::string options = "fd=" + std::to_string(device.get()) +
                              ",rootmode=40000,user_id=" + std::to_string(uid) +
                              ",group_id=" + std::to_string(uid) +
                              (also == AlsoUnanswered::file_attributes ? ",allow_other" : "");
  if (::mount("qv-unanswered-flush", mount_point.c_str(), "fuse", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0)
    return std::nullopt;
  const pid_t server = ::fork();
  if (server == 0) {
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(1);
    serve(device.get(), uid, also);
  }
  if (server < 0) {
    ::umount2(mount_point.c_str(), MNT_DETACH);
    return std::nullopt;
  }
  // Returning closes the parent's copy of the device, which leaves the child's copy to keep the
  // connection alive.
  return UnansweredFlushMount(mount_point, server);
}

// The moved-from object keeps -1, which tells its destructor to neither kill nor unmount.
UnansweredFlushMount::UnansweredFlushMount(UnansweredFlushMount&& other) noexcept
    : mount_point_(std::move(other.mount_point_)), server_(std::exchange(other.server_, -1)) {}

UnansweredFlushMount::~UnansweredFlushMount() {
  if (server_ < 0)
    return;
  // The connection ends with the server's last descriptor of it, and with
  // it every request still waiting for an answer.
  ::kill(server_, SIGKILL);
  int status = 0;
  // Reaps the child, whose descriptors are closed by the time it can be waited for, so the
  // connection is gone before the unmount.
  while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
  }
  ::umount2(mount_point_.c_str(), MNT_DETACH);
}

}  // namespace qv_testkit
