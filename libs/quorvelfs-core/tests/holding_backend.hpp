#pragma once
// A content backend for race tests: contents live in memory, and the next
// write or flush of written contents can be held just before it reaches
// them, so a test can run another operation in the gap.

#include <memory>
#include <mutex>
#include <optional>

#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "qv_testkit/host_calls_twin.hpp"

namespace quorvelfs_core::testing {

class HoldingBackend final : public storage::StorageBackend {
 public:
  explicit HoldingBackend(std::optional<std::uint64_t> capacity = std::nullopt)
      : memory_(capacity) {}

  // The next write waits before it stores its bytes until the hold is released.
  [[nodiscard]] qv_testkit::Hold hold_next_write() {
    auto gate = std::make_shared<qv_testkit::CallGate>();
    std::lock_guard lock(mutex_);
    held_write_ = gate;
    return qv_testkit::Hold(std::move(gate));
  }

  FsResult<std::size_t> write(ContentId content, std::uint64_t offset,
                              std::string_view bytes) override {
    std::shared_ptr<qv_testkit::CallGate> gate;
    {
      std::lock_guard lock(mutex_);
      gate = std::exchange(held_write_, nullptr);
    }
    if (gate) {
      gate->arrive();
      gate->wait_for_release();
    }
    return memory_.write(content, offset, bytes);
  }

  // The next `sync_written` waits until the hold is released.
  [[nodiscard]] qv_testkit::Hold hold_next_sync_written() {
    auto gate = std::make_shared<qv_testkit::CallGate>();
    std::lock_guard lock(mutex_);
    held_sync_ = gate;
    return qv_testkit::Hold(std::move(gate));
  }
  // How many times `sync_written` was called.
  [[nodiscard]] std::size_t sync_written_calls() const {
    std::lock_guard lock(mutex_);
    return sync_calls_;
  }

  FsResult<void> sync_written() override {
    std::shared_ptr<qv_testkit::CallGate> gate;
    {
      std::lock_guard lock(mutex_);
      ++sync_calls_;
      gate = std::exchange(held_sync_, nullptr);
    }
    if (gate) {
      gate->arrive();
      gate->wait_for_release();
    }
    return {};
  }

  FsResult<std::size_t> read(ContentId content, std::uint64_t offset,
                             std::span<char> buffer) override {
    return memory_.read(content, offset, buffer);
  }
  FsResult<void> truncate(ContentId content, std::uint64_t size) override {
    return memory_.truncate(content, size);
  }
  FsResult<ContentId> allocate(std::string_view bytes) override { return memory_.allocate(bytes); }
  FsResult<ContentId> clone_cow(ContentId content) override { return memory_.clone_cow(content); }
  FsResult<void> release(ContentId content) override { return memory_.release(content); }
  std::optional<std::uint64_t> usage_bytes() const override { return memory_.usage_bytes(); }
  FsResult<void> fallocate(ContentId content, bool punch_hole, std::uint64_t offset,
                           std::uint64_t length) override {
    return memory_.fallocate(content, punch_hole, offset, length);
  }
  FsResult<std::uint64_t> copy_range(ContentId source, std::uint64_t source_offset,
                                     ContentId destination, std::uint64_t destination_offset,
                                     std::uint64_t length) override {
    return memory_.copy_range(source, source_offset, destination, destination_offset, length);
  }
  FsResult<void> seal(ContentId content) override { return memory_.seal(content); }

 private:
  storage::InMemoryBackend memory_;
  mutable std::mutex mutex_;
  std::shared_ptr<qv_testkit::CallGate> held_write_;
  std::shared_ptr<qv_testkit::CallGate> held_sync_;
  std::size_t sync_calls_ = 0;
};

}  // namespace quorvelfs_core::testing
