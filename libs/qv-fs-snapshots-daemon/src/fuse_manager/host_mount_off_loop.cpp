/*
 * Runs HostMount::find and HostMount::detach as closures on a requester's lane and hands the
 * outcome to the awaiting coroutine. A failure of the lane and a failure of the closure are folded
 * into one result, so the caller has a single error to test.
 */
#include "fuse_manager/host_mount_off_loop.hpp"

#include <functional>
#include <utility>

#include "server/off_loop_lookup.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

asio::awaitable<FoundHostMount> find_host_mount_off_loop(
    server::RequesterLane lane, std::shared_ptr<const HeldPlace> mount_point,
    std::shared_ptr<qv_platform::HostCalls> host) {
  std::function<FoundHostMount()> find = [mount_point, host] {
    return HostMount::find(*host, mount_point->directory);
  };
  auto found = co_await server::look_up_off_loop(std::move(lane), std::move(find));
  // This error means the closure gave no result at all; an error from HostMount::find sits inside
  // *found and is passed on below.
  if (!found)
    co_return std::unexpected(std::move(found).error());
  co_return *std::move(found);
}

asio::awaitable<std::expected<void, std::string>> detach_host_mount_off_loop(
    server::RequesterLane lane, std::shared_ptr<const HeldPlace> mount_point,
    std::shared_ptr<qv_platform::HostCalls> host) {
  using Detached = std::expected<void, std::string>;
  std::function<Detached()> detach = [mount_point, host]() -> Detached {
    // Looked up afresh in the same piece of work that detaches, so no mount found earlier is
    // relied on. Finding none counts as success, which makes a repeated detach harmless.
    const auto found = HostMount::find(*host, mount_point->directory);
    if (!found)
      return std::unexpected(found.error().with_causes());
    if (!*found)
      return {};
    // Detaching takes what was mounted below it along: nothing of the
    // host's is left on the directory.
    if (auto detached = (*found)->detach(*host); !detached)
      return std::unexpected("failed to detach the mount on " + mount_point->shown + ": " +
                             detached.error().text());
    return {};
  };
  auto detached = co_await server::look_up_off_loop(std::move(lane), std::move(detach));
  if (!detached)
    co_return std::unexpected(detached.error().with_causes());
  co_return *std::move(detached);
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
