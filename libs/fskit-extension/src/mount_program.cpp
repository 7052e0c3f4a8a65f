#include "quorvelfs_fskit/mount_program.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <vector>

#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "quorvelfs_fskit/extension.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "quorvelfs_fskit/volume_image.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/fskit/image_block_device.hpp"
#include "qv_platform/fskit/service.hpp"
#include "qv_platform/mount_table.hpp"
#include "qv_platform/process_session.hpp"

namespace quorvelfs_fskit {
namespace {

using qv_base::ErrorChain;

constexpr std::string_view kFuseHelper = "fusermount3";
// The type the mount table shows for this program's mounts: FUSE's type
// with the subtype the FUSE driver gives them.
constexpr std::string_view kVolumeMountType = "fuse.quorvelfs";

std::unexpected<ErrorChain> failure(std::string message) {
  return std::unexpected(ErrorChain(std::move(message)));
}

// `what` failed with the system error `code`, told as strerror tells it.
std::unexpected<ErrorChain> failure(std::string what, int code) {
  return std::unexpected(ErrorChain::caused_by(std::move(what), std::strerror(code)));
}

bool is_executable_file(qv_platform::HostCalls& host, const std::filesystem::path& path) {
  const auto info = host.stat(path);
  return info && S_ISREG(info->st_mode) && (info->st_mode & 0111) != 0;
}

// An existing directory, resolved; `role` names it in the error.
std::expected<std::filesystem::path, ErrorChain> resolved_directory(
    qv_platform::HostCalls& host, const std::filesystem::path& path, std::string_view role) {
  const std::string named = std::string(role) + " " + qv_base::quoted(path.string());
  const auto info = host.stat(path);
  if (!info)
    return failure(named, info.error().code);
  if (!S_ISDIR(info->st_mode))
    return failure(named + " is not a directory");
  auto resolved = host.realpath(path);
  if (!resolved)
    return failure(named, resolved.error().code);
  return std::move(*resolved);
}

// What the mount table says is mounted, as a person calls it.
std::string mounted_thing(const qv_platform::MountEntry& mount) {
  if (mount.fs_type == kVolumeMountType)
    return "a QuorvelFS volume";
  return "a mount of type " + mount.fs_type;
}

// `path` as a word to paste into a shell: plain where it can be, else quoted.
std::string shell_word(const std::filesystem::path& path) {
  const std::string text = path.string();
  const bool plain = !text.empty() && std::ranges::all_of(text, [](const char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
  });
  return plain ? text : qv_base::quoted(text);
}

// Refuses a mount point that already has a volume of ours mounted on it, or
// any FUSE mount whose server has ended (every look at it then fails with
// ENOTCONN, and a new mount there fails the same), saying what is there and
// for a dead one how to clear it. Anything else mounted there is judged as
// any directory is.
std::expected<void, ErrorChain> check_nothing_of_ours_mounted(
    qv_platform::HostCalls& host, const std::filesystem::path& mount_point) {
  const auto mounted = qv_platform::mount_at(host, mount_point);
  // Without the table, the look at the directory below tells what is wrong.
  if (!mounted || !*mounted)
    return {};
  const qv_platform::MountEntry& mount = **mounted;
  const std::string named = "mount point " + qv_base::quoted(mount_point.string());
  // A listing is asked of the mount's program itself, where the status of
  // its root may still come from the kernel's cache after the program ended.
  const auto listed = [&]() -> qv_platform::HostResult<void> {
    const qv_base::UniqueFd directory =
        QV_TRY(host.open(mount_point, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QV_TRY(host.getdents(directory.get()));
    return {};
  }();
  if (!listed && listed.error().code == ENOTCONN)
    return failure(named + " holds " + mounted_thing(mount) + " whose program has ended (" +
                   std::strerror(ENOTCONN) + "); clear it with: " + std::string(kFuseHelper) +
                   " -u " + shell_word(mount.mount_point));
  if (listed && mount.fs_type == kVolumeMountType)
    return failure(named +
                   " already has a QuorvelFS volume mounted on it; stop the quorvelfs that "
                   "serves it, or choose another mount point");
  return {};
}

std::string describe_volume(const MountCommand& command, const VolumeImage& image) {
  const std::string bytes = std::to_string(command.image_bytes) + " bytes";
  if (command.kind == VolumeKind::offloaded)
    return "an offloaded volume of " + bytes + " whose file bytes live in " + image.description();
  return "an in-memory volume of " + bytes;
}

// The resource the service loads, and for an offloaded volume the device
// the kernel moves its bytes on: each a descriptor of its own of the image,
// which may have no name to open it by.
struct ServedImage {
  std::shared_ptr<qv_platform::fskit::ImageBlockDevice> resource;
  std::shared_ptr<qv_platform::fskit::KernelDevice> kernel_device;
};

std::expected<ServedImage, ErrorChain> serve_image(
    const std::shared_ptr<qv_platform::HostCalls>& host, const VolumeImage& image,
    VolumeKind kind) {
  const auto image_failure = [](const qv_platform::HostError& error) {
    return std::unexpected(ErrorChain::caused_by("image", error.text()));
  };
  auto resource_fd = host->dup(image.fd());
  if (!resource_fd)
    return image_failure(resource_fd.error());
  auto resource = qv_platform::fskit::ImageBlockDevice::over(
      host, image.path(), std::move(*resource_fd), kImageBlockSize);
  if (!resource)
    return image_failure(resource.error());
  ServedImage served{std::move(*resource), nullptr};
  if (kind == VolumeKind::offloaded) {
    auto device_fd = host->dup(image.fd());
    if (!device_fd)
      return image_failure(device_fd.error());
    served.kernel_device =
        std::make_shared<qv_platform::fskit::KernelDevice>(host, std::move(*device_fd));
  }
  return served;
}

// Puts the lower tree under the freshly loaded volume, as the overlay
// attribute would, while nothing else uses its engine.
std::expected<void, ErrorChain> apply_lower_tree(qv_platform::fskit::Volume& loaded,
                                                 const std::filesystem::path& lower) {
  auto* volume = dynamic_cast<QuorvelFsVolume*>(&loaded);
  if (volume == nullptr)
    return failure("--lower: the loaded volume is not a QuorvelFS volume");
  const std::int32_t result = qf_set_overlay_root(volume->core_handle(), lower.c_str());
  if (result != 0)
    return failure("--lower " + qv_base::quoted(lower.string()) +
                   ": the engine refused the lower tree (result code " + std::to_string(result) +
                   ")");
  return {};
}

// Gives the volume's root to the user who mounts it, as a fresh file system
// made for a user is theirs: the kernel holds every caller to the modes, so
// a root owned by root would keep its own user out. Root's mounts keep it.
std::expected<void, ErrorChain> give_root_to_mounting_user(qv_platform::HostCalls& host,
                                                           qv_platform::fskit::Volume& loaded) {
  const auto uid = host.geteuid();
  const auto gid = host.getegid();
  const auto pid = host.getpid();
  if (!uid || !gid || !pid || *uid == 0)
    return {};
  auto* volume = dynamic_cast<QuorvelFsVolume*>(&loaded);
  if (volume == nullptr)
    return failure("the loaded volume is not a QuorvelFS volume");
  std::uint32_t registered = 0;
  std::int32_t result = qf_register_process(volume->core_handle(), static_cast<std::uint32_t>(*pid),
                                            0, *uid, *gid, &registered);
  if (result == 0)
    result = qf_set_owner(volume->core_handle(), registered, "/", *uid, *gid);
  if (result != 0)
    return failure("the engine refused to give the volume's root to uid " + std::to_string(*uid) +
                   " (result code " + std::to_string(result) + ")");
  return {};
}

// Raises the soft descriptor limit to the hard one, before the volume is
// made: a shell usually starts a program with 1,024, far below the hard
// limit, and the volume sizes what it holds open (lower files its callers
// hold, the lower directories it keeps, the callers' threads) by the limit
// it finds, so each user's share is what the hard limit allows. A limit
// that cannot be raised is kept and served within, with a warning.
void raise_descriptor_limit(qv_platform::HostCalls& host, std::ostream& err) {
  auto limit = host.getrlimit(RLIMIT_NOFILE);
  if (limit && limit->rlim_cur < limit->rlim_max) {
    const ::rlimit raised{.rlim_cur = limit->rlim_max, .rlim_max = limit->rlim_max};
    if (auto set = host.setrlimit(RLIMIT_NOFILE, raised); !set)
      limit = std::unexpected(std::move(set).error());
  }
  if (!limit)
    err << "quorvelfs: warning: the descriptor limit stays as it is: " << limit.error().text()
        << std::endl;
}

}  // namespace

MountEnvironment MountEnvironment::of_process() {
  const char* path = std::getenv("PATH");
  return {qv_platform::posix_host_calls(), "/dev/fuse", path != nullptr ? path : ""};
}

std::expected<void, ErrorChain> check_fuse_available(const MountEnvironment& env) {
  if (auto device = env.host->open(env.fuse_device, O_RDWR | O_CLOEXEC); !device) {
    // A device that is there but closed to this user needs another user,
    // not another machine.
    const int code = device.error().code;
    const bool refused = code == EACCES || code == EPERM;
    return failure("FUSE is not available: cannot open " +
                   qv_base::quoted(env.fuse_device.string()) + ": " + std::strerror(code) +
                   (refused ? " (run as root, or as a user the device's owner and mode let open it)"
                            : " (load the fuse module, or run where /dev/fuse is present)"));
  }
  std::string_view rest = env.search_path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    if (!directory.empty() &&
        is_executable_file(*env.host, std::filesystem::path(directory) / kFuseHelper))
      return {};
    if (colon == std::string_view::npos)
      break;
    rest.remove_prefix(colon + 1);
  }
  return failure("FUSE is not available: " + std::string(kFuseHelper) + " is not on PATH " +
                 qv_base::quoted(env.search_path) + " (install the fuse3 package)");
}

std::expected<std::filesystem::path, ErrorChain> check_mount_point(
    qv_platform::HostCalls& host, const std::filesystem::path& mount_point) {
  if (auto free = check_nothing_of_ours_mounted(host, mount_point); !free)
    return std::unexpected(std::move(free).error());
  auto resolved = resolved_directory(host, mount_point, "mount point");
  if (!resolved)
    return resolved;
  const std::string named = "mount point " + qv_base::quoted(mount_point.string());
  auto directory = host.open(*resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!directory)
    return failure(named, directory.error().code);
  const auto entries = host.getdents(directory->get());
  if (!entries)
    return failure(named, entries.error().code);
  if (!entries->empty())
    return failure(named + " is not empty; a volume is mounted on an empty directory");
  return resolved;
}

std::expected<std::filesystem::path, ErrorChain> check_lower_tree(
    qv_platform::HostCalls& host, const std::filesystem::path& lower) {
  return resolved_directory(host, lower, "lower tree");
}

int run_mount(const MountCommand& command, const MountEnvironment& env, std::ostream& out,
              std::ostream& err) {
  const auto fail = [&err](const ErrorChain& error) {
    err << "quorvelfs: " << error.with_causes() << std::endl;
    return 1;
  };
  raise_descriptor_limit(*env.host, err);
  if (auto fuse = check_fuse_available(env); !fuse)
    return fail(fuse.error());
  const auto mount_point = check_mount_point(*env.host, command.mount_point);
  if (!mount_point)
    return fail(mount_point.error());
  std::optional<std::filesystem::path> lower;
  if (command.lower) {
    auto checked = check_lower_tree(*env.host, *command.lower);
    if (!checked)
      return fail(checked.error());
    lower = std::move(*checked);
  }

  auto image = VolumeImage::create(
      env.host, {.path = command.image, .bytes = command.image_bytes, .kind = command.kind});
  if (!image)
    return fail(image.error());
  const auto served = serve_image(env.host, *image, command.kind);
  if (!served)
    return fail(served.error());

  QuorvelFSKitExtension extension;
  qv_platform::fskit::ServiceRequest request;
  request.resource = served->resource;
  request.kernel_device = served->kernel_device;
  request.mount_point = *mount_point;
  request.fs_name = "quorvelfs";
  request.before_mount =
      [&](qv_platform::fskit::Volume& volume) -> std::expected<void, ErrorChain> {
    if (auto given = give_root_to_mounting_user(*env.host, volume); !given)
      return given;
    if (lower)
      return apply_lower_tree(volume, *lower);
    return {};
  };
  request.on_mounted = [&] {
    const auto pid = env.host->getpid();
    out << "quorvelfs: mounted " << describe_volume(command, *image) << " at "
        << mount_point->string();
    if (lower)
      out << " over the lower tree " << lower->string();
    out << "\nquorvelfs: serving in the foreground";
    if (pid)
      out << " as pid " << *pid << "; stop with Ctrl-C or kill -INT " << *pid;
    out << std::endl;
  };
  if (auto served = qv_platform::fskit::run_service(extension, request); !served)
    return fail(ErrorChain(served.error().text));
  out << "quorvelfs: unmounted " << mount_point->string() << std::endl;
  return 0;
}

int quorvelfs_main(std::span<const std::string_view> arguments, std::ostream& out,
                   std::ostream& err) {
  const auto parsed = parse_mount_command(arguments.empty() ? arguments : arguments.subspan(1));
  if (!parsed) {
    err << "quorvelfs: " << parsed.error().text << "\n" << kMountUsage;
    return 2;
  }
  if (std::holds_alternative<HelpRequest>(*parsed)) {
    out << kMountUsage;
    return 0;
  }
  return run_mount(std::get<MountCommand>(*parsed), MountEnvironment::of_process(), out, err);
}

int quorvelfs_main(int argc, char** argv) {
  // Whoever reads its output (`make run | tee run.log`, `| head`) may go
  // first; a write that then ended the program would leave its mount behind
  // with no server, so a lost line is only lost.
  (void)qv_platform::ignore_broken_pipe();
  const std::vector<std::string_view> arguments(argv, argv + argc);
  return quorvelfs_main(arguments, std::cout, std::cerr);
}

}  // namespace quorvelfs_fskit
