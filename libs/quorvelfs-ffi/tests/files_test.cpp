// Registering callers, file handles and their I/O, and the engine's counters.

#include <array>
#include <limits>
#include <string>

#include "ffi_test_support.hpp"

namespace quorvelfs_ffi::testing {
namespace {

// Default options of the fixture's open(): a path that does not exist yet is made by the open
// itself, so the tests need no qf_mknod first.
constexpr const char* kReadWriteCreate = R"({"read":true,"write":true,"create":true})";

class FilesTest : public EngineTest {
 protected:
  // A refused open is recorded with its path but does not stop the test, which then goes on with
  // the 0 that file started as. A handle the test does not close stays open until TearDown
  // destroys the engine.
  std::uint64_t open(const std::string& path, const char* options = kReadWriteCreate) {
    std::uint64_t file = 0;
    EXPECT_EQ(qf_open(handle_, kPid, path.c_str(), options, &file), 0) << path;
    return file;
  }

  // The ASSERT ends just this helper, so a test goes on after a failed write. The count is checked
  // apart from the code, to catch a short write that reports success.
  void write(std::uint64_t file, std::string_view bytes, std::uint64_t offset = 0) {
    std::uint32_t written = 0;
    ASSERT_EQ(qf_write(handle_, kPid, file, offset, reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<std::uint32_t>(bytes.size()), &written),
              0);
    EXPECT_EQ(written, bytes.size());
  }

  // Reads from offset 0 and cuts the string to the count reported, so a 4-byte file read with the
  // default length of 64 gives a 4-character string and compares equal to a plain literal.
  std::string read(std::uint64_t file, std::uint32_t length = 64) {
    std::string bytes(length, '\0');
    std::uint32_t read_count = 0;
    EXPECT_EQ(qf_read(handle_, kPid, file, 0, reinterpret_cast<uint8_t*>(bytes.data()), length,
                      &read_count),
              0);
    bytes.resize(read_count);
    return bytes;
  }
};

// Once the name is gone, the handle is the one way left to the file, so each change goes through a
// handle call and is then read back from a single attribute record.
TEST_F(FilesTest, AFileRemovedWhileOpenIsStillChangedThroughItsHandle) {
  const std::uint64_t file = open("/gone");
  write(file, "0123456789");
  ASSERT_EQ(qf_unlink(handle_, kPid, "/gone"), 0);
  EXPECT_EQ(qf_truncate(handle_, kPid, "/gone", 4), 2) << "no path reaches it";

  // Cuts the ten bytes written to four. This is checked twice below, as the size in the record and
  // as the content "0123".
  ASSERT_EQ(qf_ftruncate(handle_, kPid, file, 4), 0);
  ASSERT_EQ(qf_fset_owner(handle_, kPid, file, 501, 20), 0);
  // The mode is set after the owner, because on POSIX systems a change of owner may clear the
  // set-user-id bit that 04640 carries. The comparison below masks with 07777 to drop the file
  // type bits.
  ASSERT_EQ(qf_fset_mode(handle_, kPid, file, 04640), 0);
  ASSERT_EQ(qf_fset_times(handle_, kPid, file, 11, 22, 33, 44), 0);
  std::uint8_t buffer[QF_ATTRIBUTES_SIZE] = {};
  ASSERT_EQ(qf_fgetattr(handle_, kPid, file, buffer, sizeof buffer), 0);
  const Record record = decode_record(buffer);
  EXPECT_EQ(record.size, 4u);
  EXPECT_EQ(record.mode & 07777, 04640u);
  EXPECT_EQ(record.uid, 501u);
  EXPECT_EQ(record.times[1], 22);
  // The unlink took the last name, so the link count is zero while the open handle still keeps the
  // content.
  EXPECT_EQ(record.nlink, 0u);
  EXPECT_EQ(read(file), "0123");

  // A read-only handle serves as well; what is no open file does not.
  const std::uint64_t reader = open("/kept", R"({"read":true,"create":true})");
  EXPECT_EQ(qf_fset_mode(handle_, kPid, reader, 0600), 0);
  EXPECT_EQ(qf_fset_mode(handle_, kPid, 999999, 0600), 22);
  // The file is still open here, so the buffer one byte short is the sole reason for the 22.
  EXPECT_EQ(qf_fgetattr(handle_, kPid, file, buffer, QF_ATTRIBUTES_SIZE - 1), 22);
  ASSERT_EQ(qf_close(handle_, kPid, file), 0);
  EXPECT_EQ(qf_ftruncate(handle_, kPid, file, 0), 22) << "closed";
}

TEST_F(FilesTest, RegistrationAnswersThePidAndUpdatesOnlyTheIdentity) {
  std::uint32_t registered = 0;
  // The arguments after the engine are pid, parent pid, uid and gid. The one gid, 20, becomes the
  // caller's whole group list.
  ASSERT_EQ(qf_register_process(handle_, 700, 1, 501, 20, &registered), 0);
  EXPECT_EQ(registered, 700u);
  auto user = engine()->processes().user(700);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->uid, 501u);
  EXPECT_EQ(user->groups, (std::vector<std::uint32_t>{20}));

  // A child of a bound process inherits its binding; registering the
  // parent again keeps that binding and changes who it is.
  const auto branch = make_branch();
  // The object needs a name: an unnamed temporary would be destroyed at the end of this statement,
  // before the registrations below that rely on the binding.
  const quorvelfs_core::vfs::TemporaryBranchBinding bound(engine()->processes(), 700, branch);
  ASSERT_EQ(qf_register_process(handle_, 701, 700, 501, 20, &registered), 0);
  EXPECT_EQ(engine()->processes().binding(701), branch);
  // Parent, uid and gid all differ from the first registration of 700. The uid is taken over,
  // while the binding and the first parent stay.
  ASSERT_EQ(qf_register_process(handle_, 700, 9, 502, 21, &registered), 0);
  EXPECT_EQ(registered, 700u);
  EXPECT_EQ(engine()->processes().user(700)->uid, 502u);
  EXPECT_EQ(engine()->processes().binding(700), branch);
  // The parent stays 700's first one: a new child of 9 inherits nothing.
  ASSERT_EQ(qf_register_process(handle_, 702, 9, 501, 20, &registered), 0);
  EXPECT_EQ(engine()->processes().binding(702), std::nullopt);

  // The pid is known and the engine exists, so the missing result pointer is what gets refused.
  EXPECT_EQ(qf_register_process(handle_, 700, 0, 0, 0, nullptr), 22);
  EXPECT_EQ(qf_register_process(handle_ + 1000, 700, 0, 0, 0, &registered), 22);
}

TEST_F(FilesTest, BytesWrittenThroughAHandleReadBack) {
  const std::uint64_t file = open("/notes");
  write(file, "hello world");
  // Offset 6 is the 'w' of "world", as "hello " takes bytes 0 to 5. One byte is replaced and the
  // other ten stay.
  write(file, "W", 6);
  EXPECT_EQ(read(file), "hello World");
  EXPECT_EQ(read(file, 5), "hello");
  EXPECT_EQ(qf_close(handle_, kPid, file), 0);
  EXPECT_NE(qf_close(handle_, kPid, file), 0) << "a handle is closed once";

  std::uint64_t node = 0;
  // The parent's id is optional, so a null pointer is accepted for it.
  ASSERT_EQ(qf_resolve_id(handle_, kPid, "/notes", &node, nullptr), 0);
  std::uint64_t by_id = 0;
  ASSERT_EQ(qf_open_by_id(handle_, kPid, node, R"({"read":true})", &by_id), 0);
  EXPECT_EQ(read(by_id), "hello World");
  // An unknown node id answers 2, unlike an unknown file handle, which answers 22.
  EXPECT_EQ(qf_open_by_id(handle_, kPid, 999999, R"({"read":true})", &by_id), 2);
}

TEST_F(FilesTest, AFlagIsOnOnlyForTheJsonValueTrue) {
  const std::uint64_t file = open("/f");
  write(file, "abc");
  // In each row, reads tells whether a handle opened with these options can read. When a key is
  // repeated the last value counts, so false followed by true reads. The last two rows are valid
  // JSON but no objects, and turn no flag on.
  const struct {
    const char* options;
    bool reads;
  } cases[] = {
      {R"({"read":true})", true},
      {R"({"read":"true"})", false},
      {R"({"read":1})", false},
      {R"({"read":null})", false},
      {R"({"read":false,"read":true})", true},
      {"[]", false},
      {"true", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::uint64_t opened = 0;
    const std::int32_t code = qf_open(handle_, kPid, "/f", c.options, &opened);
    // Without the read flag two outcomes pass: the open itself is refused, or it succeeds and the
    // read below fails. A row that should read must pass both calls.
    if (code != 0) {
      EXPECT_FALSE(c.reads) << "the engine refused reading flags";
      continue;
    }
    std::array<std::uint8_t, 8> buffer{};
    std::uint32_t count = 0;
    const std::int32_t read_code =
        qf_read(handle_, kPid, opened, 0, buffer.data(), buffer.size(), &count);
    EXPECT_EQ(read_code == 0, c.reads) << read_code;
    EXPECT_EQ(qf_close(handle_, kPid, opened), 0);
  }
}

TEST_F(FilesTest, CreateInABranchDirectoryMakesTheFileThere) {
  const auto branch = make_branch();
  // The caller is bound to no branch; the path prefix alone picks where the file is made. The
  // branch was taken before the file existed, so it cannot have got it from the snapshot.
  const std::uint64_t file = open(branch_path(branch, "/made"));
  write(file, "in branch");
  EXPECT_EQ(qf_close(handle_, kPid, file), 0);
  Record record;
  EXPECT_EQ(getattr(branch_path(branch, "/made"), record), 0);
  EXPECT_EQ(record.size, 9u);
  EXPECT_EQ(getattr("/made", record), 2) << "the caller's own branch stays as it was";
  std::uint64_t reopened = 0;
  EXPECT_EQ(
      qf_open(handle_, kPid, branch_path(branch, "/made").c_str(), R"({"read":true})", &reopened),
      0);
  EXPECT_EQ(read(reopened), "in branch");
}

TEST_F(FilesTest, ArgumentChecksComeFirst) {
  // An arbitrary start value, so that any write to the result by a refused call shows.
  std::uint64_t file = 77;
  EXPECT_EQ(qf_open(handle_, kPid, nullptr, "{}", &file), 22);
  EXPECT_EQ(qf_open(handle_, kPid, "/f", nullptr, &file), 22);
  EXPECT_EQ(qf_open(handle_, kPid, "/f", "{}", nullptr), 22);
  // The byte 0xFF occurs in no valid UTF-8 text.
  EXPECT_EQ(qf_open(handle_, kPid, "/\xff", kReadWriteCreate, &file), 22);
  EXPECT_EQ(qf_open(handle_, kPid, "/f", "{read:true}", &file), 22);
  // Text after the first complete JSON value is refused too.
  EXPECT_EQ(qf_open(handle_, kPid, "/f", "{} {}", &file), 22);
  EXPECT_EQ(qf_open(handle_ + 1000, kPid, "/f", kReadWriteCreate, &file), 22);
  EXPECT_EQ(qf_open_by_id(handle_, kPid, 3, "{", &file), 22);
  EXPECT_EQ(file, 77u) << "nothing written on failure";
  // All arguments are valid here, so the answer is the engine's own: without create, a missing
  // path gives 2.
  EXPECT_EQ(qf_open(handle_, kPid, "/missing", R"({"read":true})", &file), 2);

  file = open("/f");
  std::uint32_t count = 0;
  std::uint8_t byte = 0;
  EXPECT_EQ(qf_read(handle_, kPid, file, 0, nullptr, 0, &count), 22) << "even for length 0";
  EXPECT_EQ(qf_read(handle_, kPid, file, 0, &byte, 1, nullptr), 22);
  EXPECT_EQ(qf_write(handle_, kPid, file, 0, nullptr, 0, &count), 22);
  EXPECT_EQ(qf_write(handle_, kPid, file, 0, &byte, 1, nullptr), 22);
  EXPECT_EQ(qf_read(handle_ + 1000, kPid, file, 0, &byte, 1, &count), 22);
  EXPECT_EQ(qf_close(handle_ + 1000, kPid, file), 22);
}

// Makes its own engine instead of using the fixture, whose SetUp passes no options, and so
// destroys it itself.
TEST(FileHandleLimitTest, HandlesBeyondTheLimitAreRefusedWith24) {
  std::uint64_t handle = 0;
  ASSERT_EQ(qf_fs_create(R"({"max_open_handles":2})", &handle), 0);
  std::uint64_t files[3] = {};
  ASSERT_EQ(qf_open(handle, kPid, "/a", kReadWriteCreate, &files[0]), 0);
  ASSERT_EQ(qf_open(handle, kPid, "/a", R"({"read":true})", &files[1]), 0);
  // The limit counts handles, not files: two handles on /a use it up, and both a third on /a and
  // one on a new file are refused.
  EXPECT_EQ(qf_open(handle, kPid, "/a", R"({"read":true})", &files[2]), 24);
  EXPECT_EQ(qf_open(handle, kPid, "/b", kReadWriteCreate, &files[2]), 24);
  ASSERT_EQ(qf_close(handle, kPid, files[0]), 0);
  // Closing one handle frees its place at once.
  EXPECT_EQ(qf_open(handle, kPid, "/a", R"({"read":true})", &files[2]), 0);
  qf_fs_destroy(handle);
}

// The counters of qf_stats in record order: three of 4 bytes and two of 8, which makes 28.
struct Stats {
  std::uint32_t branches = 0;
  std::uint32_t snapshots = 0;
  std::uint32_t open_handles = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t spilled_bytes = 0;
};

// The fields are packed at offsets 0, 4, 8, 12 and 20, so they are read byte by byte rather than
// copied over the struct, whose layout may have padding. The values fill Stats by position, so its
// members must keep this order.
Stats decode_stats(const std::uint8_t* record) {
  return {read_le<std::uint32_t>(record), read_le<std::uint32_t>(record + 4),
          read_le<std::uint32_t>(record + 8), read_le<std::uint64_t>(record + 12),
          read_le<std::uint64_t>(record + 20)};
}

TEST_F(FilesTest, StatisticsFillTheTwentyEightByteRecord) {
  const std::uint64_t file = open("/f");
  write(file, std::string(1000, 'x'));
  static_cast<void>(make_branch());

  // Four bytes more than the record, all preset, so a write past byte 27 would show in record[28].
  std::array<std::uint8_t, 32> record{};
  record.fill(0xEE);
  EXPECT_EQ(qf_stats(handle_, record.data(), 27), 22);
  EXPECT_EQ(record[0], 0xEE) << "nothing written on failure";
  EXPECT_EQ(qf_stats(handle_, record.data(), 0), 22);
  EXPECT_EQ(qf_stats(handle_, nullptr, 28), 22);
  EXPECT_EQ(qf_stats(handle_ + 1000, record.data(), 28), 22);

  ASSERT_EQ(qf_stats(handle_, record.data(), 28), 0);
  const Stats stats = decode_stats(record.data());
  // The default branch and the one made above, which also took the single snapshot.
  EXPECT_EQ(stats.branches, 2u);
  EXPECT_EQ(stats.snapshots, 1u);
  EXPECT_EQ(stats.open_handles, 1u);
  // The file is reachable from both branches, yet its 1000 bytes count once.
  EXPECT_EQ(stats.memory_bytes, 1000u);
  EXPECT_EQ(stats.spilled_bytes, 0u);
  EXPECT_EQ(record[28], 0xEE) << "the record ends at 28 bytes";
}

TEST_F(FilesTest, TheCeilingIsSetAndRemovedAndAllOnesWithoutOne) {
  constexpr std::uint64_t kAllOnes = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(qf_capacity_bytes(handle_), kAllOnes);
  // This call returns the value itself and no result code, so an unknown engine shows as 0,
  // distinct from the all ones of an engine without a ceiling.
  EXPECT_EQ(qf_capacity_bytes(handle_ + 1000), 0u);

  ASSERT_EQ(qf_set_memory_limit(handle_, 4), 0);
  EXPECT_EQ(qf_capacity_bytes(handle_), 4u);
  const std::uint64_t file = open("/f");
  std::uint32_t written = 0;
  // Eight bytes against a ceiling of four. Making the empty file under that ceiling still works.
  const std::string bytes = "too long";
  EXPECT_EQ(qf_write(handle_, kPid, file, 0, reinterpret_cast<const uint8_t*>(bytes.data()),
                     bytes.size(), &written),
            28);

  // Zero removes the ceiling rather than allowing no bytes, so the same write through the same
  // handle now succeeds.
  ASSERT_EQ(qf_set_memory_limit(handle_, 0), 0);
  EXPECT_EQ(qf_capacity_bytes(handle_), kAllOnes);
  write(file, bytes);
  EXPECT_EQ(qf_set_memory_limit(handle_ + 1000, 0), 22);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
