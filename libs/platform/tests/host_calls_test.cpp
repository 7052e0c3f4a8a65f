/*
 * Runs PosixHostCalls against the real kernel in a temporary directory and checks what it hands
 * back: the value on success, or a HostError holding the call, the path and the error number.
 * Several tests also look at the files after a refused call, since a refusal must leave them as
 * they were. The tests for extended attributes and for Btrfs errors depend on the volume below the
 * temporary directory and skip themselves where it does not suit them.
 */
#include "qv_platform/host_calls.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <functional>

#include "qv_testkit/temp_dir.hpp"

namespace qv_platform {
namespace {

namespace fs = std::filesystem;

class HostCallsTest : public ::testing::Test {
 protected:
  PosixHostCalls host;
  qv_testkit::TempDir dir{"qv-host-calls"};
};

TEST_F(HostCallsTest, AFailedCallNamesItselfItsPathAndTheErrorNumber) {
  const fs::path missing = dir.path() / "missing";
  struct Case {
    std::string_view label;
    std::function<HostResult<void>()> call;
    HostCall expected_call;
    int expected_code;
    fs::path expected_path;
  };
  // Drops the value and keeps the error, so that calls with different result types all fit the one
  // signature of Case::call.
  const auto discard = [](auto result) -> HostResult<void> {
    if (!result)
      return std::unexpected(result.error());
    return {};
  };
  // The error names the system call underneath, not the wrapper: lstat reports Fstatat, open
  // reports Openat, and unlink and rmdir both report Unlinkat. A failed rename carries its source
  // path.
  const Case cases[] = {
      {"lstat", [&] { return discard(host.lstat(missing)); }, HostCall::Fstatat, ENOENT, missing},
      {"open", [&] { return discard(host.open(missing, O_RDONLY)); }, HostCall::Openat, ENOENT,
       missing},
      {"mkdir", [&] { return host.mkdir(missing / "below", 0755); }, HostCall::Mkdirat, ENOENT,
       missing / "below"},
      {"unlink", [&] { return host.unlink(missing); }, HostCall::Unlinkat, ENOENT, missing},
      {"rmdir", [&] { return host.rmdir(dir.path()); }, HostCall::Unlinkat, ENOTEMPTY, dir.path()},
      {"rename", [&] { return host.rename(missing, dir.path() / "x"); }, HostCall::Renameat2,
       ENOENT, missing},
      {"readlink", [&] { return discard(host.readlinkat(kCurrentDirectory, dir.path())); },
       HostCall::Readlinkat, EINVAL, dir.path()},
      {"realpath", [&] { return discard(host.realpath(missing)); }, HostCall::Realpath, ENOENT,
       missing},
      {"chmod", [&] { return host.fchmodat(kCurrentDirectory, missing, 0600, 0); },
       HostCall::Fchmodat, ENOENT, missing},
  };
  // Without an entry in it, the directory would really be removed by the rmdir case, which expects
  // ENOTEMPTY.
  std::ofstream(dir.path() / "present") << "keeps the directory non-empty";
  for (const Case& c : cases) {
    const HostResult<void> result = c.call();
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(),
              (HostError{c.expected_call, c.expected_path.string(), c.expected_code}))
        << c.label;
  }
  // Quotes inside the path are escaped in the text, so they cannot be mistaken for the quotes that
  // enclose it.
  const HostError error{HostCall::Openat, "/a \"b\"", ENOENT};
  EXPECT_EQ(error.text(), "openat \"/a \\\"b\\\"\": No such file or directory (os error 2)");
}

TEST_F(HostCallsTest, ModeChangesWithoutFollowingNeverReachALinksTarget) {
  const fs::path target = dir.path() / "target";
  std::ofstream(target) << "secret";
  fs::permissions(target, fs::perms(0600));
  ASSERT_TRUE(host.symlinkat(target.string(), kCurrentDirectory, dir.path() / "link"));

  // Asks for a mode change on the link itself, which must be refused with EOPNOTSUPP. Falling back
  // to a call that follows the link would give the target 0666 instead of its 0600.
  const auto refused =
      host.fchmodat(kCurrentDirectory, dir.path() / "link", 0666, AT_SYMLINK_NOFOLLOW);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EOPNOTSUPP);
  EXPECT_EQ(host.stat(target).value().st_mode & 07777, 0600u);

  // A descriptor opened without following refuses the link outright.
  const auto opened = host.open(dir.path() / "link", O_RDONLY | O_NOFOLLOW);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ELOOP);
}

// Opening below a directory never leaves it: not through a link on the way,
// a final link, an absolute path nor "..".
TEST_F(HostCallsTest, OpeningBeneathADirectoryNeverLeavesIt) {
  fs::create_directories(dir.path() / "root/a/b");
  fs::create_directories(dir.path() / "outside");
  std::ofstream(dir.path() / "outside/secret") << "secret";
  ASSERT_TRUE(host.symlinkat((dir.path() / "outside").string(), kCurrentDirectory,
                             dir.path() / "root/a/out"));
  // An O_PATH descriptor cannot read the directory but is enough as the starting point of a
  // lookup.
  const qv_base::UniqueFd root = host.open(dir.path() / "root", O_PATH | O_DIRECTORY).value();

  EXPECT_TRUE(host.open_beneath(root.get(), "a/b", O_PATH | O_DIRECTORY | O_NOFOLLOW));
  struct Case {
    std::string path;
    int code;
  };
  // The codes tell two refusals apart. ELOOP means the lookup met a symbolic link, be it midway as
  // in "a/out/secret" or last as in "a/out"; EXDEV means the path itself led out, by ".." or by
  // being absolute.
  for (const Case& refused :
       {Case{"a/out/secret", ELOOP}, Case{"a/out", ELOOP}, Case{"../outside/secret", EXDEV},
        Case{(dir.path() / "outside/secret").string(), EXDEV}}) {
    SCOPED_TRACE(refused.path);
    const auto opened = host.open_beneath(root.get(), refused.path, O_RDONLY);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, refused.code);
    EXPECT_EQ(opened.error().call, HostCall::Openat2);
  }
  // A final link comes back as the link itself when asked for so.
  EXPECT_TRUE(host.open_beneath(root.get(), "a/out", O_PATH | O_NOFOLLOW));
}

TEST_F(HostCallsTest, CreatingDirectoriesMakesOnlyTheMissingOnesWithTheMode) {
  const fs::path existing = dir.path() / "existing";
  fs::create_directory(existing);
  fs::permissions(existing, fs::perms(0755));
  const fs::path deep = existing / "a" / "b";
  // The mask belongs to the whole process. Both results are therefore stored and the old mask put
  // back before the first ASSERT, which could leave the test early.
  const ::mode_t old_mask = ::umask(022);
  const HostResult<void> made = host.create_directories(deep, 0700);
  // Asks again when every directory is already there, which must succeed. The trailing slash also
  // gives the path an empty last component to cope with.
  const HostResult<void> again = host.create_directories(deep.string() + "/", 0700);
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(again) << again.error();
  // A directory that was there before keeps its own mode; 0700 applies just to the two that were
  // made.
  EXPECT_EQ(host.stat(existing).value().st_mode & 07777, 0755u);
  EXPECT_EQ(host.stat(existing / "a").value().st_mode & 07777, 0700u);
  EXPECT_EQ(host.stat(deep).value().st_mode & 07777, 0700u);

  std::ofstream(dir.path() / "file") << "in the way";
  const HostResult<void> blocked = host.create_directories(dir.path() / "file" / "below", 0700);
  ASSERT_FALSE(blocked);
  // The error names the component that is in the way, "file", and not the longer path that was
  // asked for.
  EXPECT_EQ(blocked.error(),
            (HostError{HostCall::Mkdirat, (dir.path() / "file").string(), ENOTDIR}));
}

TEST_F(HostCallsTest, ReadAllReturnsEveryByteInOrderWhateverTheSize) {
  // The sizes cover the empty file, lengths just below, at and just above 4096, and one long
  // enough that a single read may not return it whole.
  for (const std::size_t size : {0UL, 1UL, 4095UL, 4096UL, 4097UL, 8192UL, 300001UL}) {
    std::string bytes(size, '\0');
    // The pattern makes lost, repeated or swapped blocks visible. Byte 0 is 'a', byte 1 is 'h',
    // and byte 4096 is 'a' + (28672 + 1) % 26 = 'a' + 21 = 'v'. Each block of 4096 starts 21
    // letters further on, modulo 26, so 26 blocks in a row all begin differently.
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    const fs::path file = dir.path() / ("sized-" + std::to_string(size));
    {
      const auto out = host.open(file, O_WRONLY | O_CREAT | O_EXCL, 0600).value();
      ASSERT_TRUE(host.write_all(out.get(), bytes));
    }
    const auto in = host.open(file, O_RDONLY).value();
    EXPECT_EQ(host.read_all(in.get()).value(), bytes) << size;
  }
}

TEST_F(HostCallsTest, BytesDirectoriesAndLinksRoundTrip) {
  const fs::path file = dir.path() / "file";
  {
    const auto out = host.open(file, O_WRONLY | O_CREAT | O_EXCL, 0640).value();
    ASSERT_TRUE(host.write_all(out.get(), std::string(100000, 'x')));
    // Differs from the 0640 asked for at creation and grants others a read bit that 0640 lacks, so
    // the mode read back below must come from this call.
    ASSERT_TRUE(host.fchmod(out.get(), 0604));
  }
  const auto in = host.open(file, O_RDONLY).value();
  EXPECT_EQ(host.read_all(in.get()).value(), std::string(100000, 'x'));
  EXPECT_EQ(host.fstat(in.get()).value().st_mode & 07777, 0604u);

  // The readlink system call cuts a long target to the buffer's size without reporting an error,
  // so a target of 1000 bytes shows whether the wrapper returns all of it. The link may dangle,
  // since only its text is read.
  const std::string long_target(1000, 'a');
  ASSERT_TRUE(host.symlinkat(long_target, kCurrentDirectory, dir.path() / "link"));
  EXPECT_EQ(host.readlinkat(kCurrentDirectory, dir.path() / "link").value(), long_target);
  ASSERT_TRUE(host.mkdir(dir.path() / "sub", 0700));

  const auto listed_dir = host.open(dir.path(), O_RDONLY | O_DIRECTORY).value();
  std::vector<HostDirEntry> entries = host.getdents(listed_dir.get()).value();
  // The kernel promises no order for directory entries, so they are sorted before being compared.
  // The count of 3 also shows that "." and ".." are left out.
  std::ranges::sort(entries, {}, &HostDirEntry::name);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "file");
  EXPECT_EQ(entries[1].name, "link");
  EXPECT_EQ(entries[2].name, "sub");
  // Listing again starts from the beginning: the caller's descriptor is not consumed.
  EXPECT_EQ(host.getdents(listed_dir.get()).value().size(), 3u);

  ASSERT_TRUE(host.rename(file, dir.path() / "sub" / "moved"));
  // The expected path is built from dir.path(), so this holds only while the temporary directory's
  // own path contains no symbolic link.
  EXPECT_EQ(host.realpath(dir.path() / "sub" / "." / "moved").value(),
            dir.path() / "sub" / "moved");
  ASSERT_TRUE(host.unlink(dir.path() / "sub" / "moved"));
  ASSERT_TRUE(host.rmdir(dir.path() / "sub"));
}

TEST_F(HostCallsTest, APathHoldingANulFailsRatherThanNameWhatComesBeforeIt) {
  const fs::path present = dir.path() / "present";
  std::ofstream(present) << "kept";
  const fs::path made = dir.path() / "made";
  // Cut at its NUL, each of these names a file that is there, or one a
  // call would make.
  const auto cut = [](const fs::path& path) {
    // Appends the NUL as a counted string, because a plain literal would end at it. The result is
    // "present\0rest", which a C function reads as "present".
    return fs::path(path.native() + std::string(1, '\0') + "rest");
  };
  const auto discard = [](auto result) -> HostResult<void> {
    if (!result)
      return std::unexpected(result.error());
    return {};
  };
  struct Case {
    std::string_view label;
    std::function<HostResult<void>()> call;
    HostCall expected_call;
  };
  // The rows cover calls that look, create, change and remove. Rename appears twice because its
  // source and its destination each need the check; a new wrapper that takes a path belongs here
  // too.
  const Case cases[] = {
      {"lstat", [&] { return discard(host.lstat(cut(present))); }, HostCall::Fstatat},
      {"statx", [&] { return discard(host.statx(kCurrentDirectory, cut(present), 0, 0)); },
       HostCall::Statx},
      {"open", [&] { return discard(host.open(cut(present), O_RDONLY)); }, HostCall::Openat},
      {"openat2",
       [&] { return discard(host.openat2(kCurrentDirectory, cut(present), O_RDONLY, 0)); },
       HostCall::Openat2},
      {"create", [&] { return discard(host.open(cut(made), O_WRONLY | O_CREAT, 0600)); },
       HostCall::Openat},
      {"mkdir", [&] { return host.mkdir(cut(made), 0755); }, HostCall::Mkdirat},
      {"chmod", [&] { return host.fchmodat(kCurrentDirectory, cut(present), 0600, 0); },
       HostCall::Fchmodat},
      {"chown", [&] { return host.fchownat(kCurrentDirectory, cut(present), 0, 0, 0); },
       HostCall::Fchownat},
      {"unlink", [&] { return host.unlink(cut(present)); }, HostCall::Unlinkat},
      {"rename from", [&] { return host.rename(cut(present), made); }, HostCall::Renameat2},
      {"rename to", [&] { return host.rename(present, cut(made)); }, HostCall::Renameat2},
      {"link",
       [&] { return host.linkat(kCurrentDirectory, present, kCurrentDirectory, cut(made), 0); },
       HostCall::Linkat},
      {"symlink", [&] { return host.symlinkat("present", kCurrentDirectory, cut(made)); },
       HostCall::Symlinkat},
      {"readlink", [&] { return discard(host.readlinkat(kCurrentDirectory, cut(present))); },
       HostCall::Readlinkat},
      {"realpath", [&] { return discard(host.realpath(cut(present))); }, HostCall::Realpath},
      {"access", [&] { return host.faccessat(kCurrentDirectory, cut(present), F_OK, 0); },
       HostCall::Faccessat},
      {"getxattr", [&] { return discard(host.getxattr(cut(present), "user.qv")); },
       HostCall::Getxattr},
      {"destroy subvolume",
       [&] { return host.btrfs_destroy_subvolume(kCurrentDirectory, cut("present")); },
       HostCall::BtrfsSnapDestroy},
  };
  for (const Case& c : cases) {
    const HostResult<void> result = c.call();
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error().call, c.expected_call) << c.label;
    // EINVAL has to come from a check of the path. The kernel would see only the part before the
    // NUL and could succeed on it.
    EXPECT_EQ(result.error().code, EINVAL) << c.label;
    EXPECT_NE(result.error().path.find("rest"), std::string::npos)
        << c.label << ": the whole path is named, not what comes before its NUL";
  }
  // The unlink and rename rows would have taken this file away had they acted on the shortened
  // name.
  EXPECT_TRUE(fs::exists(present));
  // symlink_status looks at the name itself, so a link left behind by the symlink row would be
  // noticed whatever it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
}

TEST_F(HostCallsTest, ExchangeSwapsTwoNamesAndNeedsBoth) {
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  std::ofstream(a) << "first";
  std::ofstream(b) << "second";
  ASSERT_TRUE(host.atomic_exchange(a, b));
  const auto in = host.open(a, O_RDONLY).value();
  EXPECT_EQ(host.read_all(in.get()).value(), "second");
  EXPECT_TRUE(host.full_fsync(in.get()));
  // An exchange needs both names to exist, unlike a plain rename, which would have created the
  // missing one.
  const auto missing = host.atomic_exchange(a, dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().call, HostCall::Renameat2);
  EXPECT_EQ(missing.error().code, ENOENT);
  // The part before the NUL is `b`, which exists, so a call that stopped there would swap the two
  // files and report success.
  const auto cut =
      host.atomic_exchange(a, fs::path(std::string(b.native()) + std::string(1, '\0') + "x"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, EINVAL);
}

TEST_F(HostCallsTest, ExtendedAttributesRoundTripWhereTheVolumeKeepsThem) {
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  // The value has a NUL in the middle and an explicit length of 3, so it survives only if values
  // are handled as counted bytes.
  const auto stored = host.setxattr(file, "user.qv.test", std::string("v\0w", 3));
  if (!stored && (stored.error().code == ENOTSUP || stored.error().code == EOPNOTSUPP))
    GTEST_SKIP() << "this volume keeps no user extended attributes";
  ASSERT_TRUE(stored);
  EXPECT_EQ(host.getxattr(file, "user.qv.test").value(), std::string("v\0w", 3));
  const std::vector<std::string> names = host.listxattr(file).value();
  EXPECT_NE(std::ranges::find(names, "user.qv.test"), names.end());
  // An attribute that is not set gives ENODATA, which callers can tell from an empty value and
  // from a volume without attributes.
  EXPECT_EQ(host.getxattr(file, "user.qv.none").error().code, ENODATA);
}

TEST_F(HostCallsTest, PositionedCallsCopiesAndMappingsReachTheFile) {
  const fs::path path = dir.path() / "data";
  const auto file = host.open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(file);
  // Writing 5 bytes at offset 3 of an empty file leaves a hole in front, which reads as three zero
  // bytes and makes the file 8 bytes long.
  ASSERT_EQ(host.pwrite(file->get(), "hello", 3), 5u);
  std::string back(8, 'x');
  ASSERT_EQ(host.pread(file->get(), back, 0), 8u);
  EXPECT_EQ(back, std::string("\0\0\0hello", 8));

  const auto copy = host.open(dir.path() / "copy", O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(copy);
  // Of the 100 bytes asked for, only 8 - 3 = 5 lie between offset 3 and the end. Copying from
  // offset 8, the end itself, then gives 0, which is how a copy loop learns that it is done.
  ASSERT_EQ(host.copy_file_range(file->get(), 3, copy->get(), 0, 100), 5u);
  EXPECT_EQ(host.copy_file_range(file->get(), 8, copy->get(), 5, 100), 0u);

  // Grows the 5-byte copy so that the whole 4096-byte mapping lies within the file.
  ASSERT_TRUE(host.ftruncate(copy->get(), 4096));
  auto map = host.mmap(copy->get(), 4096);
  ASSERT_TRUE(map);
  EXPECT_EQ(std::string_view(map->bytes().data(), 5), "hello");
  map->bytes()[0] = 'J';
  ASSERT_TRUE(host.msync(*map));
  ASSERT_TRUE(host.fsync(copy->get()));
  // The 'J' reaches pread only because the mapping is shared with the file; a private mapping
  // would have kept the change to itself.
  ASSERT_EQ(host.pread(copy->get(), back, 0), 8u);
  EXPECT_EQ(back.substr(0, 5), "Jello");
}

TEST_F(HostCallsTest, ADuplicateKeepsTheFileOpenAfterTheOriginalCloses) {
  auto file = host.open(dir.path() / "shared", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(host.write_all(file->get(), "kept"));
  const auto second = host.dup(file->get());
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->get(), file->get());
  // A plain dup hands out a descriptor without the close-on-exec flag, so the wrapper has to set
  // it or the duplicate would leak into programs started later.
  EXPECT_NE(::fcntl(second->get(), F_GETFD) & FD_CLOEXEC, 0);
  // Closes one descriptor only. The open file lives on until the last descriptor that refers to it
  // is closed.
  file->reset();
  std::array<char, 4> buffer{};
  ASSERT_EQ(host.pread(second->get(), buffer, 0).value_or(0), 4u);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "kept");
}

TEST_F(HostCallsTest, DescriptorCallsFailWithTheirOwnNames) {
  std::array<char, 4> buffer{};
  // No open descriptor is ever -1, so the kernel answers EBADF. These calls take no path, and the
  // error's path stays empty.
  EXPECT_EQ(host.pread(-1, buffer, 0).error(), (HostError{HostCall::Pread, {}, EBADF}));
  EXPECT_EQ(host.pwrite(-1, "x", 0).error(), (HostError{HostCall::Pwrite, {}, EBADF}));
  EXPECT_EQ(host.ftruncate(-1, 1).error(), (HostError{HostCall::Ftruncate, {}, EBADF}));
  EXPECT_EQ(host.fsync(-1).error(), (HostError{HostCall::Fsync, {}, EBADF}));
  EXPECT_EQ(host.mmap(-1, 4096).error(), (HostError{HostCall::Mmap, {}, EBADF}));
  EXPECT_EQ(host.syncfs(-1).error(), (HostError{HostCall::Syncfs, {}, EBADF}));
  EXPECT_EQ(host.accept4(-1, SOCK_NONBLOCK).error(), (HostError{HostCall::Accept4, {}, EBADF}));
  EXPECT_EQ(host.dup(-1).error(), (HostError{HostCall::Dup, {}, EBADF}));
  // 2^63 is one more than a signed 64-bit file offset can hold, so it must be refused as EINVAL
  // rather than turn negative.
  EXPECT_EQ(host.ftruncate(0, std::uint64_t{1} << 63).error().code, EINVAL);
  EXPECT_EQ(call_name(HostCall::CopyFileRange), "copy_file_range");
  EXPECT_EQ(call_name(HostCall::Accept4), "accept4");
}

TEST_F(HostCallsTest, AnAnonymousMapIsZeroedWritableAndNamesMmapWhenRefused) {
  auto map = host.map_anonymous(3 * 4096);
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), 3u * 4096);
  EXPECT_TRUE(std::ranges::all_of(map->bytes(), [](char byte) { return byte == 0; }));
  // Writing the very last byte shows that the mapping is writable through to its full length of
  // 12288 bytes.
  map->bytes().back() = 'x';
  EXPECT_EQ(map->bytes().back(), 'x');
  EXPECT_EQ(host.map_anonymous(0).error(), (HostError{HostCall::Mmap, {}, EINVAL}));
}

TEST_F(HostCallsTest, BtrfsCallsOnAnotherFileSystemFailWithTheirOwnNames) {
  const auto open_dir = host.open(dir.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(open_dir.has_value());
  const int fd = open_dir->get();
  // On Btrfs the calls below could succeed. Elsewhere the file system does not know these ioctls
  // and the kernel answers ENOTTY, which the test expects.
  if (host.btrfs_subvolume_id(fd))
    GTEST_SKIP() << dir.path() << " is on Btrfs";
  const BtrfsChildSubvolume child{.id = 257, .directory = 256};
  EXPECT_EQ(host.btrfs_subvolume_id(fd).error(), (HostError{HostCall::BtrfsInoLookup, {}, ENOTTY}));
  EXPECT_EQ(host.btrfs_subvolume_flags(fd).error(),
            (HostError{HostCall::BtrfsSubvolGetflags, {}, ENOTTY}));
  EXPECT_EQ(host.set_btrfs_subvolume_flags(fd, kBtrfsSubvolumeReadOnly).error(),
            (HostError{HostCall::BtrfsSubvolSetflags, {}, ENOTTY}));
  EXPECT_EQ(host.btrfs_child_subvolumes(fd).error(),
            (HostError{HostCall::BtrfsGetSubvolRootref, {}, ENOTTY}));
  EXPECT_EQ(host.btrfs_subvolume_link(fd, child).error(),
            (HostError{HostCall::BtrfsInoLookupUser, {}, ENOTTY}));
  EXPECT_EQ(host.btrfs_destroy_subvolume(fd, "work").error(),
            (HostError{HostCall::BtrfsSnapDestroy, "work", ENOTTY}));
  // A name the call cannot carry (a path, or one longer than its field)
  // fails before the call is made.
  EXPECT_EQ(host.btrfs_destroy_subvolume(fd, "a/b").error(),
            (HostError{HostCall::BtrfsSnapDestroy, "a/b", EINVAL}));
  EXPECT_EQ(host.btrfs_destroy_subvolume(fd, std::string(5000, 'x')).error().code, EINVAL);
  EXPECT_EQ(call_name(HostCall::BtrfsSnapDestroy), "ioctl(BTRFS_IOC_SNAP_DESTROY)");
}

TEST_F(HostCallsTest, ProcessAndSocketCallsFailWithTheirOwnNamesAndPaths) {
  EXPECT_EQ(host.isatty(-1).error(), (HostError{HostCall::Isatty, {}, EBADF}));
  EXPECT_EQ(host.set_close_on_exec(-1, false).error(),
            (HostError{HostCall::SetCloseOnExec, {}, EBADF}));
  EXPECT_EQ(host.socket(-1, SOCK_STREAM, 0).error(),
            (HostError{HostCall::Socket, {}, EAFNOSUPPORT}));
  EXPECT_EQ(host.socket_error(-1).error(), (HostError{HostCall::SocketError, {}, EBADF}));
  const int one = 1;
  EXPECT_EQ(
      host.setsockopt(-1, SOL_SOCKET, SO_KEEPALIVE, std::as_bytes(std::span(&one, 1))).error(),
      (HostError{HostCall::Setsockopt, {}, EBADF}));
  EXPECT_EQ(host.send(-1, "x", MSG_NOSIGNAL).error(), (HostError{HostCall::Send, {}, EBADF}));
  EXPECT_EQ(host.faccessat(kCurrentDirectory, dir.path() / "missing", X_OK, 0).error(),
            (HostError{HostCall::Faccessat, (dir.path() / "missing").string(), ENOENT}));

  const fs::path socket_path = dir.path() / "nobody-listens";
  ::sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // std::string::copy writes no terminator. The zeroed address and the one byte held back supply
  // it, even for a path long enough to be cut.
  socket_path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  auto socket = host.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(socket) << socket.error();
  // No file exists at this path, hence ENOENT. The path in the error can only come from the
  // address, since connect is given no other.
  EXPECT_EQ(host.connect(socket->get(), address, sizeof address).error(),
            (HostError{HostCall::Connect, socket_path.string(), ENOENT}));

  // posix_spawn wants pointers to non-const char, hence the cast on the literal. Both arrays must
  // end in a null pointer, so an empty environment is that pointer alone.
  char* const argv[] = {const_cast<char*>("absent-program"), nullptr};
  char* const envp[] = {nullptr};
  const SpawnRequest request{.argv = argv, .envp = envp};
  const std::string missing_program = (dir.path() / "absent-program").string();
  EXPECT_EQ(host.posix_spawn(missing_program, request).error(),
            (HostError{HostCall::PosixSpawn, missing_program, ENOENT}));
  EXPECT_EQ(call_name(HostCall::SocketError), "getsockopt(SO_ERROR)");
  EXPECT_EQ(call_name(HostCall::PosixSpawnp), "posix_spawnp");
}

TEST_F(HostCallsTest, APipeWaitedOnWithPollCarriesWhatWasSentAndItsInheritanceCanBeOpened) {
  auto pipe = host.pipe2(O_CLOEXEC);
  ASSERT_TRUE(pipe) << pipe.error();
  EXPECT_NE(::fcntl(pipe->write.get(), F_GETFD) & FD_CLOEXEC, 0);
  // The flag belongs to one descriptor, so opening the write end to inheritance must leave the
  // read end closed to it, as checked below.
  ASSERT_TRUE(host.set_close_on_exec(pipe->write.get(), false));
  EXPECT_EQ(::fcntl(pipe->write.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(pipe->read.get(), F_GETFD) & FD_CLOEXEC, 0);

  std::array<::pollfd, 1> watched{{{pipe->read.get(), POLLIN, 0}}};
  // A timeout of 0 returns at once, with nothing ready yet. The fallback 9 keeps a failed poll
  // from passing as the expected 0.
  EXPECT_EQ(host.poll(watched, 0).value_or(9), 0u);
  ASSERT_TRUE(host.write_all(pipe->write.get(), "ready"));
  // A timeout of -1 waits without limit, which is harmless here because the bytes are already in
  // the pipe.
  EXPECT_EQ(host.poll(watched, -1).value_or(0), 1u);
  EXPECT_NE(watched[0].revents & POLLIN, 0);
  // The fallback is true so that an error fails the comparison instead of looking like "not a
  // terminal".
  EXPECT_EQ(host.isatty(pipe->read.get()).value_or(true), false);
}

TEST_F(HostCallsTest, SendAllDeliversEverythingAndAGonePeerIsEpipeNotSigpipe) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  qv_base::UniqueFd ours(ends[0]);
  qv_base::UniqueFd theirs(ends[1]);
  ASSERT_TRUE(host.send_all(ours.get(), "whole"));
  std::array<char, 5> received{};
  ASSERT_EQ(host.read(theirs.get(), received).value_or(0), received.size());
  EXPECT_EQ(std::string(received.data(), received.size()), "whole");

  // Closes the only descriptor of the other end, so the next send has no receiver left.
  theirs.reset();
  // A SIGPIPE would end this test program here.
  EXPECT_EQ(host.send_all(ours.get(), "late").error(), (HostError{HostCall::Send, {}, EPIPE}));
}

}  // namespace
}  // namespace qv_platform
