#pragma once
// A file system that serves one volume per resource (FSUnaryFileSystem),
// its resource operations, and the extension that offers it
// (UnaryFileSystemExtension). The host probes a resource, loads it into a
// volume, and unloads it when the volume is gone.

#include <atomic>
#include <memory>

#include "qv_platform/fskit/identifiers.hpp"
#include "qv_platform/fskit/reply.hpp"
#include "qv_platform/fskit/resource.hpp"
#include "qv_platform/fskit/volume.hpp"

namespace qv_platform::fskit {

// FSUnaryFileSystemOperations.
class UnaryFileSystemOperations {
 public:
  virtual ~UnaryFileSystemOperations() = default;

  virtual void probe_resource(const std::shared_ptr<Resource>& resource,
                              Reply<ProbeResult> reply) = 0;
  virtual void load_resource(const std::shared_ptr<Resource>& resource, const TaskOptions& options,
                             Reply<std::shared_ptr<Volume>> reply) = 0;
  virtual void unload_resource(const std::shared_ptr<Resource>& resource,
                               const TaskOptions& options, Reply<void> reply) = 0;
  virtual void did_finish_loading() = 0;
};

class UnaryFileSystem : public UnaryFileSystemOperations {
 public:
  void set_container_status(ContainerStatus status) noexcept { status_.store(status); }
  [[nodiscard]] ContainerStatus container_status() const noexcept { return status_.load(); }

 private:
  std::atomic<ContainerStatus> status_{ContainerStatus::not_ready};
};

class UnaryFileSystemExtension {
 public:
  virtual ~UnaryFileSystemExtension() = default;
  [[nodiscard]] virtual UnaryFileSystem& file_system() = 0;
};

}  // namespace qv_platform::fskit
