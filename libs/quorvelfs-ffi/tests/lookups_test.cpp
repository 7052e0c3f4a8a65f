// Attributes, identifiers, listings and link targets through the C calls.

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "ffi_test_support.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_ffi/attribute_record.hpp"

namespace quorvelfs_ffi::testing {
namespace {

using quorvelfs_core::BranchId;

// Sets each attribute to a distinct value, so that two fields swapped or read at a wrong offset
// would not compare equal.
TEST_F(EngineTest, AttributeRecordOfAFileFillsFiftySevenBytesOnly) {
  ASSERT_EQ(qf_mknod(handle_, kPid, "/file", 0100640, 0), 0);
  ASSERT_EQ(qf_truncate(handle_, kPid, "/file", 300), 0);
  ASSERT_EQ(qf_set_owner(handle_, kPid, "/file", 501, 20), 0);
  ASSERT_EQ(qf_set_times(handle_, kPid, "/file", 11, 22, 33, 44), 0);

  // All 60 bytes are preset, so the last three show whether the call writes past the 57 bytes of
  // the record.
  std::uint8_t buffer[60];
  std::fill(std::begin(buffer), std::end(buffer), 0xAB);
  ASSERT_EQ(qf_getattr(handle_, kPid, "/file", buffer, 60), 0);
  const Record record = decode_record(buffer);
  EXPECT_EQ(record.size, 300u);
  EXPECT_EQ(record.kind, 0);
  EXPECT_EQ(record.mode, 0100640u);
  EXPECT_EQ(record.uid, 501u);
  EXPECT_EQ(record.gid, 20u);
  EXPECT_EQ(record.nlink, 1u);
  EXPECT_EQ(record.times[0], 11);
  EXPECT_EQ(record.times[1], 22);
  EXPECT_EQ(record.times[3], 44);
  EXPECT_EQ(buffer[57], 0xAB);
  EXPECT_EQ(buffer[58], 0xAB);
  EXPECT_EQ(buffer[59], 0xAB);

  // Room for all 57 bytes is not enough: the call wants 60 and refuses 59. The rule is the same
  // for a synthetic directory and for the root.
  std::uint8_t short_buffer[59] = {};
  EXPECT_EQ(qf_getattr(handle_, kPid, "/file", short_buffer, 59), 22);
  EXPECT_EQ(qf_getattr(handle_, kPid, "/branches", short_buffer, 59), 22);
  EXPECT_EQ(qf_getattr(handle_, kPid, "/", short_buffer, 0), 22);
}

TEST_F(EngineTest, TheModeCarriesTheSetIdAndStickyBits) {
  ASSERT_EQ(qf_mknod(handle_, kPid, "/tool", 0100755, 0), 0);
  // The new mode holds permission and set-id bits but no file type. The type given at creation
  // stays, so 0100000 and 06755 read back as 0106755.
  ASSERT_EQ(qf_set_mode(handle_, kPid, "/tool", 06755), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/shared", 01777), 0);
  std::uint8_t buffer[60] = {};
  ASSERT_EQ(qf_getattr(handle_, kPid, "/tool", buffer, 60), 0);
  EXPECT_EQ(decode_record(buffer).mode, 0106755u);
  ASSERT_EQ(qf_getattr(handle_, kPid, "/shared", buffer, 60), 0);
  EXPECT_EQ(decode_record(buffer).mode, 0041777u);
}

// For a fifo or a socket the mode shows the type bits of a regular file, 0100000. What they really
// are is told by the kind byte alone, so a reader of the record must not derive the kind from the
// mode.
TEST_F(EngineTest, KindsAndTypeBitsOfSpecialFilesDirectoriesAndLinks) {
  ASSERT_EQ(qf_mknod(handle_, kPid, "/fifo", 0010644, 0), 0);
  ASSERT_EQ(qf_mknod(handle_, kPid, "/socket", 0140600, 0), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/dir", 0750), 0);
  ASSERT_EQ(qf_symlink(handle_, kPid, "dir", "/link"), 0);
  const struct {
    const char* path;
    std::uint8_t kind;
    std::uint32_t type_bits;
  } cases[] = {
      {"/fifo", 3, 0100000},
      {"/socket", 6, 0100000},
      {"/dir", 1, 0040000},
      {"/link", 2, 0120000},
  };
  for (const auto& expected : cases) {
    Record record;
    ASSERT_EQ(getattr(expected.path, record), 0) << expected.path;
    EXPECT_EQ(record.kind, expected.kind) << expected.path;
    EXPECT_EQ(record.mode & 0170000, expected.type_bits) << expected.path;
  }
}

TEST_F(EngineTest, BranchDirectoriesHaveSyntheticAttributes) {
  const BranchId branch = make_branch();
  // Taken before the calls, as these directories show the time they are asked at. The check is for
  // at least this value, since the second may tick in between.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  // The form without a leading slash is accepted as the same directory.
  for (const std::string& path :
       {std::string("/branches"), std::string("branches"), branch_path(branch)}) {
    Record record;
    ASSERT_EQ(getattr(path, record), 0) << path;
    EXPECT_EQ(record.size, 4096u);
    EXPECT_EQ(record.kind, 1);
    EXPECT_EQ(record.mode, 040755u);
    EXPECT_EQ(record.uid, 0u);
    EXPECT_EQ(record.nlink, 2u);
    EXPECT_GE(record.times[2], before);
  }
  Record record;
  const std::string missing = branch_path(BranchId{0xdead});
  EXPECT_EQ(getattr(missing, record), 2);
  std::uint8_t short_buffer[8] = {};
  // For a branch that does not exist the path is judged before the buffer: 8 bytes are too few,
  // yet the answer is 2 and not 22.
  EXPECT_EQ(qf_getattr(handle_, kPid, missing.c_str(), short_buffer, sizeof short_buffer), 2);
  // Plain paths, and so the engine's answer.
  EXPECT_EQ(getattr("//branches", record), 2);
  EXPECT_EQ(getattr("/branches/", record), 2);
  EXPECT_EQ(getattr("/branches/" + BranchId{0xabc}.to_string() + "X", record), 2);
}

TEST_F(EngineTest, PathsInABranchDirectoryReadThatBranch) {
  const BranchId branch = make_branch();
  // Special files are never made in a branch; links and directories are.
  ASSERT_EQ(qf_symlink(handle_, kPid, "x", branch_path(branch, "/only-there").c_str()), 0);
  Record record;
  EXPECT_EQ(getattr(branch_path(branch, "/only-there"), record), 0);
  EXPECT_EQ(getattr("/only-there", record), 2);
  // A slash after the branch id names the branch's root, a directory. This differs from
  // "/branches/" with no id after it, which is not found.
  EXPECT_EQ(getattr(branch_path(branch, "/"), record), 0);
  EXPECT_EQ(record.kind, 1);
}

TEST_F(EngineTest, IdentifiersOfSyntheticDirectoriesAndNodes) {
  // An id that no branch here is expected to have, used below to show that a well-formed name is
  // not enough to get an identifier.
  const BranchId branch{0x1234567890abcdef};
  // Branch ids are the engine's to choose; the path form does not need one.
  const BranchId real = make_branch();
  std::uint64_t id = 0;
  std::uint64_t parent = 0;
  ASSERT_EQ(qf_resolve_id(handle_, kPid, "/branches", &id, &parent), 0);
  EXPECT_EQ(id, 0xC5B0A00000u);
  // Its parent is the root as the volume knows it, item 2.
  EXPECT_EQ(parent, 2u);
  ASSERT_EQ(qf_resolve_id(handle_, kPid, branch_path(real).c_str(), &id, &parent), 0);
  // The low 24 bits of the branch id are added to a fixed base. A branch id ending in abcdef would
  // give 0xC5B0000000 + 0xABCDEF = 0xC5B0ABCDEF.
  EXPECT_EQ(id, 0xC5B0000000u + (real.value & 0xFFFFFF));
  EXPECT_EQ(parent, 0xC5B0A00000u);
  EXPECT_EQ(qf_resolve_id(handle_, kPid, branch_path(branch).c_str(), &id, &parent), 2);

  ASSERT_EQ(qf_mkdir(handle_, kPid, "/dir", 0755), 0);
  ASSERT_EQ(qf_mknod(handle_, kPid, "/dir/file", 0100644, 0), 0);
  std::uint64_t dir = 0;
  ASSERT_EQ(qf_resolve_id(handle_, kPid, "/dir", &dir, nullptr), 0);
  ASSERT_EQ(qf_resolve_id(handle_, kPid, "/dir/file", &id, &parent), 0);
  // The parent reported for a child is the same id that the directory's own path resolves to.
  EXPECT_EQ(parent, dir);
  // The top bit is clear for a node made in the upper tree; ids of objects found only in the lower
  // layer have it set.
  EXPECT_EQ(id & (std::uint64_t{1} << 63), 0u);
  ASSERT_EQ(qf_resolve_id(handle_, kPid, "/", &id, &parent), 0);
  EXPECT_EQ(id, quorvelfs_core::kRootNodeId);
  // The root has no parent, which is told by 0.
  EXPECT_EQ(parent, 0u);
  EXPECT_EQ(qf_resolve_id(handle_, kPid, "/missing", &id, &parent), 2);
  // The id is required, while the parent may be left out, as the call for /dir above does.
  EXPECT_EQ(qf_resolve_id(handle_, kPid, "/dir", nullptr, &parent), 22);
}

TEST(SyntheticIdTest, BranchDirectoriesShareIdsByTheirLow24Bits) {
  // 0x1000005 and 5 differ only above bit 23, so both give the same directory id.
  EXPECT_EQ(branch_directory_id(BranchId{0x0000000001000005}), branch_directory_id(BranchId{5}));
  // With these low bits the sum is 0xC5B0000000 + 0xA00000 = 0xC5B0A00000, the id of /branches
  // itself.
  EXPECT_EQ(branch_directory_id(BranchId{0xA00000}), kBranchesDirectoryId);
  // Lower ids keep apart from node ids, and from another branch's.
  EXPECT_NE(lower_only_id(BranchId{7}, "/a") & (std::uint64_t{1} << 63), 0u);
  // The branch takes part in the id, so the same lower path has a different one in each of these
  // two branches.
  EXPECT_NE(lower_only_id(BranchId{7}, "/a"), lower_only_id(BranchId{8}, "/a"));
  // Every branch shows a lower object's host inode number in the low half.
  for (const BranchId branch : {BranchId{0}, BranchId{0x8000'0000'0000'0001}, BranchId{~0ULL}}) {
    // The inode number is wider than 32 bits, and its low half, 0x01234567, must come through
    // unchanged. The branch values zero, top and bottom bit, and all ones would show any branch
    // bits mixed into that half.
    EXPECT_EQ(lower_only_id(branch, "/a", 0xABCD'0123'4567) & 0xFFFF'FFFF, 0x0123'4567u)
        << branch.value;
  }
  EXPECT_NE(lower_only_id(BranchId{7}, "/a", 5), lower_only_id(BranchId{8}, "/a", 5));
}

TEST_F(EngineTest, RootListingAppendsBranches) {
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/a", 0755), 0);
  ASSERT_EQ(qf_mknod(handle_, kPid, "/b", 0100644, 0), 0);
  // The synthetic name comes after the engine's own entries, so this comparison also fixes the
  // order.
  EXPECT_EQ(list("/"), (std::vector<std::string>{"a", "b", "branches"}));
  // A directory of that name is listed as the engine has it, and once more.
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/branches", 0755), 0);
  EXPECT_EQ(list("/"), (std::vector<std::string>{"a", "b", "branches", "branches"}));
}

TEST_F(EngineTest, ListingsThatDoNotFitReportTheLengthTheyNeed) {
  std::uint8_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), 0xAB);
  std::uint64_t used = 0;
  // The new engine's root lists just "branches": eight letters and a NUL make 9 bytes, one more
  // than the buffer has.
  EXPECT_EQ(qf_readdir(handle_, kPid, "/", buffer, sizeof buffer, &used), 34);
  EXPECT_EQ(used, 9u);
  // A listing that does not fit is not written in part; the caller gets the length alone.
  EXPECT_EQ(buffer[0], 0xAB);

  // The reported length is enough as it stands, with no spare byte needed.
  std::uint8_t exact[9];
  ASSERT_EQ(qf_readdir(handle_, kPid, "/", exact, sizeof exact, &used), 0);
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(split_names(exact, used), std::vector<std::string>{"branches"});
}

// Follows what a caller does with a full directory: try with the usual size, take the length
// reported with code 34, and ask again with exactly that much.
TEST_F(EngineTest, ALargeDirectoryListsEveryNameOnceTheBufferIsLargeEnough) {
  // Made before the branch, so the branch has an empty "big" of its own in its root. That extra
  // name is why the listing is compared after "big" is erased.
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/big", 0755), 0);
  const BranchId branch = make_branch();
  std::vector<std::string> expected;
  std::uint64_t needed = 0;
  // Eighty long names need more than the volume's usual 16384 bytes.
  for (int i = 0; i < 80; ++i) {
    // Counting from 100 keeps three digits, so the list is already in text order and matches the
    // sorted names below. Each name takes 223 characters and a NUL, and 80 times 224 is 17920
    // bytes.
    expected.push_back(std::to_string(100 + i) + std::string(220, 'n'));
    needed += expected.back().size() + 1;
    ASSERT_EQ(qf_mknod(handle_, kPid, ("/big/" + expected.back()).c_str(), 0100644, 0), 0);
    ASSERT_EQ(qf_symlink(handle_, kPid, "x", (branch_path(branch, "/") + expected.back()).c_str()),
              0);
  }
  ASSERT_GT(needed, 16384u);
  for (const std::string& path : {std::string("/big"), branch_path(branch)}) {
    std::vector<std::uint8_t> buffer(16384);
    std::uint64_t used = 0;
    ASSERT_EQ(qf_readdir(handle_, kPid, path.c_str(), buffer.data(), buffer.size(), &used), 34)
        << path;
    // At least, not exactly: the branch's root also lists "big", which adds 4 bytes to the 17920.
    ASSERT_GE(used, needed) << path;
    buffer.resize(used);
    ASSERT_EQ(qf_readdir(handle_, kPid, path.c_str(), buffer.data(), buffer.size(), &used), 0);
    std::vector<std::string> names = split_names(buffer.data(), used);
    std::erase(names, "big");
    std::ranges::sort(names);
    EXPECT_EQ(names, expected) << path;
  }
  // The listings opened for the branch are all closed again.
  EXPECT_EQ(engine()->stats().open_handles, 0u);
}

// Each entry of a listing with kinds and ids carries what a look-up of its
// own path gives: qf_getattr's kind and qf_resolve_id's id, through the
// root, a branch's path and the synthetic directories alike.
TEST_F(EngineTest, ListedEntriesCarryTheKindAndIdTheirOwnLookUpsGive) {
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/d", 0755), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/d/sub", 0755), 0);
  ASSERT_EQ(qf_mknod(handle_, kPid, "/d/file", S_IFREG | 0644, 0), 0);
  ASSERT_EQ(qf_mknod(handle_, kPid, "/d/pipe", S_IFIFO | 0644, 0), 0);
  ASSERT_EQ(qf_symlink(handle_, kPid, "file", "/d/link"), 0);
  // A branch made now holds the same names.
  const BranchId branch = make_branch();
  // The default branch can be reached by its id too, so the same directory is also listed through
  // the synthetic path.
  const std::string default_branch = branch_path(BranchId::default_branch());
  for (const std::string& directory :
       {std::string("/"), std::string("/d"), std::string("/branches"), default_branch + "/d",
        branch_path(branch, "/d")}) {
    std::vector<std::uint8_t> buffer(16384);
    std::uint64_t used = 0;
    ASSERT_EQ(
        qf_readdir_entries(handle_, kPid, directory.c_str(), buffer.data(), buffer.size(), &used),
        0)
        << directory;
    std::vector<std::string> names;
    // An entry is the name, a NUL, one kind byte and the id in 8 bytes, lowest first. For "sub" at
    // 0 the kind is at 4, the id at 5 to 12, and the next entry starts at 13.
    for (std::uint64_t at = 0; at < used;) {
      const std::string name(reinterpret_cast<const char*>(buffer.data() + at));
      at += name.size() + 1;
      const std::uint8_t kind = buffer[at];
      std::uint64_t id = 0;
      for (int byte = 0; byte < 8; ++byte)
        id |= std::uint64_t{buffer[at + 1 + static_cast<std::uint64_t>(byte)]} << (8 * byte);
      at += 9;
      names.push_back(name);
      // The root already ends in a slash, and a doubled one would be another path: "//branches" is
      // not found.
      const std::string child = directory == "/" ? "/" + name : directory + "/" + name;
      Record record;
      ASSERT_EQ(getattr(child, record), 0) << child;
      EXPECT_EQ(kind, record.kind) << child;
      std::uint64_t looked_up = 0;
      ASSERT_EQ(qf_resolve_id(handle_, kPid, child.c_str(), &looked_up, nullptr), 0) << child;
      EXPECT_EQ(id, looked_up) << child;
    }
    // Both listing calls must give the same names in the same order.
    EXPECT_EQ(names, list(directory)) << directory;
  }
  // Too small a buffer: the bytes needed, and nothing written.
  std::uint8_t small[8];
  std::fill(std::begin(small), std::end(small), 0xAB);
  std::uint64_t used = 0;
  EXPECT_EQ(qf_readdir_entries(handle_, kPid, "/d", small, sizeof small, &used), 34);
  // Each of the four entries adds 10 bytes to its name, for the NUL, the kind and the id: 40 + 15
  // letters = 55.
  EXPECT_EQ(used, 4 * (1 + 1 + 8) + std::string("subfilepipelink").size());
  EXPECT_EQ(small[0], 0xAB);
}

TEST_F(EngineTest, BranchesDirectoryListsEveryBranchId) {
  const BranchId branch = make_branch();
  const std::vector<std::string> names = list("/branches");
  // Looks for the two ids instead of comparing the whole list, so the order of the branches is
  // left open.
  EXPECT_NE(std::ranges::find(names, BranchId::default_branch().to_string()), names.end());
  EXPECT_NE(std::ranges::find(names, branch.to_string()), names.end());
}

TEST_F(EngineTest, ListingFailuresAndArgumentChecks) {
  std::int32_t result = 0;
  // The names are dropped, as list() returns none on failure; the code it passes through the
  // pointer is what counts.
  list("/missing", &result);
  EXPECT_EQ(result, 2);
  list(branch_path(make_branch(), "/missing"), &result);
  EXPECT_EQ(result, 2);
  std::uint64_t used = 0;
  // A null buffer is refused even though the size passed with it would be large enough.
  EXPECT_EQ(qf_readdir(handle_, kPid, "/", nullptr, 100, &used), 22);
  std::uint8_t buffer[16];
  EXPECT_EQ(qf_readdir(handle_, kPid, "/", buffer, sizeof buffer, nullptr), 22);
}

TEST_F(EngineTest, ATargetThatIsNotUtf8ReadsBackByteForByte) {
  // A link target is kept as bytes and not checked as text: 0xE9 before a 't' and a lone 0xFF are
  // not valid UTF-8. Each hex escape ends at the character after it, since neither 't' nor '/' is
  // a hex digit.
  const std::string target = "latin1-\xe9t\xe9/\xff";
  ASSERT_EQ(qf_symlink(handle_, kPid, target.c_str(), "/odd"), 0);
  std::uint8_t buffer[64] = {};
  ASSERT_EQ(qf_readlink(handle_, kPid, "/odd", buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer)), target);
  // The link's own path is still a path, and must be UTF-8.
  EXPECT_EQ(qf_symlink(handle_, kPid, "t", "/bad\xff"), 22);
}

// Unlike a listing, a target too long for the buffer is no error: it is cut and the call succeeds,
// so the caller cannot tell from the code that bytes are missing.
TEST_F(EngineTest, ReadlinkCutsTheTargetToTheBuffer) {
  ASSERT_EQ(qf_symlink(handle_, kPid, "abcdef", "/link"), 0);
  // Four bytes take three of the target and the terminating NUL, hence "abc".
  std::uint8_t buffer[4];
  ASSERT_EQ(qf_readlink(handle_, kPid, "/link", buffer, sizeof buffer), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "abc");

  std::uint8_t whole[16];
  // Made after the link, so the branch has it and gives the whole target through its own path.
  const BranchId branch = make_branch();
  ASSERT_EQ(qf_readlink(handle_, kPid, branch_path(branch, "/link").c_str(), whole, sizeof whole),
            0);
  EXPECT_STREQ(reinterpret_cast<const char*>(whole), "abcdef");
  // With no bytes at all there is no room even for the NUL, so this is refused instead of cut.
  EXPECT_EQ(qf_readlink(handle_, kPid, "/link", whole, 0), 22);
  EXPECT_EQ(qf_readlink(handle_, kPid, "/missing", whole, sizeof whole), 2);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
