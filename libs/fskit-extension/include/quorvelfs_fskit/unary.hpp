#pragma once
// The unary file system (QuorvelFsUnary): probes, loads and unloads a
// resource. Loading makes one engine, sizes or attaches its storage by the
// kind of resource, and hands FSKit the volume that owns the engine from
// then on:
//   - not a block device: a plain volume over the engine's default storage;
//   - a block device starting with the in-memory marker: a plain volume
//     whose in-memory ceiling is the device's size;
//   - any other block device: an offloaded volume whose file data live on
//     the device.

#include <memory>
#include <span>
#include <string_view>

#include "quorvelfs_fskit/services.hpp"
#include "qv_platform/fskit/unary_file_system.hpp"

namespace quorvelfs_fskit {

// "QUORVELFS_MARKER_INMEMORY", without a terminator.
inline constexpr std::string_view kInMemoryBackstoreMarker = "QUORVELFS_MARKER_INMEMORY";

// Whether the device's first bytes are the marker. A failed read is logged
// and counts as no marker.
[[nodiscard]] bool has_in_memory_marker(qv_platform::fskit::BlockDeviceResource& device);

class QuorvelFsUnary final : public qv_platform::fskit::UnaryFileSystem {
 public:
  explicit QuorvelFsUnary(ExtensionServices services) : services_(std::move(services)) {}

  void probe_resource(const std::shared_ptr<qv_platform::fskit::Resource>& resource,
                      qv_platform::fskit::Reply<qv_platform::fskit::ProbeResult> reply) override;
  void load_resource(
      const std::shared_ptr<qv_platform::fskit::Resource>& resource,
      const qv_platform::fskit::TaskOptions& options,
      qv_platform::fskit::Reply<std::shared_ptr<qv_platform::fskit::Volume>> reply) override;
  void unload_resource(const std::shared_ptr<qv_platform::fskit::Resource>& resource,
                       const qv_platform::fskit::TaskOptions& options,
                       qv_platform::fskit::Reply<void> reply) override;
  void did_finish_loading() override;

 private:
  ExtensionServices services_;
};

}  // namespace quorvelfs_fskit
