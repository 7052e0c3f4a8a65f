#pragma once
// An engine made and destroyed through the C interface, and readers of what
// the C calls hand back.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "quorvelfs_ffi/engine_registry.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

namespace quorvelfs_ffi::testing {

inline constexpr std::uint32_t kPid = 4242;

// The packed attribute record, decoded.
struct Record {
  std::uint64_t size = 0;
  std::uint8_t kind = 0;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t nlink = 0;
  std::int64_t times[4] = {};
};

template <class Value>
Value read_le(const std::uint8_t* bytes) {
  std::make_unsigned_t<Value> value = 0;
  for (std::size_t i = sizeof(Value); i-- > 0;)
    value = static_cast<std::make_unsigned_t<Value>>((value << 8) | bytes[i]);
  return static_cast<Value>(value);
}

inline Record decode_record(const std::uint8_t* bytes) {
  Record record;
  record.size = read_le<std::uint64_t>(bytes);
  record.kind = bytes[8];
  record.mode = read_le<std::uint32_t>(bytes + 9);
  record.uid = read_le<std::uint32_t>(bytes + 13);
  record.gid = read_le<std::uint32_t>(bytes + 17);
  record.nlink = read_le<std::uint32_t>(bytes + 21);
  for (std::size_t i = 0; i < 4; ++i)
    record.times[i] = read_le<std::int64_t>(bytes + 25 + 8 * i);
  return record;
}

// NUL-terminated names as a list.
inline std::vector<std::string> split_names(const std::uint8_t* bytes, std::uint64_t length) {
  std::vector<std::string> names;
  const char* text = reinterpret_cast<const char*>(bytes);
  for (std::uint64_t offset = 0; offset < length;) {
    names.emplace_back(text + offset);
    offset += names.back().size() + 1;
  }
  return names;
}

// Holds the thread that makes the first change inside the engine until the
// test lets it go.
class BlockingSink final : public quorvelfs_core::vfs::EventSink {
 public:
  void on_event(const quorvelfs_core::vfs::EventKind&) override {
    if (entered_once_.exchange(true))
      return;
    entered_.set_value();
    release_.get_future().wait();
  }

  std::promise<void> entered_;
  std::promise<void> release_;

 private:
  std::atomic<bool> entered_once_ = false;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qf_fs_create("{}", &handle_), 0); }
  void TearDown() override { qf_fs_destroy(handle_); }

  // The engine behind the handle, for what the C calls of these tests do
  // not reach (snapshots and branches, a blocking event sink).
  [[nodiscard]] std::shared_ptr<FsCore> engine() const {
    return engine_registry().get_core(handle_);
  }

  // A new branch made from a snapshot of the default branch.
  quorvelfs_core::BranchId make_branch() {
    const auto snapshot = engine()->snapshot_create(std::nullopt);
    EXPECT_TRUE(snapshot.has_value());
    const auto branch = engine()->branch_create_from_snapshot_with_policy(
        *snapshot, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(branch.has_value());
    return *branch;
  }

  static std::string branch_path(quorvelfs_core::BranchId branch, std::string_view rest = "") {
    return "/branches/" + branch.to_string() + std::string(rest);
  }

  // The listing's names; the result code through `result` when asked.
  std::vector<std::string> list(const std::string& path, std::int32_t* result = nullptr) {
    std::vector<std::uint8_t> buffer(16384);
    std::uint64_t used = 0;
    const std::int32_t code =
        qf_readdir(handle_, kPid, path.c_str(), buffer.data(), buffer.size(), &used);
    if (result != nullptr)
      *result = code;
    return code == 0 ? split_names(buffer.data(), used) : std::vector<std::string>{};
  }

  std::int32_t getattr(const std::string& path, Record& record) {
    std::uint8_t buffer[64] = {};
    const std::int32_t code = qf_getattr(handle_, kPid, path.c_str(), buffer, sizeof buffer);
    if (code == 0)
      record = decode_record(buffer);
    return code;
  }

  std::uint64_t handle_ = 0;
};

}  // namespace quorvelfs_ffi::testing
