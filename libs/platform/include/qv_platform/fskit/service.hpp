#pragma once
// The file-system service's part for one resource, standing in for the
// macOS service that loads an extension: probe the resource, load it into a
// volume, activate and mount that volume, serve it until it is unmounted
// from outside or the process gets SIGINT, SIGTERM or SIGHUP, then unmount,
// deactivate, release the volume and unload the resource.
//
//   run_service(extension, {.resource = device, .mount_point = "/mnt/q"});

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_platform/fskit/identifiers.hpp"
#include "qv_platform/fskit/kernel_device.hpp"
#include "qv_platform/fskit/resource.hpp"
#include "qv_platform/fskit/unary_file_system.hpp"

namespace qv_platform::fskit {

struct ServiceRequest {
  std::shared_ptr<Resource> resource;
  std::filesystem::path mount_point;
  TaskOptions options;
  // The source shown in the mount table.
  std::string fs_name = "quorvelfs";
  // Called with the loaded volume before it is activated, while nothing
  // else uses it: the moment to change what the volume serves. A failure
  // ends the service before anything is mounted.
  std::function<std::expected<void, qv_base::ErrorChain>(Volume&)> before_mount;
  // Called once the volume is mounted and answers requests.
  std::function<void()> on_mounted;
  // Where the kernel moves the file bytes of a volume with kernel-offloaded
  // I/O; null: the image of an ImageBlockDevice resource, reopened by its
  // path for reading and writing.
  std::shared_ptr<KernelDevice> kernel_device;
};

// The step that failed and why: "loadResource: Failed to initialize
// filesystem core", "mount at \"/mnt/q\": ...".
struct ServiceError {
  std::string text;
};

// Serves `request.resource` with the extension's file system. SIGINT,
// SIGTERM and SIGHUP are blocked in the calling thread while it serves (and
// in the session's threads) and taken as the request to stop. The process, a
// server from then on, gives memory back as it frees it (freed_memory.hpp).
[[nodiscard]] std::expected<void, ServiceError> run_service(UnaryFileSystemExtension& extension,
                                                            const ServiceRequest& request);

}  // namespace qv_platform::fskit
