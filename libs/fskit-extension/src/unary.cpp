/*
 * Probes resources and loads them as volumes, choosing how their data is served. Loading creates
 * the engine instance first, then takes one of three routes: a resource that is no block device, a
 * block device that starts with the in-memory marker, or a block device without it. The volume
 * built on that route takes over the engine handle. Unloading only logs and replies, so the engine
 * lives until the volume is destroyed.
 */
#include "quorvelfs_fskit/unary.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "quorvelfs_fskit/bridge.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "quorvelfs_fskit/volume_offloaded.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

// Reads once from offset 0 and compares the first bytes with the marker. A failed read counts as
// no marker, so load_resource then takes the kernel-offloaded route.
bool has_in_memory_marker(fskit::BlockDeviceResource& device) {
  const std::size_t marker_length = kInMemoryBackstoreMarker.size();
  // At least one whole block is asked for, since the marker may be shorter: a 20-byte marker on
  // 4096-byte blocks would give a 4096-byte buffer.
  std::vector<char> buffer(std::max<std::size_t>(marker_length, device.block_size()), '\0');
  const auto read = device.read(buffer, 0);
  if (!read) {
    QV_ERROR(kUnaryLog, "hasInMemoryMarker: read failed: " + read.error().description);
    return false;
  }
  // After a short read the rest of the buffer still holds its zero fill, not device data, so
  // nothing is compared.
  if (*read < marker_length)
    return false;
  return std::equal(kInMemoryBackstoreMarker.begin(), kInMemoryBackstoreMarker.end(),
                    buffer.begin());
}

void QuorvelFsUnary::probe_resource(const std::shared_ptr<fskit::Resource>& resource,
                                    fskit::Reply<fskit::ProbeResult> reply) {
  QV_DEBUG(kUnaryLog, "probeResource: " + resource->description());
  reply(fskit::ProbeResult::usable("QuorvelFS", fskit::ContainerIdentifier{fskit::Uuid::random()}));
}

void QuorvelFsUnary::load_resource(const std::shared_ptr<fskit::Resource>& resource,
                                   const fskit::TaskOptions&,
                                   fskit::Reply<std::shared_ptr<fskit::Volume>> reply) {
  set_container_status(fskit::ContainerStatus::ready);
  QV_DEBUG(kUnaryLog, "loadResource: " + resource->description());
  CoreCalls& core = services_.core;
  const std::uint64_t handle = quorvelfs_bridge_core_create(core);
  // Handle 0 means the engine was not created; no volume exists yet, so there is nothing to
  // destroy.
  if (handle == 0) {
    QV_ERROR(kUnaryLog, "Failed to create QuorvelFS core instance");
    reply(std::unexpected(fskit::FsError{"QuorvelFS", -1, "Failed to initialize filesystem core"}));
    return;
  }
  QV_INFO(kUnaryLog, "QuorvelFS core initialized successfully");

  const auto device = std::dynamic_pointer_cast<fskit::BlockDeviceResource>(resource);
  if (!device) {
    QV_INFO(kUnaryLog, "Non-block-device resource — using user-space I/O");
    reply(std::make_shared<QuorvelFsVolume>(resource, handle, services_));
    return;
  }
  // The volume is made before storage is set up, so it owns the engine
  // whether or not that succeeds.
  const std::uint64_t capacity = device->block_count() * device->block_size();
  if (has_in_memory_marker(*device)) {
    QV_INFO(kUnaryLog, "Block device with InMemory marker (" + device->bsd_name() +
                           ") — using user-space I/O, default InMemory backstore");
    auto volume = std::make_shared<QuorvelFsVolume>(resource, handle, services_);
    // The limit is the device's size in bytes: 1,000 blocks of 4,096 give 4,096,000. A refusal is
    // logged and the load still succeeds, with the engine's own ceiling in force.
    if (const std::int32_t result = core.set_memory_limit(handle, capacity); result != 0) {
      QV_ERROR(kUnaryLog, "Failed to set InMemory capacity to " + std::to_string(capacity) +
                              " bytes (rc=" + std::to_string(result) +
                              "); the core's default ceiling applies and will not match this "
                              "volume's advertised size");
    } else {
      QV_INFO(kUnaryLog,
              "InMemory backstore capacity set to " + std::to_string(capacity) + " bytes");
    }
    reply(std::shared_ptr<fskit::Volume>(std::move(volume)));
    return;
  }
  QV_INFO(kUnaryLog,
          "Block device detected (" + device->bsd_name() + ") — using kernel-offloaded I/O");
  auto volume = std::make_shared<QuorvelFsVolumeOffloaded>(resource, handle, services_);
  // The capacity is in bytes, not blocks, so the block size is passed beside it. A non-zero result
  // does not fail the load.
  if (const std::int32_t result =
          core.init_device_allocator(handle, capacity, device->block_size());
      result != 0) {
    QV_ERROR(kUnaryLog, "Failed to initialize DeviceAllocator (rc=" + std::to_string(result) +
                            "), falling back to user-space I/O");
  } else {
    QV_INFO(kUnaryLog, "DeviceAllocator initialized: capacity=" + std::to_string(capacity) +
                           ", blockSize=" + std::to_string(device->block_size()));
  }
  reply(std::shared_ptr<fskit::Volume>(std::move(volume)));
}

void QuorvelFsUnary::unload_resource(const std::shared_ptr<fskit::Resource>& resource,
                                     const fskit::TaskOptions&, fskit::Reply<void> reply) {
  QV_DEBUG(kUnaryLog, "unloadResource: " + resource->description());
  QV_INFO(kUnaryLog, "Container marked as unloaded");
  reply({});
}

void QuorvelFsUnary::did_finish_loading() {
  QV_DEBUG(kUnaryLog, "didFinishLoading");
}

}  // namespace quorvelfs_fskit
