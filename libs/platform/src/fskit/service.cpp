/*
 * Runs one file system service from probing its resource to unloading it, blocking the calling
 * thread while the volume is mounted. Each operation is asked through answer_of, and its result
 * decides whether the next step runs: probe, load, activate, mount, then the FUSE mount itself.
 * The thread then waits for a stop signal or for the mount to end from outside. Either way the
 * same teardown follows in reverse: the FUSE mount first, then the volume's unmount and
 * deactivate, then the resource's unload.
 */
#include "qv_platform/fskit/service.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "answer_of.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/freed_memory.hpp"
#include "qv_platform/fskit/fuse_mount.hpp"
#include "qv_platform/fskit/image_block_device.hpp"
#include "qv_platform/fskit/offloaded_io.hpp"
#include "qv_trace/trace.hpp"

namespace qv_platform::fskit {
namespace {

constexpr std::string_view kLog = "qv_platform::fskit::service";

std::unexpected<ServiceError> failed(std::string_view step, const FsError& error) {
  return std::unexpected(ServiceError{std::string(step) + ": " + error.description});
}

// SIGINT, SIGTERM and SIGHUP held back from this thread, and from the
// threads it starts, while the service runs; read from a signalfd instead.
// A hang-up is a stop like the others: a terminal closed under the program
// must not leave a mount behind whose server is gone.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&stop_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&stop_, signal);
    ::pthread_sigmask(SIG_BLOCK, &stop_, &previous_);
    // The signals are blocked first, since one that is not blocked would take its usual action
    // instead of waiting to be read here. A failure shows as a negative descriptor, which
    // run_service checks.
    fd_.reset(::signalfd(-1, &stop_, SFD_CLOEXEC));
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Puts back the mask the thread had before, which may itself have blocked some of these signals.
  ~StopSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  [[nodiscard]] int fd() const noexcept { return fd_.get(); }

  // The signal that arrived: consumed here so it does not fire once the
  // mask is lifted.
  [[nodiscard]] int take() const {
    signalfd_siginfo info{};
    // Anything but one whole record gives 0, which is no signal's number.
    if (::read(fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info))
      return 0;
    return static_cast<int>(info.ssi_signo);
  }

 private:
  sigset_t stop_{};
  sigset_t previous_{};
  qv_base::UniqueFd fd_;
};

// Blocks until a stop signal arrives or the mount ends from outside.
void serve_until_stopped(const StopSignals& signals, const FuseMount& mount) {
  pollfd watched[2] = {{signals.fd(), POLLIN, 0}, {mount.ended_fd(), POLLIN, 0}};
  // Waits without a time limit; a handler for some other signal may interrupt the wait, which then
  // starts again.
  while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
  }
  // When both descriptors are ready the signal wins, so it is consumed and not left pending for
  // when the mask is restored.
  if ((watched[0].revents & POLLIN) != 0) {
    const int signal = signals.take();  // consumed, so it cannot fire once unblocked
    QV_INFO(kLog, "stopping on a signal", {"signal", signal});
  } else {
    QV_INFO(kLog, "the volume was unmounted", {"mount_point", mount.mount_point().string()});
  }
}

}  // namespace

std::expected<void, ServiceError> run_service(UnaryFileSystemExtension& extension,
                                              const ServiceRequest& request) {
  // Built before anything else, because threads inherit the mask of the thread that starts them.
  // It is also destroyed last, so the signals stay blocked through the teardown.
  const StopSignals signals;
  if (signals.fd() < 0)
    return std::unexpected(ServiceError{"signalfd: " + std::string(std::strerror(errno))});
  give_freed_memory_back_as_freed();
  UnaryFileSystem& file_system = extension.file_system();

  const auto probed = answer_of<ProbeResult>("probeResource", [&](auto reply) {
    file_system.probe_resource(request.resource, std::move(reply));
  });
  if (!probed)
    return failed("probeResource", probed.error());
  if (probed->usability != ProbeUsability::usable)
    return std::unexpected(ServiceError{"probeResource: the resource is not recognised"});

  auto loaded = answer_of<std::shared_ptr<Volume>>("loadResource", [&](auto reply) {
    file_system.load_resource(request.resource, request.options, std::move(reply));
  });
  if (!loaded)
    return failed("loadResource", loaded.error());
  std::shared_ptr<Volume> volume = std::move(*loaded);
  file_system.did_finish_loading();
  // Points into the object volume owns, so it is valid only while that reference is held.
  auto* operations = dynamic_cast<VolumeOperations*>(volume.get());
  if (operations == nullptr)
    return std::unexpected(ServiceError{"loadResource: the volume serves no volume operations"});
  // Runs on the loaded volume before it is activated; a failure here ends the service with the
  // error and its causes.
  if (request.before_mount) {
    if (auto prepared = request.before_mount(*volume); !prepared)
      return std::unexpected(ServiceError{prepared.error().with_causes()});
  }

  const auto root = answer_of<std::shared_ptr<Item>>(
      "activate", [&](auto reply) { operations->activate(request.options, std::move(reply)); });
  if (!root)
    return failed("activate", root.error());
  if (const auto mounted = answer_of<void>(
          "mount", [&](auto reply) { operations->mount(request.options, std::move(reply)); });
      !mounted)
    return failed("mount", mounted.error());

  FuseMountOptions mount_options;
  mount_options.fs_name = request.fs_name;
  // The kernel moves an offloaded volume's bytes on the device itself.
  if (dynamic_cast<VolumeKernelOffloadedIOOperations*>(volume.get()) != nullptr) {
    // A device given in the request wins over opening the image. Its block size is set only if the
    // resource is a block device; otherwise the option keeps its default.
    if (request.kernel_device) {
      mount_options.kernel_device = request.kernel_device;
      if (const auto* device = dynamic_cast<const BlockDeviceResource*>(request.resource.get()))
        mount_options.kernel_block_size = device->block_size();
    } else if (const auto* image = dynamic_cast<const ImageBlockDevice*>(request.resource.get())) {
      // The image resource's own descriptor is read-only, so the image is opened again by path for
      // reading and writing.
      auto device = KernelDevice::open(mount_options.host, image->image());
      if (!device)
        return std::unexpected(ServiceError{"kernel device: " + device.error().text()});
      mount_options.kernel_device = std::move(*device);
      mount_options.kernel_block_size = image->block_size();
    }
  }
  {
    // The inner block ends the mount object's life before the volume is told to unmount.
    auto mount = FuseMount::mount(volume, *root, request.mount_point, std::move(mount_options));
    if (!mount)
      return std::unexpected(ServiceError{mount.error().text()});
    if (request.on_mounted)
      request.on_mounted();
    // Returns on a stop signal or an outside unmount, and unmount is called in both cases.
    serve_until_stopped(signals, **mount);
    (*mount)->unmount();
  }

  (void)answer_of<void>("unmount", [&](auto reply) { operations->unmount(std::move(reply)); });
  (void)answer_of<void>(
      "deactivate", [&](auto reply) { operations->deactivate(request.options, std::move(reply)); });
  // This reference goes before the resource is unloaded, so operations must not be used after it.
  // The teardown answers are discarded, and a refusal in one step does not stop the next.
  volume.reset();
  (void)answer_of<void>("unloadResource", [&](auto reply) {
    file_system.unload_resource(request.resource, request.options, std::move(reply));
  });
  return {};
}

}  // namespace qv_platform::fskit
