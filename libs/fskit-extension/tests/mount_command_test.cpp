// The mount program's command line and the checks it makes before it
// mounts: each refusal names the word, path or tool it is about.

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "quorvelfs_fskit/mount_command.hpp"
#include "quorvelfs_fskit/mount_program.hpp"
#include "quorvelfs_fskit/unary.hpp"
#include "quorvelfs_fskit/volume_image.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Taking a vector by value lets a test write the words as a braced list. The views point into
// string literals, which outlive every call.
ParsedCommand parse(std::vector<std::string_view> words) {
  return parse_mount_command(words);
}

// For lines that must parse as a mount. The error text is read only when the expectation fails,
// and std::get throws std::bad_variant_access if the words turn out to be a help request, which
// gtest reports as a failure of the calling test.
MountCommand parsed_mount(std::vector<std::string_view> words) {
  const auto parsed = parse(std::move(words));
  EXPECT_TRUE(parsed.has_value()) << parsed.error().text;
  return std::get<MountCommand>(*parsed);
}

// Options stand on both sides of the mount point here, so the parser may not take the first word
// after "mount" as the mount point, nor stop reading options once it has found one.
TEST(MountCommand, TakesEveryOptionInAnyOrder) {
  const MountCommand command =
      parsed_mount({"mount", "--size", "64M", "mnt", "--lower", "low", "--image", "v.img"});
  EXPECT_EQ(command.mount_point, "mnt");
  EXPECT_EQ(command.lower, fs::path("low"));
  EXPECT_EQ(command.image, fs::path("v.img"));
  // 64M is 64 * 1048576 = 67108864 bytes, which still fits an unsigned int, so the shift needs no
  // wider type.
  EXPECT_EQ(command.image_bytes, 64u << 20);
  EXPECT_EQ(command.kind, VolumeKind::in_memory);
  // Parsed on a line of its own because --offloaded is refused together with the --lower used
  // above.
  EXPECT_EQ(parsed_mount({"mount", "--offloaded", "mnt"}).kind, VolumeKind::offloaded);
}

// An unset lower tree or image stays nullopt rather than becoming an empty path; an empty text
// given for --image is an error of its own.
TEST(MountCommand, DefaultsToATemporaryInMemoryImageOfOneGibibyte) {
  const MountCommand command = parsed_mount({"mount", "/mnt/q"});
  EXPECT_EQ(command.lower, std::nullopt);
  EXPECT_EQ(command.image, std::nullopt);
  EXPECT_EQ(command.image_bytes, std::uint64_t{1} << 30);
  EXPECT_EQ(command.kind, VolumeKind::in_memory);
}

// Help is recognised both in place of the command and after it. The second line has no mount
// point, so the request for help has to win over the "missing the mount point" refusal.
TEST(MountCommand, HelpIsNoMount) {
  EXPECT_TRUE(std::holds_alternative<HelpRequest>(*parse({"--help"})));
  EXPECT_TRUE(std::holds_alternative<HelpRequest>(*parse({"mount", "-h"})));
}

// A command line that must be refused, with the whole text of its error. Both members view string
// literals, so the table owns no text.
struct RefusedLine {
  std::vector<std::string_view> words;
  std::string_view error;
};

// Errors are compared in full, so a change of wording has to be made here too. The size rows cover
// different stages: a sign, a stray letter or a lone suffix is no number; 1000 and 0 are numbers
// but not positive multiples of 4096; 16777216T is 2^24 * 2^40 = 2^64, one more than 64 bits can
// hold.
TEST(MountCommand, RefusalsNameTheWord) {
  const std::vector<RefusedLine> cases = {
      {{}, "missing the command; the one command is \"mount\""},
      {{"serve", "mnt"}, "unknown command \"serve\"; the one command is \"mount\""},
      {{"mount"}, "missing the mount point"},
      {{"mount", "a", "b"}, "one mount point only; \"b\" is one too many"},
      {{"mount", "--lowr", "x", "mnt"}, "unknown option \"--lowr\""},
      {{"mount", "mnt", "--lower"}, "--lower needs a value"},
      {{"mount", "--image", "", "mnt"}, "--image needs a path, not an empty text"},
      {{"mount", ""}, "the mount point is an empty text"},
      {{"mount", "--size", "12x", "mnt"},
       "--size \"12x\": expected a number of bytes, optionally followed by K, M, G or T"},
      {{"mount", "--size", "-4096", "mnt"},
       "--size \"-4096\": expected a number of bytes, optionally followed by K, M, G or T"},
      {{"mount", "--size", "+4096", "mnt"},
       "--size \"+4096\": expected a number of bytes, optionally followed by K, M, G or T"},
      {{"mount", "--size", "G", "mnt"},
       "--size \"G\": expected a number of bytes, optionally followed by K, M, G or T"},
      {{"mount", "--size", "1000", "mnt"},
       "--size \"1000\": must be a positive multiple of 4096 bytes"},
      {{"mount", "--size", "0", "mnt"}, "--size \"0\": must be a positive multiple of 4096 bytes"},
      {{"mount", "--size", "16777216T", "mnt"}, "--size \"16777216T\": too large"},
      {{"mount", "--offloaded", "--lower", "low", "mnt"},
       "--lower and --offloaded do not go together: an offloaded volume cannot read the files "
       "of a lower tree"},
  };
  for (const RefusedLine& refused : cases) {
    const auto parsed = parse(refused.words);
    // An accepted line has no error to read, so the test stops there; a wrong text only fails its
    // own row and the loop goes on.
    ASSERT_FALSE(parsed.has_value()) << ::testing::PrintToString(refused.words);
    EXPECT_EQ(parsed.error().text, refused.error);
  }
}

// A number without a suffix counts bytes. With one it is shifted by 10, 20, 30 or 40 bits, so 3M
// is 3145728; the G and T rows are compared in 64 bits because 2 << 30 overflows an int and 1 <<
// 40 does not fit one.
TEST(MountCommand, SizeSuffixesArePowersOf1024) {
  EXPECT_EQ(parse_image_size("8192"), 8192u);
  EXPECT_EQ(parse_image_size("4K"), 4096u);
  EXPECT_EQ(parse_image_size("3M"), 3u << 20);
  EXPECT_EQ(parse_image_size("2G"), std::uint64_t{2} << 30);
  EXPECT_EQ(parse_image_size("1T"), std::uint64_t{1} << 40);
}

// Each test gets its own directory and the real host calls; a test that needs a call to fail
// passes a twin in place of host_.
class MountChecks : public ::testing::Test {
 protected:
  qv_testkit::TempDir dir_{"quorvelfs-checks"};
  std::shared_ptr<qv_platform::HostCalls> host_ = qv_platform::posix_host_calls();
};

TEST_F(MountChecks, AMountPointMustBeAnExistingEmptyDirectory) {
  fs::create_directory(dir_.path() / "empty");
  fs::create_directory(dir_.path() / "full");
  std::ofstream(dir_.path() / "full" / "x") << "x";
  std::ofstream(dir_.path() / "file") << "x";

  // Success gives back the canonical path, so the expectation is made canonical too: the temporary
  // directory may itself be reached through a symbolic link. The refusals below quote the path as
  // it was given.
  EXPECT_EQ(check_mount_point(*host_, dir_.path() / "empty"), fs::canonical(dir_.path() / "empty"));
  const std::string full = (dir_.path() / "full").string();
  EXPECT_EQ(check_mount_point(*host_, full).error().with_causes(),
            "mount point \"" + full + "\" is not empty; a volume is mounted on an empty directory");
  const std::string file = (dir_.path() / "file").string();
  EXPECT_EQ(check_mount_point(*host_, file).error().with_causes(),
            "mount point \"" + file + "\" is not a directory");
  const std::string missing = (dir_.path() / "missing").string();
  EXPECT_EQ(check_mount_point(*host_, missing).error().with_causes(),
            "mount point \"" + missing + "\": No such file or directory");
}

TEST_F(MountChecks, ALowerTreeMustBeADirectory) {
  std::ofstream(dir_.path() / "file") << "x";
  // The directory already holds a file at this point: unlike a mount point, a lower tree need not
  // be empty.
  EXPECT_EQ(check_lower_tree(*host_, dir_.path()), fs::canonical(dir_.path()));
  const std::string file = (dir_.path() / "file").string();
  EXPECT_EQ(check_lower_tree(*host_, file).error().with_causes(),
            "lower tree \"" + file + "\" is not a directory");
}

TEST_F(MountChecks, FuseNeedsItsDeviceAndFusermount3) {
  fs::create_directory(dir_.path() / "bin");
  const fs::path helper = dir_.path() / "bin" / "fusermount3";
  std::ofstream(helper) << "#!/bin/sh\n";
  // A file written through ofstream gets no execute permission, which a helper program found on
  // PATH needs.
  fs::permissions(helper, fs::perms::owner_all);
  // A plain file takes the place of the FUSE device, so the test also runs on a machine without
  // one.
  std::ofstream(dir_.path() / "device") << "";

  // The helper is in the second directory of the search path, and the first does not exist, so the
  // search has to go past a missing entry.
  const MountEnvironment usable{host_, dir_.path() / "device",
                                "/nowhere:" + (dir_.path() / "bin").string()};
  EXPECT_TRUE(check_fuse_available(usable).has_value());

  const MountEnvironment no_device{host_, dir_.path() / "no-fuse", usable.search_path};
  EXPECT_EQ(check_fuse_available(no_device).error().with_causes(),
            "FUSE is not available: cannot open \"" + (dir_.path() / "no-fuse").string() +
                "\": No such file or directory (load the fuse module, or run where /dev/fuse "
                "is present)");

  // A device this user may not open is there: the way out is another user.
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>(host_);
  // The refusal is injected because a file's mode would not stop root from opening it, and the
  // tests may run as root.
  twin->fail_next(qv_platform::HostCall::Openat, EACCES, "device");
  const MountEnvironment closed_device{twin, usable.fuse_device, usable.search_path};
  EXPECT_EQ(check_fuse_available(closed_device).error().with_causes(),
            "FUSE is not available: cannot open \"" + usable.fuse_device.string() +
                "\": Permission denied (run as root, or as a user the device's owner and mode "
                "let open it)");

  // The device is usable here, which leaves the missing helper as the one reason to refuse.
  const MountEnvironment no_helper{host_, usable.fuse_device, "/nowhere"};
  EXPECT_EQ(check_fuse_available(no_helper).error().with_causes(),
            "FUSE is not available: fusermount3 is not on PATH \"/nowhere\" (install the fuse3 "
            "package)");
}

TEST_F(MountChecks, AnImageIsMadeSparseWithTheMarkerOnlyForAnInMemoryVolume) {
  const fs::path in_memory = dir_.path() / "memory.img";
  const fs::path offloaded = dir_.path() / "offloaded.img";
  {
    // Both images live only in this inner block, so their owners are destroyed before the files
    // are looked at.
    const auto made = VolumeImage::create(host_, {.path = in_memory, .bytes = 1 << 20});
    ASSERT_TRUE(made.has_value()) << made.error();
    const auto bare = VolumeImage::create(
        host_, {.path = offloaded, .bytes = 1 << 20, .kind = VolumeKind::offloaded});
    ASSERT_TRUE(bare.has_value()) << bare.error();
  }
  // Named images stay after their owner goes.
  ASSERT_EQ(fs::file_size(in_memory), 1u << 20);
  std::string head(kInMemoryBackstoreMarker.size(), '\0');
  std::ifstream(in_memory, std::ios::binary).read(head.data(), head.size());
  EXPECT_EQ(head, kInMemoryBackstoreMarker);
  // The buffer still holds the marker from the read before, so a read that failed here could not
  // pass for zeros.
  std::ifstream(offloaded, std::ios::binary).read(head.data(), head.size());
  EXPECT_EQ(head, std::string(head.size(), '\0'));

  // An existing file is never overwritten.
  const auto again = VolumeImage::create(host_, {.path = in_memory});
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error().with_causes(),
              HasSubstr("image \"" + in_memory.string() + "\" exists already"));
}

// Without a path the image has no directory entry: its link count is 0 and the kernel frees it
// once the last descriptor closes. Its bytes are therefore checked through fd() while the owner is
// alive.
TEST_F(MountChecks, ATemporaryImageHasNoNameOnDiskYetServesItsBytes) {
  const auto made = VolumeImage::create(host_, {.bytes = 1 << 20});
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_TRUE(made->temporary());
  EXPECT_FALSE(fs::exists(made->path()));
  EXPECT_THAT(made->description(), HasSubstr("an unnamed temporary image in "));
  struct ::stat info {};
  ASSERT_EQ(::fstat(made->fd(), &info), 0);
  EXPECT_EQ(info.st_size, 1 << 20);
  EXPECT_EQ(info.st_nlink, 0u);
  std::string head(kInMemoryBackstoreMarker.size(), '\0');
  ASSERT_EQ(::pread(made->fd(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  EXPECT_EQ(head, kInMemoryBackstoreMarker);
}

// A size the image's file system cannot hold is told with the size asked
// for, the file and the longest file that file system takes.
TEST_F(MountChecks, AnImageTooLongForItsFileSystemNamesTheSizeFileAndLimit) {
  // 1000 * 2^40 = 1099511627776000 bytes. Some file systems take a sparse file of that length, and
  // there the refusal cannot be provoked.
  constexpr std::uint64_t k1000T = std::uint64_t{1000} << 40;
  const fs::path image = dir_.path() / "huge.img";
  const auto made = VolumeImage::create(host_, {.path = image, .bytes = k1000T});
  if (made)
    GTEST_SKIP() << "the file system of " << dir_.path() << " takes a file of 1000 TiB";
  const std::vector<std::string>& chain = made.error().chain();
  // The chain runs from the outermost message to the failed call: what could not be made, the
  // limit found, then ftruncate's own error. Its length is asserted before it is indexed.
  ASSERT_EQ(chain.size(), 3u) << made.error();
  EXPECT_EQ(chain[0],
            "image \"" + image.string() + "\" cannot be made 1000T (1099511627776000 bytes) long");
  EXPECT_EQ(chain[2], "ftruncate: File too large (os error 27)");
  EXPECT_FALSE(fs::exists(image)) << "a named image half made is removed";

  // The limit told is one the file system takes, and the next block is not.
  std::smatch told;
  // The back-reference \1 makes the size advised the same number as the limit stated.
  ASSERT_TRUE(std::regex_match(chain[1], told,
                               std::regex("its file system takes files of at most ([0-9]+) "
                                          "bytes; a --size of \\1 or less fits")))
      << chain[1];
  const std::uint64_t limit = std::stoull(told[1].str());
  EXPECT_EQ(limit % kImageBlockSize, 0u);
  const fs::path probe = dir_.path() / "probe";
  // resize_file works only on an existing file, so an empty one is made first. Growing it writes
  // no data, so a large limit needs no matching disk space.
  std::ofstream(probe).close();
  EXPECT_NO_THROW(fs::resize_file(probe, limit));
  // One block more must fail, which pins the limit to the largest whole number of blocks rather
  // than to just any length that fits.
  EXPECT_THROW(fs::resize_file(probe, limit + kImageBlockSize), fs::filesystem_error);
}

// An I/O error says nothing about length, so the chain has two entries and no file system limit,
// unlike the one for a file too large. 3 << 20 is told both as 3M and as 3145728 bytes.
TEST_F(MountChecks, AnImageThatCannotBeSizedNamesTheSizeAndTheCall) {
  auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  twin->fail_next(qv_platform::HostCall::Ftruncate, EIO);
  const auto made = VolumeImage::create(twin, {.bytes = 3 << 20});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().chain(),
            (std::vector<std::string>{"an unnamed temporary image in " +
                                          fs::temp_directory_path().string() +
                                          " cannot be made 3M (3145728 bytes) long",
                                      "ftruncate: Input/output error (os error 5)"}));
}

// The words here begin with the program's name, which parse_mount_command is not given. The
// complaint comes first and the usage after it, both on the error stream, so standard output stays
// empty.
TEST(MountProgram, AnUnusableCommandLineEndsWithStatus2AndTheUsage) {
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string_view> words = {"quorvelfs", "mount"};
  EXPECT_EQ(quorvelfs_main(words, out, err), 2);
  EXPECT_THAT(err.str(), ::testing::StartsWith("quorvelfs: missing the mount point\nusage: "));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
