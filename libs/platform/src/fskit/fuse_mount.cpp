/*
 * Mounts a volume through libfuse's low-level session, serves it on a thread of its own and takes
 * it down again. Mounting creates the session, starts the loop thread and waits until the kernel
 * has initialised the session or the loop has ended. While it is served, the volume reports
 * changes through a kernel-caches object that withdraws them at once or notes them as owed.
 * Unmounting first cuts that object off, then ends the connection, joins the loop and finishes the
 * lanes, and destroys the libfuse session last, since all of these use it.
 */
#include "qv_platform/fskit/fuse_mount.hpp"

#define FUSE_USE_VERSION 312
#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fuse_conversions.hpp"
#include "fuse_session.hpp"
#include "qv_platform/fskit/known_items.hpp"
#include "qv_platform/fskit/proc_caller.hpp"
#include "qv_trace/trace.hpp"

namespace qv_platform::fskit {
namespace {

// What the volume tells the kernel's caches, for as long as the session
// serves it; afterwards nothing.
class SessionKernelCaches final : public KernelCaches {
 public:
  explicit SessionKernelCaches(FuseMount::Session& session) : session_(&session) {}

  // The change stamps move on before anything is withdrawn, so a rewind from here on lists the
  // directory again. Names kept as missing are withdrawn along with the known ones, or a name that
  // now exists could still be answered as absent.
  void forget_everything() override {
    const std::lock_guard lock(mutex_);
    if (session_ == nullptr)
      return;
    session_->listings.everything_changed();
    std::vector<KnownItems::KernelName> names = session_->known.names();
    std::ranges::move(session_->known.take_absent(), std::back_inserter(names));
    session_->withdraw(session_->known.inodes(), names);
  }

  // Withdraws at once, as `forget_everything` does, but for one directory; it does not first ask
  // whether the kernel holds that directory.
  void forget_names_in(std::uint64_t directory_id) override {
    const std::lock_guard lock(mutex_);
    if (session_ == nullptr)
      return;
    const fuse_ino_t directory = fuse_conversions::inode_of(directory_id);
    session_->listings.changed(directory);
    std::vector<KnownItems::KernelName> names = session_->known.names_in(directory);
    std::ranges::move(session_->known.take_absent_in(directory), std::back_inserter(names));
    session_->withdraw({directory}, names);
  }

  // Only notes what is owed in `owed_by_request` and withdraws nothing itself. If "a.txt" is made
  // where the kernel keeps "A.TXT" as missing, the directory's inode, "a.txt" and "A.TXT" are all
  // owed.
  void name_changed_elsewhere(std::uint64_t directory_id, std::string_view name) override {
    const std::lock_guard lock(mutex_);
    const fuse_ino_t directory = fuse_conversions::inode_of(directory_id);
    // The kernel keeps no names of a directory it does not hold.
    if (session_ == nullptr || session_->known.find(directory) == nullptr)
      return;
    session_->listings.changed(directory);
    owe_inode(directory);
    // Whether the kernel keeps the name is not known for sure: a rename
    // through the kernel gives an item a name without a lookup.
    owe_name({directory, std::string(name)});
    // A name made there also answers to the other spellings the kernel
    // keeps as missing in that directory (names compare without regard to
    // case), as when it is made through the kernel in it.
    for (KnownItems::KernelName& spelling : session_->known.take_absent_spellings(directory, name))
      owe_name(std::move(spelling));
  }

  // An inode the session does not know owes nothing.
  void item_changed_elsewhere(std::uint64_t item_id) override {
    const std::lock_guard lock(mutex_);
    const fuse_ino_t inode = fuse_conversions::inode_of(item_id);
    if (session_ != nullptr && session_->known.find(inode) != nullptr)
      owe_inode(inode);
  }

  // Only moves the directory's stamp on, so a handle rewound to offset 0 lists it again; nothing
  // is withdrawn from the kernel or owed to it.
  void listing_changed_elsewhere(std::uint64_t directory_id) override {
    const std::lock_guard lock(mutex_);
    if (session_ != nullptr)
      session_->listings.changed(fuse_conversions::inode_of(directory_id));
  }

  // Waits for a withdrawal under way; none follows.
  void detach() {
    const std::lock_guard lock(mutex_);
    session_ = nullptr;
  }

 private:
  // Each name is owed once, however often it changed; the search is linear over what is owed so
  // far.
  static void owe_name(KnownItems::KernelName name) {
    if (std::ranges::find(owed_by_request.names, name) == owed_by_request.names.end())
      owed_by_request.names.push_back(std::move(name));
  }

  static void owe_inode(fuse_ino_t inode) {
    if (std::ranges::find(owed_by_request.inodes, inode) == owed_by_request.inodes.end())
      owed_by_request.inodes.push_back(inode);
  }

  std::mutex mutex_;  // held while the session is used, so detach waits
  // Null once detached. The volume is handed this object by shared pointer, so every call checks
  // for null under the mutex before using the session.
  FuseMount::Session* session_;
};

// Fills `bytes` from the kernel's random source; false, with errno, when it
// gives none.
bool fill_with_random_bytes(std::span<std::byte> bytes) {
  // getrandom may give fewer bytes than asked or be interrupted by a signal. Of 16 bytes wanted, a
  // call that gives 10 leaves the next one asking for 6, and EINTR simply asks again.
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno != EINTR)
      return false;
    if (got > 0)
      filled += static_cast<std::size_t>(got);
  }
  return true;
}

// Only a line that begins with the word counts, so "#user_allow_other" does not; a file that
// cannot be opened gives no lines and so false.
bool user_allow_other_is_set() {
  std::ifstream config("/etc/fuse.conf");
  for (std::string line; std::getline(config, line);) {
    if (line.starts_with("user_allow_other"))
      return true;
  }
  return false;
}

}  // namespace

// Reads like: mount at "/mnt/a": the volume serves no volume operations.
std::string FuseMountError::text() const {
  return step + " at \"" + mount_point.string() + "\": " + detail;
}

std::expected<std::unique_ptr<FuseMount>, FuseMountError> FuseMount::mount(
    std::shared_ptr<Volume> volume, std::shared_ptr<Item> root,
    const std::filesystem::path& mount_point, FuseMountOptions options) {
  const auto failure = [&](std::string step, std::string detail) {
    return std::unexpected(FuseMountError{std::move(step), mount_point, std::move(detail)});
  };
  // Both pointers are taken before the volume is moved into the session, and stay valid because
  // the session keeps the volume. Volume operations are required; the kernel-caches interface is
  // optional.
  auto* operations = dynamic_cast<VolumeOperations*>(volume.get());
  auto* cache_user = dynamic_cast<VolumeKernelCaches*>(volume.get());
  if (operations == nullptr)
    return failure("mount", "the volume serves no volume operations");
  if (dynamic_cast<VolumeKernelOffloadedIOOperations*>(volume.get()) != nullptr &&
      !options.kernel_device)
    return failure("mount",
                   "the volume's file bytes move through the kernel, and no device was given "
                   "to move them with");

  // With default_permissions the kernel checks access itself, by owner and mode.
  std::string mount_options =
      "fsname=" + options.fs_name + ",subtype=quorvelfs,default_permissions";
  if (::geteuid() == 0 || user_allow_other_is_set()) {
    mount_options += ",allow_other";
  } else {
    QV_WARN(kFuseLog,
            "mounting for this user alone: FUSE allows other users only to root or with "
            "user_allow_other in /etc/fuse.conf",
            {"mount_point", mount_point.string()});
  }
  SipHashKey listing_key;
  if (!fill_with_random_bytes(std::as_writable_bytes(std::span(&listing_key, 1))))
    return failure("getrandom", std::strerror(errno));
  auto session = std::make_unique<Session>(std::move(volume), *operations, std::move(root),
                                           mount_point, std::move(options), listing_key);
  if (!session->ended)
    return failure("eventfd", std::strerror(errno));

  // libfuse takes the first argument as the program name. The argument list points into these
  // strings, so they must outlive fuse_session_new.
  std::string program = "quorvelfs";
  std::string option_flag = "-o";
  std::vector<char*> argv = {program.data(), option_flag.data(), mount_options.data()};
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  session->session = fuse_session_new(&args, &fuse_request_operations(),
                                      sizeof fuse_request_operations(), session.get());
  fuse_opt_free_args(&args);
  if (session->session == nullptr)
    return failure("fuse_session_new", "libfuse refused the session (see its message above)");
  // From here a failure must destroy the libfuse session by hand; once a `FuseMount` holds it,
  // `unmount` does.
  if (fuse_session_mount(session->session, mount_point.c_str()) != 0) {
    fuse_session_destroy(session->session);
    return failure("fuse_session_mount", "the kernel refused the mount");
  }

  // The loop keeps a plain pointer because the owning one is moved into the `FuseMount` below; the
  // session itself stays where it is.
  Session* serving = session.get();
  session->loop = std::thread([serving] { serving->serve(); });
  {
    // Waiting for `initialized` alone would hang if the loop ended before the kernel's first
    // request was handled.
    std::unique_lock lock(session->mutex);
    session->changed.wait(lock, [&] { return session->initialized || session->loop_ended; });
  }
  // Wrapped before the check so that the failure path can use `unmount` to join the thread and
  // tear down; the destructor's second call then returns at once.
  std::unique_ptr<FuseMount> mounted(new FuseMount(std::move(session)));
  if (!mounted->session_->initialized) {
    mounted->unmount();
    return failure("fuse_session_loop", "the session ended before the kernel initialised it");
  }
  // The kernel names the connection by the device number of the mount, in
  // its own encoding.
  struct ::stat info {};
  if (::stat(mount_point.c_str(), &info) == 0) {
    // Major number from bit 20 up, minor below: device 0:52 gives 52, and so
    // /sys/fs/fuse/connections/52/abort.
    const auto kernel_device = (static_cast<unsigned>(major(info.st_dev)) << 20) |
                               static_cast<unsigned>(minor(info.st_dev));
    mounted->session_->connection_abort_file =
        "/sys/fs/fuse/connections/" + std::to_string(kernel_device) + "/abort";
  }
  // Handed over last, so the volume can withdraw nothing before the session is initialised, and no
  // failure after it has to take the object back.
  if (cache_user != nullptr) {
    mounted->session_->kernel_caches = std::make_shared<SessionKernelCaches>(*serving);
    cache_user->use_kernel_caches(mounted->session_->kernel_caches);
  }
  return mounted;
}

FuseMount::FuseMount(std::unique_ptr<Session> session) : session_(std::move(session)) {}

FuseMount::~FuseMount() {
  unmount();
}

// Runs once; later calls, the destructor's among them, return at the flag.
void FuseMount::unmount() {
  if (session_->unmounted)
    return;
  session_->unmounted = true;
  if (session_->kernel_caches) {
    // The volume is told to let the object go first; `detach` then waits for a call still under
    // way, while the session and its connection still stand.
    if (auto* cache_user = dynamic_cast<VolumeKernelCaches*>(session_->volume.get()))
      cache_user->use_kernel_caches(nullptr);
    static_cast<SessionKernelCaches&>(*session_->kernel_caches).detach();
  }
  bool ended_already = false;
  {
    const std::lock_guard lock(session_->mutex);
    ended_already = session_->loop_ended;
  }
  // A connection that ended from outside may have passed its number and its
  // mount point on to another mount by now; leave those alone.
  if (!ended_already)
    session_->end_connection();
  // The loop's handlers hand work to the lanes, so it is joined before they are finished.
  session_->loop.join();
  // Requests left to the lanes are answered into the ended connection.
  for (OffLoopLane& lane : session_->listing_lanes)
    lane.finish();
  session_->absences_withdrawing.finish();
  session_->off_loop.finish();
  session_->held.finish();
  session_->withdrawing.finish();
  fuse_session_unmount(session_->session);
  fuse_session_destroy(session_->session);
}

// The descriptor remains the session's: a caller may wait on it but must not close it, nor use it
// after this object is gone.
int FuseMount::ended_fd() const noexcept {
  return session_->ended.get();
}

const std::filesystem::path& FuseMount::mount_point() const noexcept {
  return session_->mount_point;
}

std::size_t FuseMount::directory_handles_open() const {
  return session_->listings.handles_open();
}

}  // namespace qv_platform::fskit
