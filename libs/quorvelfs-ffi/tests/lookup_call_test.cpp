// qf_lookup: one call that answers what qf_getattr and qf_resolve_id
// answer for a path, over every kind of object a path can reach (made in
// the upper tree, only in the lower layer, copied up from it, synthetic,
// in a named branch) and every way a path can fail.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffi_test_support.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_ffi::testing {
namespace {

namespace fs = std::filesystem;

// Bytes of the record before its times: size, kind, mode, uid, gid, nlink.
constexpr std::size_t kRecordBeforeTimes = 25;
// The 25 bytes before the times and four times of 8 bytes: 25 + 32 = 57.
constexpr std::size_t kRecordWritten = 57;
// Preset into the id before each call, so that a failing call that writes it is noticed.
constexpr std::uint64_t kUntouched = 0xDEAD'BEEF'DEAD'BEEF;

class LookupCallTest : public EngineTest {
 protected:
  // The base SetUp must run first, as it makes the engine behind handle_. The lower files exist
  // before the overlay root is set, and the branch is made last so that its snapshot holds every
  // change above it.
  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directories(lower_.path() / "lower-dir");
    std::ofstream(lower_.path() / "lower-file") << "lower";
    std::ofstream(lower_.path() / "lower-dir" / "nested") << "nested";
    std::ofstream(lower_.path() / "copied") << "copied";
    std::ofstream(lower_.path() / "removed") << "removed";
    ASSERT_EQ(qf_set_overlay_root(handle_, lower_.path().c_str()), 0);
    ASSERT_EQ(qf_mknod(handle_, kPid, "/upper-file", S_IFREG | 0640, 0), 0);
    ASSERT_EQ(qf_mkdir(handle_, kPid, "/upper-dir", 0750), 0);
    ASSERT_EQ(qf_symlink(handle_, kPid, "upper-file", "/link"), 0);
    ASSERT_EQ(qf_set_mode(handle_, kPid, "/copied", 0600), 0);  // copied up
    ASSERT_EQ(qf_unlink(handle_, kPid, "/removed"), 0);         // whited out
    branch_ = make_branch();
  }

  // A fixture's members outlive TearDown, so this directory is still there while the engine is
  // destroyed.
  qv_testkit::TempDir lower_{"qf-lookup-call"};
  quorvelfs_core::BranchId branch_;
};

TEST_F(LookupCallTest, AnswersTheRecordOfQfGetattrAndTheIdOfQfResolveId) {
  struct Case {
    std::string path;
    std::int32_t code;
    // The synthetic directories show the time they are asked at, which may
    // tick between two calls.
    bool times_are_now = false;
  };
  const std::string missing_branch = "/branches/" + std::string(16, 'f');
  // The code is what both qf_lookup and qf_getattr must answer. A path through a plain file gives
  // 20, while a missing name gives 2, and so does /removed although the lower layer still has that
  // file.
  const std::vector<Case> cases = {
      {"/", 0},
      {"/upper-file", 0},
      {"/upper-dir", 0},
      {"/link", 0},
      {"/lower-file", 0},
      {"/lower-dir", 0},
      {"/lower-dir/nested", 0},
      {"/copied", 0},
      {"/branches", 0, true},
      {branch_path(branch_), 0, true},
      {branch_path(branch_, "/lower-file"), 0},
      {branch_path(branch_, "/lower-dir/nested"), 0},
      {branch_path(branch_, "/upper-file"), 0},
      {branch_path(branch_, "/copied"), 0},
      {"/missing", 2},
      {"/removed", 2},
      {"/lower-dir/missing", 2},
      {"/upper-file/below", 20},
      {missing_branch, 2},
      {missing_branch + "/upper-file", 2},
      {branch_path(branch_, "/missing"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::array<std::uint8_t, 60> looked_up{};
    // Set anew for each path, so an id left by an earlier case cannot pass for this one's.
    std::uint64_t id = kUntouched;
    const std::int32_t code =
        qf_lookup(handle_, kPid, c.path.c_str(), looked_up.data(), looked_up.size(), &id);
    ASSERT_EQ(code, c.code);
    std::array<std::uint8_t, 60> read{};
    ASSERT_EQ(qf_getattr(handle_, kPid, c.path.c_str(), read.data(), read.size()), code);
    if (code != 0) {
      EXPECT_EQ(id, kUntouched) << "written only on success";
      continue;
    }
    // Synthetic directories are compared up to byte 25, before the times, and all others over the
    // full 57. The last three bytes of the buffers belong to no record and are left out.
    const std::size_t compared = c.times_are_now ? kRecordBeforeTimes : kRecordWritten;
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + compared, looked_up.begin()));
    std::uint64_t resolved = 0;
    ASSERT_EQ(qf_resolve_id(handle_, kPid, c.path.c_str(), &resolved, nullptr), 0);
    EXPECT_EQ(id, resolved);
    EXPECT_NE(id, 0u);
  }
}

// Unlike a path that cannot be found, a bad argument gives 22, and the id stays as it was.
TEST_F(LookupCallTest, ChecksItsArgumentsAsEveryCallDoes) {
  std::array<std::uint8_t, 60> buffer{};
  const char* const not_utf8 = "/\xff";
  struct Case {
    const char* what;
    std::uint64_t handle;
    const char* path;
    std::uint8_t* buffer;
    std::uint64_t buffer_size;
    bool with_id;
  };
  // Each row spoils one argument and keeps the rest valid, so the 22 has a single cause. A buffer
  // of 59 bytes would hold the 57 written, but the call asks for 60.
  const std::vector<Case> cases = {
      {"null path", handle_, nullptr, buffer.data(), buffer.size(), true},
      {"null buffer", handle_, "/upper-file", nullptr, buffer.size(), true},
      {"empty buffer", handle_, "/upper-file", buffer.data(), 0, true},
      {"buffer short of the record", handle_, "/upper-file", buffer.data(), 59, true},
      {"null id", handle_, "/upper-file", buffer.data(), buffer.size(), false},
      {"path not UTF-8", handle_, not_utf8, buffer.data(), buffer.size(), true},
      {"no such engine", handle_ + 1000, "/upper-file", buffer.data(), buffer.size(), true},
  };
  for (const Case& c : cases) {
    std::uint64_t id = kUntouched;
    // For the "null id" row no pointer is passed at all, so the check of id after it holds by
    // itself.
    EXPECT_EQ(qf_lookup(c.handle, kPid, c.path, c.buffer, c.buffer_size, c.with_id ? &id : nullptr),
              22)
        << c.what;
    EXPECT_EQ(id, kUntouched) << c.what;
  }
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
