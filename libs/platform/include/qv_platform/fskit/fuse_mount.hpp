#pragma once
// A volume served through the kernel's FUSE at a mount point: the Linux side
// of FSKit. A multi-threaded libfuse low-level session hands each request to
// the volume's operations on a thread of its own, with the request's caller
// installed (proc_caller.hpp), and answers the kernel from the volume's
// reply.
//
// The volume serves every user, as on macOS: the mount is made with
// allow_other where FUSE permits it (the mount is made by root, or
// /etc/fuse.conf sets user_allow_other), and the log says when it cannot.
// The kernel holds every caller to the modes and owners the volume reports
// (default_permissions), as the macOS kernel does for a volume: search,
// read and write permission, sticky directories, who may change a mode, an
// owner or times, set-id bits cleared by writes and owner changes, with the
// caller's own groups and capabilities. The volume answers for the objects
// it serves. Attributes and names are cached by the kernel for a second.
//
//   auto mounted = FuseMount::mount(volume, root, "/mnt/q", {.fs_name = "disk.img"});
//   ...                                    // serves until unmount() or destruction
//
// A volume with kernel-offloaded I/O (offloaded_io.hpp) has its file bytes
// moved by an OffloadedMover over the options' kernel device instead of its
// read and write operations, and its files made and looked up through the
// offloaded variants.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/fskit/item.hpp"
#include "qv_platform/fskit/kernel_device.hpp"
#include "qv_platform/fskit/volume.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform::fskit {

struct FuseMountOptions {
  // The source shown in the mount table.
  std::string fs_name = "quorvelfs";
  // The door for the /proc reads that identify callers.
  std::shared_ptr<HostCalls> host = posix_host_calls();
  // The device through which the bytes of a volume with kernel-offloaded
  // I/O move; such a volume cannot be mounted without one.
  std::shared_ptr<KernelDevice> kernel_device = nullptr;
  // Its block size: the step of a read over a range nothing wrote.
  std::uint64_t kernel_block_size = 4096;
  // What the listings kept for open directories may take together, in
  // bytes; past it, those no reader is going through are dropped, those
  // read longest ago first, and made again when read; listings being read
  // may take twice as much. A listing of 100,000 names of 40 bytes takes
  // about 6.5 MB.
  std::size_t directory_listings_budget = std::size_t{64} << 20;
};

struct FuseMountError {
  std::string step;  // "fuse_session_new", "fuse_session_mount", ...
  std::filesystem::path mount_point;
  std::string detail;

  // "fuse_session_mount at \"/mnt/q\": <detail>".
  [[nodiscard]] std::string text() const;
};

class FuseMount {
 public:
  // Mounts `volume` at `mount_point` with `root` as the root directory and
  // returns once the kernel's first request was answered, so the mount is
  // usable. The volume must serve VolumeOperations.
  [[nodiscard]] static std::expected<std::unique_ptr<FuseMount>, FuseMountError> mount(
      std::shared_ptr<Volume> volume, std::shared_ptr<Item> root,
      const std::filesystem::path& mount_point, FuseMountOptions options = {});

  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  // Unmounts, if still mounted, and waits for the session's threads.
  ~FuseMount();

  // Ends the session and removes the mount; later calls do nothing.
  void unmount();

  // Becomes readable when the session has ended, whether by `unmount()` or
  // because the file system was unmounted from outside.
  [[nodiscard]] int ended_fd() const noexcept;

  [[nodiscard]] const std::filesystem::path& mount_point() const noexcept;

  // How many directory handles the kernel holds open. A close(2) returns
  // before the kernel hands the handle back, in its own time, so this is
  // where the handing back shows.
  [[nodiscard]] std::size_t directory_handles_open() const;

  struct Session;

 private:
  explicit FuseMount(std::unique_ptr<Session> session);

  std::unique_ptr<Session> session_;
};

}  // namespace qv_platform::fskit
