// The descriptor calls that directory walks are built from: what they return
// where the host's own answer needs more than one call.

#include "qv_platform/fd_calls.hpp"

#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qv_testkit/temp_dir.hpp"

namespace qv_platform::fd_calls {
namespace {

using ::testing::UnorderedElementsAre;

qv_base::UniqueFd open_directory(const std::filesystem::path& path) {
  return qv_base::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(FdCalls, ReadlinkatReturnsTargetsLongerThanItsFirstBuffer) {
  const qv_testkit::TempDir dir;
  const std::string target = std::string(300, 'x') + "/" + std::string(400, 'y');
  std::filesystem::create_symlink(target, dir.path() / "link");
  const qv_base::UniqueFd held = open_directory(dir.path());

  EXPECT_EQ(readlinkat(held.get(), "link"), target);
}

TEST(FdCalls, ReadDirectoryListsEntriesEachTimeItIsAsked) {
  const qv_testkit::TempDir dir;
  std::ofstream(dir.path() / "a.log") << "a";
  std::filesystem::create_directory(dir.path() / "sub");
  const qv_base::UniqueFd held = open_directory(dir.path());

  // A second listing must not start where the first one stopped.
  ASSERT_THAT(read_directory(held.get()).value(), UnorderedElementsAre("a.log", "sub"));
  EXPECT_THAT(read_directory(held.get()).value(), UnorderedElementsAre("a.log", "sub"));
}

TEST(FdCalls, FailuresNameTheCallAndTheName) {
  const qv_testkit::TempDir dir;
  const qv_base::UniqueFd held = open_directory(dir.path());

  const auto missing = openat(held.get(), "absent.log", O_WRONLY);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().to_string(),
            "openat absent.log: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qv_platform::fd_calls
