#pragma once
// A file system over the scripted C interface, a hand-driven clock, a
// private debug directory and a log capture, with one caller installed for
// the requests the test makes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorvelfs_fskit/unary.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_platform/fskit/audit_token.hpp"
#include "qv_testkit/fskit_fakes.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"
#include "scripted_core_calls.hpp"

namespace quorvelfs_fskit::testing {

namespace fskit = qv_platform::fskit;

inline constexpr fskit::AuditToken kRootCaller{4242, 7, 0, 0};

class ExtensionFixture : public ::testing::Test {
 protected:
  [[nodiscard]] ExtensionServices services() {
    return {core_, clock_, qv_platform::posix_host_calls(), debug_directory_.path()};
  }

  // Loads `resource` and answers the volume, failing the test when the load fails.
  [[nodiscard]] std::shared_ptr<QuorvelFsVolume> load(
      const std::shared_ptr<fskit::Resource>& resource) {
    qv_testkit::ReplyRecorder<std::shared_ptr<fskit::Volume>> loaded;
    unary_.load_resource(resource, {}, loaded.reply("loadResource"));
    const auto result = loaded.result();
    if (!result) {
      ADD_FAILURE() << "load failed: " << result.error();
      return nullptr;
    }
    return std::dynamic_pointer_cast<QuorvelFsVolume>(*result);
  }
  [[nodiscard]] std::shared_ptr<QuorvelFsVolume> load_plain_volume() {
    return load(std::make_shared<qv_testkit::FakeResource>());
  }

  // The messages logged at `level`, in order.
  [[nodiscard]] std::vector<std::string> messages(qv_trace::Level level) const {
    std::vector<std::string> found;
    for (const auto& event : capture_.events())
      if (event.level == level)
        found.push_back(event.message);
    return found;
  }

  ScriptedCoreCalls core_;
  qv_testkit::ManualClock clock_;
  qv_testkit::TempDir debug_directory_{"quorvelfs-fskit"};
  qv_trace::CaptureSubscriber capture_;
  qv_trace::ScopedSubscriber installed_{capture_};
  fskit::FixedCaller caller_{kRootCaller};
  fskit::CallerScope caller_scope_{caller_};
  QuorvelFsUnary unary_{services()};
};

// The answer of an operation that replies through a `Reply<T>`.
template <class T, class Operation>
fskit::FsResult<T> answer_of(Operation&& operation) {
  qv_testkit::ReplyRecorder<T> recorder;
  operation(recorder.reply());
  EXPECT_TRUE(recorder.answered());
  return recorder.result();
}

}  // namespace quorvelfs_fskit::testing
