#pragma once
// One mounted FUSE session of a volume: what its request handlers share
// (the volume, the items the kernel knows, the caller's host calls) and its
// lifecycle (the loop thread, readiness, ending the connection).

#define FUSE_USE_VERSION 312
#include <fuse3/fuse_lowlevel.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "freed_memory_returns.hpp"
#include "fuse_directory_listings.hpp"
#include "fuse_openers.hpp"
#include "fuse_pages_read_in.hpp"
#include "held_answers.hpp"
#include "off_loop_lane.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/fskit/fuse_mount.hpp"
#include "qv_platform/fskit/kernel_caches.hpp"
#include "qv_platform/fskit/known_items.hpp"
#include "qv_platform/fskit/offloaded_mover.hpp"
#include "qv_platform/fskit/proc_caller.hpp"
#include "qv_trace/trace.hpp"

extern char** environ;

namespace qv_platform::fskit {

inline constexpr std::string_view kFuseLog = "qv_platform::fskit::fuse";

// The directory inode the request served on this thread holds locked in the
// kernel until it is answered (a setxattr's), or 0: withdrawing a name in it
// from here would wait for that answer forever.
inline thread_local std::uint64_t locked_by_request = 0;

// Whether this thread is a session's request loop, which may not wait for
// the kernel (off_loop_lane.hpp).
inline thread_local bool serving_the_loop = false;

// What the kernel is to let go of before the request served on this thread
// is answered: it changed them through another path of the volume
// (KernelCaches::name_changed_elsewhere).
struct OwedWithdrawals {
  std::vector<std::uint64_t> inodes;  // attributes, and pages or listing
  std::vector<KnownItems::KernelName> names;

  [[nodiscard]] bool empty() const { return inodes.empty() && names.empty(); }
};
inline thread_local OwedWithdrawals owed_by_request;

// Marks `inode` as held locked by the request this thread serves.
class LockedByRequest {
 public:
  explicit LockedByRequest(std::uint64_t inode) noexcept : previous_(locked_by_request) {
    locked_by_request = inode;
  }
  LockedByRequest(const LockedByRequest&) = delete;
  LockedByRequest& operator=(const LockedByRequest&) = delete;
  ~LockedByRequest() { locked_by_request = previous_; }

 private:
  std::uint64_t previous_;
};

struct FuseMount::Session {
  // `listing_key` keys the hash that places the names in listings, so that
  // no user of the volume can pick names that meet.
  Session(std::shared_ptr<Volume> served, VolumeOperations& operations_of_volume,
          std::shared_ptr<Item> root, std::filesystem::path at, FuseMountOptions mount_options,
          SipHashKey listing_key)
      : volume(std::move(served)),
        operations(operations_of_volume),
        known(std::move(root)),
        listings(mount_options.directory_listings_budget, keyed_name_hash(listing_key),
                 [this] { freed_memory.ask(); }),
        mount_point(std::move(at)),
        options(std::move(mount_options)),
        offloaded(dynamic_cast<VolumeKernelOffloadedIOOperations*>(volume.get())),
        uncached(dynamic_cast<const VolumeUncachedItems*>(volume.get())),
        callers(options.host),
        ended(::eventfd(0, EFD_CLOEXEC)) {
    if (offloaded != nullptr && options.kernel_device)
      mover.emplace(operations, *offloaded, options.kernel_device, options.kernel_block_size);
  }

  // The request loop, on one thread (off_loop_lane.hpp says why).
  void serve() {
    serving_the_loop = true;
    const int result = fuse_session_loop(session);
    if (result != 0)
      QV_DEBUG(kFuseLog, "the FUSE session loop ended", {"result", result},
               {"mount_point", mount_point.string()});
    {
      const std::lock_guard lock(mutex);
      loop_ended = true;
    }
    changed.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(ended.get(), &one, sizeof one);
  }

  void mark_initialized() {
    {
      const std::lock_guard lock(mutex);
      initialized = true;
    }
    changed.notify_all();
  }

  // Serves `work`, a request that may withdraw what the kernel caches, off
  // the loop. The names it withdrew in the directory it held locked are
  // withdrawn once it is answered, on a lane of their own: the next request
  // may lock that directory again before it reaches this lane.
  void serve_off_loop(std::move_only_function<void()> work) {
    off_loop.post([this, work = std::move(work)]() mutable {
      work();
      if (!names_after_answer.empty())
        withdrawing.post([this, names = std::exchange(names_after_answer, {})] {
          for (const KnownItems::KernelName& name : names)
            withdraw_name(name);
        });
    });
  }

  // Serves `work`, a read or the release of the directory handle `handle`,
  // on a listing lane: a batch from a listing kept costs little, but making
  // one lists the whole directory, and the loop serves everyone else
  // meanwhile. The work of one handle keeps to one lane, in order; readers
  // of different directories spread over the lanes and are served at once.
  void serve_listing(std::uint64_t handle, std::move_only_function<void()> work) {
    listing_lanes[handle % listing_lanes.size()].post(std::move(work));
  }

  // Withdraws what the kernel keeps of `inodes` (attributes and pages) and of
  // `names`, waiting until the kernel let go of each. A name in the directory
  // this thread's request holds locked is withdrawn once it is answered.
  void withdraw(const std::vector<std::uint64_t>& inodes,
                const std::vector<KnownItems::KernelName>& names) {
    if (serving_the_loop) {
      withdrawing.post([this, inodes, names] { withdraw(inodes, names); });
      return;
    }
    for (const std::uint64_t inode : inodes)
      (void)fuse_lowlevel_notify_inval_inode(session, inode, 0, 0);
    for (const KnownItems::KernelName& name : names) {
      if (name.directory == locked_by_request && locked_by_request != 0)
        names_after_answer.push_back(name);
      else
        withdraw_name(name);
    }
  }

  // Whether the kernel may keep what it learns of `item`: its attributes,
  // its pages, and the names in it.
  [[nodiscard]] bool keeps(const Item& item) const {
    return uncached == nullptr || !uncached->kernel_keeps_nothing_of(item);
  }
  // The same of the item the kernel knows as `inode`.
  [[nodiscard]] bool keeps(fuse_ino_t inode) const {
    const std::shared_ptr<Item> item = known.find(inode);
    return item == nullptr || keeps(*item);
  }

  // Sends the answer `send` makes to the request served on this thread: at
  // once, or, when that request changed what another path of the volume
  // shows, once the kernel let go of what it keeps there (held_answers.hpp).
  template <class Send>
  void answer(Send send) {
    if (owed_by_request.empty()) {
      send();
      return;
    }
    held.hold(
        [this, owed = std::exchange(owed_by_request, {})] {
          for (const KnownItems::KernelName& name : owed.names)
            withdraw_name(name);
          for (const std::uint64_t inode : owed.inodes)
            (void)fuse_lowlevel_notify_inval_inode(session, inode, 0, 0);
        },
        std::move(send));
  }

  // Withdraws the attributes the kernel keeps of `inode`, which the host
  // changed itself while serving a request. Nothing of it waits on the
  // loop, so the loop may call it.
  void withdraw_attributes(fuse_ino_t inode) {
    (void)fuse_lowlevel_notify_inval_inode(session, inode, -1, 0);
  }

  void withdraw_name(const KnownItems::KernelName& name) {
    (void)fuse_lowlevel_notify_inval_entry(session, name.directory, name.name.data(),
                                           name.name.size());
  }

  // Ends the connection so that the loop returns: abort it
  // where we may (a busy mount would otherwise outlive a lazy unmount), and
  // detach the mount.
  void end_connection() {
    fuse_session_exit(session);
    if (::geteuid() == 0) {
      if (connection_abort_file) {
        std::ofstream abort(*connection_abort_file);
        abort << "1\n";
      }
      if (::umount2(mount_point.c_str(), MNT_DETACH) != 0 && errno != EINVAL && errno != ENOENT)
        QV_WARN(kFuseLog, "could not unmount", {"mount_point", mount_point.string()},
                {"errno", errno});
      return;
    }
    std::string program = "fusermount3";
    std::string unmount_flags = "-uz";
    std::string at = mount_point.string();
    char* argv[] = {program.data(), unmount_flags.data(), at.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, "fusermount3", nullptr, nullptr, argv, environ) == 0) {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    } else {
      QV_WARN(kFuseLog, "could not start fusermount3 to unmount", {"mount_point", at});
    }
  }

  std::shared_ptr<Volume> volume;
  VolumeOperations& operations;
  // Before `listings`, whose listings it is told of as they go.
  FreedMemoryReturns freed_memory;
  KnownItems known;
  FuseOpeners openers;
  PagesReadIn pages_read_in;
  DirectoryListings listings;
  const std::filesystem::path mount_point;
  const FuseMountOptions options;
  // The offloaded-I/O group of the volume, or null, and what moves its bytes.
  VolumeKernelOffloadedIOOperations* const offloaded;
  // The group that says which items the kernel keeps nothing of, or null.
  const VolumeUncachedItems* const uncached;
  std::optional<OffloadedMover> mover;
  CallerInstances callers;
  qv_base::UniqueFd ended;
  fuse_session* session = nullptr;
  std::optional<std::string> connection_abort_file;
  std::thread loop;
  std::mutex mutex;
  std::condition_variable changed;
  bool initialized = false;
  bool loop_ended = false;
  bool unmounted = false;
  // What the volume was given to tell the kernel's caches (fuse_mount.cpp).
  std::shared_ptr<KernelCaches> kernel_caches;
  // Names withdrawn by the request `off_loop` serves, in the directory that
  // request holds locked; touched on that lane's thread alone.
  std::vector<KnownItems::KernelName> names_after_answer;
  // Last, so that they end before what their work uses; `off_loop` first,
  // as it posts to the others, then `held`, whose answers post to
  // `withdrawing`. Nothing waits for `withdrawing`.
  OffLoopLane withdrawing;
  HeldAnswers held;
  OffLoopLane off_loop;
  // Withdraws the absences a name just made answers to, once the kernel lets
  // go of the directory its make holds: a lane of its own, since the
  // answer of that make may wait on `withdrawing`.
  OffLoopLane absences_withdrawing;
  // Post to nothing but answer their reads: they end first. Making a
  // listing holds its lane for as long as it takes, so readers of different
  // directories that share a lane wait on each other's listings: as many
  // lanes as readers the volume serves at once at full speed.
  std::array<OffLoopLane, 8> listing_lanes;
};

// The handlers of every request the session serves.
[[nodiscard]] const fuse_lowlevel_ops& fuse_request_operations();

}  // namespace qv_platform::fskit
