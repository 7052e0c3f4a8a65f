#pragma once
// The extension's principal object (QuorvelFSKitExtension): it offers one
// unary file system for its whole life.

#include "quorvelfs_fskit/services.hpp"
#include "quorvelfs_fskit/unary.hpp"
#include "qv_platform/fskit/unary_file_system.hpp"

namespace quorvelfs_fskit {

class QuorvelFSKitExtension final : public qv_platform::fskit::UnaryFileSystemExtension {
 public:
  explicit QuorvelFSKitExtension(ExtensionServices services = ExtensionServices::production())
      : file_system_(std::move(services)) {}

  [[nodiscard]] qv_platform::fskit::UnaryFileSystem& file_system() override { return file_system_; }

 private:
  QuorvelFsUnary file_system_;
};

}  // namespace quorvelfs_fskit
