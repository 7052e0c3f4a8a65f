#include "qv_testkit/held_request_mount.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_testkit {
namespace {

constexpr std::uint64_t kFileNode = 2;
constexpr std::uint64_t kDirectoryNode = 3;
// Where the server's own descriptors are moved, above every one the test
// process holds.
constexpr int kServerKeptFrom = 4096;
// Room for the largest request the kernel sends with the max_write below.
constexpr std::size_t kRequestRoom = 64 * 1024;
// Room for a held request: a LOOKUP's header and the longest name, the
// largest of the kinds that can be held.
constexpr std::size_t kHeldRoom = 512;
constexpr std::size_t kMostHeld = 128;

// One request as the server read it.
struct FuseMessage {
  fuse_in_header in;
  std::string_view argument;
};

fuse_attr attributes_of(std::uint64_t node, uid_t owner) {
  const bool directory = node != kFileNode;
  fuse_attr attr{};
  attr.ino = node;
  attr.mode = directory ? (S_IFDIR | 0755) : (S_IFREG | 0666);
  attr.nlink = directory ? 2 : 1;
  attr.uid = owner;
  attr.gid = owner;
  attr.blksize = 4096;
  return attr;
}

void fuse_reply(int device, std::uint64_t unique, int error, const void* body, std::size_t size) {
  fuse_out_header header{.len = static_cast<std::uint32_t>(sizeof(fuse_out_header) + size),
                         .error = -error,
                         .unique = unique};
  std::array<iovec, 2> parts{{{.iov_base = &header, .iov_len = sizeof(header)},
                              {.iov_base = const_cast<void*>(body), .iov_len = size}}};
  (void)!::writev(device, parts.data(), size == 0 ? 1 : 2);
}

template <class Body>
void fuse_reply_with(int device, std::uint64_t unique, const Body& body) {
  fuse_reply(device, unique, 0, &body, sizeof(body));
}

using Answer = void (*)(int device, const FuseMessage& request, uid_t owner);

void answer_init(int device, const FuseMessage& request, uid_t) {
  fuse_init_in init{};
  std::memcpy(&init, request.argument.data(), std::min(sizeof(init), request.argument.size()));
  fuse_init_out out{};
  out.major = FUSE_KERNEL_VERSION;
  out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
  out.max_readahead = init.max_readahead;
  out.max_background = 16;
  out.congestion_threshold = 12;
  out.max_write = 4096;
  out.time_gran = 1;
  fuse_reply_with(device, request.in.unique, out);
}

void answer_lookup(int device, const FuseMessage& request, uid_t owner) {
  // The name ends at its NUL; `argument` may hold padding after it.
  const std::string_view name(request.argument.data(),
                              ::strnlen(request.argument.data(), request.argument.size()));
  const std::uint64_t node = name == "file" ? kFileNode : name == "dir" ? kDirectoryNode : 0;
  if (request.in.nodeid != FUSE_ROOT_ID || node == 0) {
    fuse_reply(device, request.in.unique, ENOENT, nullptr, 0);
    return;
  }
  fuse_entry_out out{};
  out.nodeid = node;
  out.generation = 1;
  out.attr = attributes_of(node, owner);
  fuse_reply_with(device, request.in.unique, out);
}

void answer_getattr(int device, const FuseMessage& request, uid_t owner) {
  fuse_attr_out out{};
  out.attr = attributes_of(request.in.nodeid, owner);
  fuse_reply_with(device, request.in.unique, out);
}

// A change of owner or mode is taken and forgotten: the attributes stay
// the ones the server always gives.
void answer_setattr(int device, const FuseMessage& request, uid_t owner) {
  answer_getattr(device, request, owner);
}

void answer_read_only(int device, const FuseMessage& request, uid_t) {
  fuse_reply(device, request.in.unique, EROFS, nullptr, 0);
}

// Direct: the file is empty, and only a read past the page cache reaches
// the server, to be held.
void answer_open(int device, const FuseMessage& request, uid_t) {
  fuse_reply_with(device, request.in.unique,
                  fuse_open_out{.fh = 1, .open_flags = FOPEN_DIRECT_IO, .padding = 0});
}

// Done, with nothing to say: also a read of the empty file.
void answer_done(int device, const FuseMessage& request, uid_t) {
  fuse_reply(device, request.in.unique, 0, nullptr, 0);
}

// The kernel waits for no answer to these; an interrupted request that is
// held stays held.
void answer_nothing(int, const FuseMessage&, uid_t) {}

[[noreturn]] void answer_destroy(int, const FuseMessage&, uid_t) {
  ::_exit(0);
}

struct Handling {
  std::uint32_t opcode;
  std::optional<FuseRequest> kind;  // none: never held
  Answer answer;
};

// clang-format off
constexpr auto kHandlings = std::to_array<Handling>({
    {FUSE_INIT,         std::nullopt,         answer_init},
    {FUSE_LOOKUP,       FuseRequest::lookup,  answer_lookup},
    {FUSE_GETATTR,      FuseRequest::getattr, answer_getattr},
    {FUSE_SETATTR,      FuseRequest::setattr, answer_setattr},
    {FUSE_MKDIR,        FuseRequest::mkdir,   answer_read_only},
    {FUSE_OPEN,         FuseRequest::open,    answer_open},
    {FUSE_OPENDIR,      std::nullopt,         answer_open},
    {FUSE_READ,         FuseRequest::read,    answer_done},
    {FUSE_FLUSH,        FuseRequest::flush,   answer_done},
    {FUSE_RELEASE,      std::nullopt,         answer_done},
    {FUSE_RELEASEDIR,   std::nullopt,         answer_done},
    {FUSE_FORGET,       std::nullopt,         answer_nothing},
    {FUSE_BATCH_FORGET, std::nullopt,         answer_nothing},
    {FUSE_INTERRUPT,    std::nullopt,         answer_nothing},
    {FUSE_DESTROY,      std::nullopt,         answer_destroy},
});
// clang-format on

const Handling* handling_of(std::uint32_t opcode) {
  const auto* found = std::ranges::find(kHandlings, opcode, &Handling::opcode);
  return found == kHandlings.end() ? nullptr : found;
}

// A request held, copied out of the read buffer.
struct HeldSlot {
  std::array<char, kHeldRoom> bytes{};
  std::size_t size = 0;
};

// All the server's memory, taken before the fork: a test process may have
// other threads, and the server must not need a lock one of them held.
struct ServerRoom {
  std::vector<char> request = std::vector<char>(kRequestRoom);
  std::vector<HeldSlot> held = std::vector<HeldSlot>(kMostHeld);
  std::size_t held_count = 0;
};

FuseMessage fuse_message(const char* bytes, std::size_t size) {
  FuseMessage request{};
  std::memcpy(&request.in, bytes, sizeof(request.in));
  request.argument = std::string_view(bytes + sizeof(request.in), size - sizeof(request.in));
  return request;
}

void answer_request(int device, const FuseMessage& request, uid_t owner) {
  const Handling* handling = handling_of(request.in.opcode);
  if (handling == nullptr)
    fuse_reply(device, request.in.unique, ENOSYS, nullptr, 0);
  else
    handling->answer(device, request, owner);
}

// The server's ends of the test's pipes.
struct ServerPipes {
  int arrived;
  int hold;
  int release;
};

// Serves the mount until the connection ends. From the start, or once
// `hold` reads its end, until `release` reads its end, each request of a
// held kind is kept unanswered and reported with a byte on `arrived`; from
// then on every request is answered as it comes.
[[noreturn]] void serve_holding(int device, HeldRequestSettings settings, ServerPipes pipes,
                                ServerRoom& room) {
  bool holding = settings.from == HoldFrom::start;
  bool released = false;
  for (;;) {
    const bool full = room.held_count == room.held.size();
    std::array<pollfd, 3> watched{
        {{.fd = released ? -1 : pipes.release, .events = POLLIN, .revents = 0},
         {.fd = holding || released ? -1 : pipes.hold, .events = POLLIN, .revents = 0},
         {.fd = full ? -1 : device, .events = POLLIN, .revents = 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      ::_exit(1);
    }
    if (watched[0].revents != 0) {
      released = true;
      for (std::size_t index = 0; index < room.held_count; ++index) {
        const HeldSlot& slot = room.held[index];
        answer_request(device, fuse_message(slot.bytes.data(), slot.size), settings.owner);
      }
      room.held_count = 0;
    }
    if (watched[1].revents != 0)
      holding = true;
    if (watched[2].revents == 0)
      continue;
    const ssize_t got = ::read(device, room.request.data(), room.request.size());
    if (got < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN))
      continue;  // ENOENT: a request interrupted before it was read
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
      ::_exit(0);
    const auto size = static_cast<std::size_t>(got);
    const FuseMessage request = fuse_message(room.request.data(), size);
    const Handling* handling = handling_of(request.in.opcode);
    if (holding && !released && handling != nullptr && handling->kind &&
        (*handling->kind == settings.held || handling->kind == settings.also_held)) {
      HeldSlot& slot = room.held[room.held_count++];
      slot.size = std::min(size, slot.bytes.size());
      std::memcpy(slot.bytes.data(), room.request.data(), slot.size);
      (void)!::write(pipes.arrived, "h", 1);
      continue;
    }
    answer_request(device, request, settings.owner);
  }
}

struct MountPipe {
  qv_base::UniqueFd read;
  qv_base::UniqueFd write;
};

std::optional<MountPipe> mount_pipe() {
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0)
    return std::nullopt;
  return MountPipe{.read = qv_base::UniqueFd(ends[0]), .write = qv_base::UniqueFd(ends[1])};
}

std::string mount_options(int device, HeldRequestSettings settings) {
  const std::string owner = std::to_string(settings.owner);
  std::string options =
      "fd=" + std::to_string(device) + ",rootmode=40000,user_id=" + owner + ",group_id=" + owner;
  // Without it FUSE keeps every other user out, root included.
  if (settings.access == MountAccess::everyone)
    options += ",allow_other";
  return options;
}

}  // namespace

std::optional<HeldRequestMount> HeldRequestMount::start(const std::filesystem::path& mount_point,
                                                        HeldRequestSettings settings) {
  auto arrived = mount_pipe();
  auto hold = mount_pipe();
  auto release = mount_pipe();
  qv_base::UniqueFd device(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!arrived || !hold || !release || !device)
    return std::nullopt;
  if (::mount("qv-held-request", mount_point.c_str(), "fuse", MS_NOSUID | MS_NODEV,
              mount_options(device.get(), settings).c_str()) != 0)
    return std::nullopt;
  ServerRoom room;
  const pid_t server = ::fork();
  if (server == 0) {
    // The server keeps only its own descriptors: another mount's release
    // end, inherited here, would keep that mount's requests held after the
    // test let them go.
    const int kept_device = ::fcntl(device.get(), F_DUPFD, kServerKeptFrom);
    const int kept_arrived = ::fcntl(arrived->write.get(), F_DUPFD, kServerKeptFrom);
    const int kept_hold = ::fcntl(hold->read.get(), F_DUPFD, kServerKeptFrom);
    const int kept_release = ::fcntl(release->read.get(), F_DUPFD, kServerKeptFrom);
    if (kept_device < 0 || kept_arrived < 0 || kept_hold < 0 || kept_release < 0)
      ::_exit(1);
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(kServerKeptFrom - 1), 0);
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(settings.owner, settings.owner, settings.owner) != 0 ||
        ::setresuid(settings.owner, settings.owner, settings.owner) != 0)
      ::_exit(1);
    serve_holding(kept_device, settings,
                  {.arrived = kept_arrived, .hold = kept_hold, .release = kept_release}, room);
  }
  if (server < 0) {
    ::umount2(mount_point.c_str(), MNT_DETACH);
    return std::nullopt;
  }
  return HeldRequestMount(mount_point, server, std::move(arrived->read), std::move(hold->write),
                          std::move(release->write));
}

HeldRequestMount::HeldRequestMount(HeldRequestMount&& other) noexcept
    : mount_point_(std::move(other.mount_point_)),
      server_(std::exchange(other.server_, -1)),
      arrived_(std::move(other.arrived_)),
      hold_(std::move(other.hold_)),
      release_(std::move(other.release_)) {}

HeldRequestMount::~HeldRequestMount() {
  if (server_ < 0)
    return;
  // The connection ends with the server's last descriptor of it, and with
  // it every request still waiting for an answer.
  ::kill(server_, SIGKILL);
  int status = 0;
  while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
  }
  ::umount2(mount_point_.c_str(), MNT_DETACH);
}

bool HeldRequestMount::request_arrived(std::chrono::milliseconds patience) const {
  pollfd watched{.fd = arrived_.get(), .events = POLLIN, .revents = 0};
  char mark = 0;
  return ::poll(&watched, 1, static_cast<int>(patience.count())) == 1 &&
         ::read(arrived_.get(), &mark, 1) == 1;
}

void HeldRequestMount::hold() {
  hold_.reset();
}

void HeldRequestMount::release() {
  release_.reset();
}

}  // namespace qv_testkit
