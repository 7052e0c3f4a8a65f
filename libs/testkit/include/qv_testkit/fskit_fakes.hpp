#pragma once
// Test doubles of the resource side of FSKit: a resource that is not a
// block device, a block device over bytes in memory that records its reads
// and can fail them, and a recorder of the one answer of a reply handler.
//
//   auto device = std::make_shared<FakeBlockDevice>(FakeBlockDevice::Geometry{8, 4096});
//   device->set_contents("QUORVELFS_MARKER_INMEMORY");
//   ReplyRecorder<std::shared_ptr<Volume>> loaded;
//   file_system.load_resource(device, {}, loaded.reply());
//   ASSERT_TRUE(loaded.succeeded());

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv_platform/fskit/error.hpp"
#include "qv_platform/fskit/reply.hpp"
#include "qv_platform/fskit/resource.hpp"

namespace qv_testkit {

class FakeResource final : public qv_platform::fskit::Resource {
 public:
  explicit FakeResource(std::string description = "fake resource")
      : description_(std::move(description)) {}
  [[nodiscard]] std::string description() const override { return description_; }

 private:
  std::string description_;
};

class FakeBlockDevice final : public qv_platform::fskit::BlockDeviceResource {
 public:
  struct Geometry {
    std::uint64_t block_count = 0;
    std::uint64_t block_size = 0;
  };
  struct Read {
    std::uint64_t offset = 0;
    std::size_t length = 0;
    friend bool operator==(const Read&, const Read&) = default;
  };

  explicit FakeBlockDevice(Geometry geometry, std::string bsd_name = "disk9")
      : geometry_(geometry), bsd_name_(std::move(bsd_name)) {}

  // The device's bytes from offset 0; reads past them find nothing, as at
  // the end of a device.
  void set_contents(std::string bytes);
  // Every later read fails with `error`.
  void fail_reads(qv_platform::fskit::FsError error);

  [[nodiscard]] std::string description() const override { return "fake device " + bsd_name_; }
  [[nodiscard]] std::uint64_t block_count() const override { return geometry_.block_count; }
  [[nodiscard]] std::uint64_t block_size() const override { return geometry_.block_size; }
  [[nodiscard]] std::string bsd_name() const override { return bsd_name_; }
  [[nodiscard]] qv_platform::fskit::FsResult<std::size_t> read(std::span<char> buffer,
                                                               std::uint64_t offset) override;

  [[nodiscard]] std::vector<Read> reads() const;

 private:
  Geometry geometry_;
  std::string bsd_name_;
  mutable std::mutex mutex_;
  std::string contents_;
  std::optional<qv_platform::fskit::FsError> read_error_;
  std::vector<Read> reads_;
};

// Keeps the answer of one reply handler.
template <class T>
class ReplyRecorder {
 public:
  [[nodiscard]] qv_platform::fskit::Reply<T> reply(
      std::string_view operation = "recorded operation") {
    return qv_platform::fskit::Reply<T>(operation, [this](qv_platform::fskit::FsResult<T> result) {
      const std::lock_guard lock(mutex_);
      result_.emplace(std::move(result));
    });
  }

  [[nodiscard]] bool answered() const {
    const std::lock_guard lock(mutex_);
    return result_.has_value();
  }
  [[nodiscard]] bool succeeded() const {
    const std::lock_guard lock(mutex_);
    return result_ && result_->has_value();
  }
  // The answer; throws std::bad_optional_access before one came.
  [[nodiscard]] qv_platform::fskit::FsResult<T> result() const {
    const std::lock_guard lock(mutex_);
    return result_.value();
  }
  // The POSIX error number of a failed answer, 0 for a success.
  [[nodiscard]] int error_code() const {
    const std::lock_guard lock(mutex_);
    return result_.value() ? 0 : result_->error().code;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<qv_platform::fskit::FsResult<T>> result_;
};

}  // namespace qv_testkit
