/*
 * Checks cloning a file by reflink on a volume that cannot do it, so the failures are the subject.
 * Host calls go through a twin that can count them and make the next one fail, which lets the
 * tests check both the reported error and whether the host was asked at all. The capability cache
 * and the environment variable that turns clones off are tested the same way.
 */
#include "quorvelfs_core/reflink.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::reflink {
namespace {

namespace fs = std::filesystem;
using qv_platform::HostCall;

class ReflinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(source()) << "bytes";
    // This probe goes through the twin too, so the Ficlone count may not be zero when a test body
    // starts. A skip in SetUp also keeps the test body from running.
    if (ReflinkCapabilityCache().supports_reflink_cached(*twin_, scratch_.path()))
      GTEST_SKIP() << "the scratch volume clones files; these cases need one that does not";
  }
  [[nodiscard]] fs::path source() const { return scratch_.path() / "source"; }

  qv_testkit::TempDir scratch_{"qv-reflink"};
  std::shared_ptr<qv_testkit::HostCallsTwin> twin_ = std::make_shared<qv_testkit::HostCallsTwin>();
};

TEST_F(ReflinkTest, EachFailureHasItsKindAndLeavesNoDestination) {
  const fs::path destination = scratch_.path() / "clone";
  const auto refused = try_reflink(*twin_, source(), destination);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, ReflinkFailure::NotSupported);
  EXPECT_EQ(refused.error().error.kind(), FsErrorKind::Unsupported);
  EXPECT_FALSE(fs::exists(destination));

  twin_->fail_next(HostCall::Ficlone, EXDEV);
  const auto apart = try_reflink(*twin_, source(), destination);
  ASSERT_FALSE(apart);
  EXPECT_EQ(apart.error().failure, ReflinkFailure::DifferentVolumes);
  EXPECT_EQ(apart.error().error.display(), "io error: src and dst on different volumes");
  EXPECT_FALSE(fs::exists(destination));

  // With the name taken the clone stops at EEXIST, and the file must not be removed as if it were
  // the leftover of a failed clone.
  std::ofstream(destination) << "taken";
  const auto exists = try_reflink(*twin_, source(), destination);
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().failure, ReflinkFailure::Host);
  ASSERT_NE(exists.error().error.os_error(), nullptr);
  EXPECT_EQ(exists.error().error.os_error()->code, EEXIST);
  std::string kept;
  std::ifstream(destination) >> kept;
  EXPECT_EQ(kept, "taken") << "an existing destination is left alone";

  // The explicit length 2 keeps the NUL in the string; without it the literal would end there and
  // the path would stay valid.
  const fs::path with_nul(source().string() + std::string("\0x", 2));
  const std::size_t opens = twin_->count(HostCall::Openat);
  const auto nul = try_reflink(*twin_, with_nul, scratch_.path() / "other");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().failure, ReflinkFailure::Host);
  EXPECT_EQ(twin_->count(HostCall::Openat), opens) << "a NUL path reaches no host call";
}

TEST_F(ReflinkTest, TheProbeLeavesNoFileAndIsMadeOncePerDirectory) {
  ReflinkCapabilityCache cache;
  const std::size_t before = twin_->count(HostCall::Ficlone);
  EXPECT_FALSE(cache.supports_reflink_cached(*twin_, scratch_.path()));
  // The same directory spelled with a trailing dot must find the cached answer, so the two calls
  // add one Ficlone between them.
  EXPECT_FALSE(cache.supports_reflink_cached(*twin_, scratch_.path() / "."));
  EXPECT_EQ(twin_->count(HostCall::Ficlone), before + 1);
  EXPECT_FALSE(fs::exists(scratch_.path() / kProbeSourceName));
  EXPECT_FALSE(fs::exists(scratch_.path() / kProbeDestinationName));
  EXPECT_FALSE(cache.supports_reflink_cached(*twin_, scratch_.path() / "missing"))
      << "an unwritable directory answers no";
}

TEST_F(ReflinkTest, TheEnvironmentTurnsClonesOffUnlessItSaysOtherwise) {
  // Blanks around the value and letter case are ignored, so " ON " disables clones and "OFF" does
  // not; a null value stands for an unset variable.
  const struct {
    const char* value;
    bool disabled;
  } cases[] = {{"1", true},    {"yes", true},    {" ON ", true},        {"0", false},
               {"OFF", false}, {"False", false}, {" disabled ", false}, {"", false},
               {"no", false},  {"\xff", false},  {nullptr, false}};
  for (const auto& c : cases) {
    const qv_testkit::ScopedEnv variable("QUORVELFS_DISABLE_REFLINK", c.value);
    EXPECT_EQ(reflink_disabled_by_environment(), c.disabled) << (c.value ? c.value : "(unset)");
  }
  const qv_testkit::ScopedEnv variable("QUORVELFS_DISABLE_REFLINK", "1");
  const std::size_t opens = twin_->count(HostCall::Openat);
  // A fresh cache holds no answer yet, so only the variable can explain that no file is opened.
  EXPECT_FALSE(ReflinkCapabilityCache().supports_reflink_cached(*twin_, scratch_.path()));
  EXPECT_EQ(twin_->count(HostCall::Openat), opens) << "the directory is not touched";
}

}  // namespace
}  // namespace quorvelfs_core::reflink
