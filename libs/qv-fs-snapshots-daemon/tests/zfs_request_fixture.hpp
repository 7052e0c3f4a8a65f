#pragma once
// A test of the owned and exact ZFS requests: the fake pool of ZfsTest, a
// flush whose host calls a twin counts (and can fail), a clock the test
// sets, and a protected mount root inside the test's directory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qv_domain_types/workspace.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_context.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"
#include "qv_platform/file_system_flush.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "wire_bytes.hpp"
#include "zfs_fixture.hpp"

namespace qv_fs_snapshots_daemon::testing {

// 2030-01-01T00:00:00Z, after the tests' "now" (2024).
inline constexpr std::uint64_t kLeaseExpiry = 1893456000;

// The identity a request presents: alice's lease-1 on feature.x.
inline types::ZfsResourceIdentity owned_identity(
    std::uint64_t expires = kLeaseExpiry,
    std::string_view lifecycle = types::kEphemeralWorkspaceLifecycle) {
  return {.owner = text("alice"),
          .branch = text("feature.x"),
          .lease_id = text("lease-1"),
          .lease_expires_epoch = expires,
          .lifecycle = text(std::string(lifecycle))};
}

inline std::string text_of(const types::ByteString& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The text of an ErrorText reply, or "" for any other.
inline std::string error_text(const types::Response& reply) {
  const auto* error = std::get_if<types::response::ErrorText>(&reply);
  return error == nullptr ? std::string() : text_of(error->value);
}

// A ZfsMountpoint reply carrying `path`.
inline types::Response mounted_at(std::string_view path) {
  return types::response::ZfsMountpoint{text(path)};
}

// The path of a ZfsMountpoint reply, or "" for any other.
inline std::string mountpoint_path(const types::Response& reply) {
  const auto* mounted = std::get_if<types::response::ZfsMountpoint>(&reply);
  return mounted == nullptr ? std::string() : text_of(mounted->value);
}

class ZfsRequestTest : public ZfsTest {
 protected:
  // Writes `identity` on `name` as locally set properties.
  void stamp(const std::string& name,
             const types::ZfsResourceIdentity& identity = owned_identity()) {
    zfs_.set_property(name, "qv:owner", text_of(identity.owner))
        .set_property(name, "qv:branch", text_of(identity.branch))
        .set_property(name, "qv:lease-id", text_of(identity.lease_id))
        .set_property(name, "qv:lease-expires", std::to_string(identity.lease_expires_epoch))
        .set_property(name, "qv:lifecycle", text_of(identity.lifecycle));
  }

  // The protected mountpoint a dataset's name gives.
  [[nodiscard]] std::filesystem::path protected_mountpoint(const std::string& dataset) const {
    return mount_root_ / qv_domain_types::workspace::zfs_clone_mount_component(dataset);
  }

  std::shared_ptr<qv_testkit::HostCallsTwin> flush_host_ =
      std::make_shared<qv_testkit::HostCallsTwin>();
  qv_platform::LinuxFileSystemFlush flush_{flush_host_};
  qv_testkit::ManualClock clock_;
  std::filesystem::path mount_root_ = dir_.path() / "clones";
  operations::ZfsContext context_{
      .runner = runner_, .mount_root = mount_root_, .flush = flush_, .clock = clock_};
};

}  // namespace qv_fs_snapshots_daemon::testing
