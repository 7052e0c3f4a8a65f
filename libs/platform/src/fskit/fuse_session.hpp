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

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuse_openers.hpp"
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
  Session(std::shared_ptr<Volume> served, VolumeOperations& operations_of_volume,
          std::shared_ptr<Item> root, std::filesystem::path at, FuseMountOptions mount_options)
      : volume(std::move(served)),
        operations(operations_of_volume),
        known(std::move(root)),
        mount_point(std::move(at)),
        options(std::move(mount_options)),
        offloaded(dynamic_cast<VolumeKernelOffloadedIOOperations*>(volume.get())),
        callers(options.host),
        ended(::eventfd(0, EFD_CLOEXEC)) {
    if (offloaded != nullptr && options.kernel_device)
      mover.emplace(operations, *offloaded, options.kernel_device, options.kernel_block_size);
  }

  void serve() {
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(config, 0);
    fuse_loop_cfg_set_idle_threads(config, 10);
    const int result = fuse_session_loop_mt(session, config);
    fuse_loop_cfg_destroy(config);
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

  // Withdraws what the kernel keeps of `inodes` (attributes and pages) and of
  // `names`. A name in the directory this thread's request holds locked is
  // withdrawn by the withdrawing thread once that request is answered.
  void withdraw(const std::vector<std::uint64_t>& inodes,
                const std::vector<KnownItems::KernelName>& names) {
    for (const std::uint64_t inode : inodes)
      (void)fuse_lowlevel_notify_inval_inode(session, inode, 0, 0);
    std::vector<KnownItems::KernelName> later;
    for (const KnownItems::KernelName& name : names) {
      if (name.directory == locked_by_request && locked_by_request != 0)
        later.push_back(name);
      else
        withdraw_name(name);
    }
    if (later.empty())
      return;
    const std::lock_guard lock(mutex);
    withdrawn_later.insert(withdrawn_later.end(), later.begin(), later.end());
    if (!withdrawing.joinable())
      withdrawing = std::thread([this] { withdraw_later(); });
    changed.notify_all();
  }

  void withdraw_name(const KnownItems::KernelName& name) {
    (void)fuse_lowlevel_notify_inval_entry(session, name.directory, name.name.data(),
                                           name.name.size());
  }

  // The withdrawing thread: names whose directory was locked when they were
  // withdrawn, each as soon as the kernel lets go of it.
  void withdraw_later() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stop_withdrawing || !withdrawn_later.empty(); });
      if (stop_withdrawing)
        return;
      const std::vector<KnownItems::KernelName> names = std::exchange(withdrawn_later, {});
      lock.unlock();
      for (const KnownItems::KernelName& name : names)
        withdraw_name(name);
      lock.lock();
    }
  }

  void stop_withdrawing_thread() {
    {
      const std::lock_guard lock(mutex);
      stop_withdrawing = true;
    }
    changed.notify_all();
    if (withdrawing.joinable())
      withdrawing.join();
  }

  // Ends the connection so that every thread of the loop returns: abort it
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
  KnownItems known;
  FuseOpeners openers;
  const std::filesystem::path mount_point;
  const FuseMountOptions options;
  // The offloaded-I/O group of the volume, or null, and what moves its bytes.
  VolumeKernelOffloadedIOOperations* const offloaded;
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
  std::vector<KnownItems::KernelName> withdrawn_later;
  std::thread withdrawing;
  bool stop_withdrawing = false;
  // What the volume was given to tell the kernel's caches (fuse_mount.cpp).
  std::shared_ptr<KernelCaches> kernel_caches;
};

// The handlers of every request the session serves.
[[nodiscard]] const fuse_lowlevel_ops& fuse_request_operations();

}  // namespace qv_platform::fskit
