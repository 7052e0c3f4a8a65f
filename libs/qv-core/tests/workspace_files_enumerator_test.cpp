/*
 * Tests the enumeration of a repository's files as a stream, for an empty enumerator and for one
 * that runs git. A shell script placed first on PATH stands in for git, so each test chooses the
 * output and exit code. Failure can appear in two places: in the call that opens the stream, or
 * later in next().
 */
#include "qv_core/workspace_files_enumerator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_core::workspace_files_enumerator::EmptyWorkspaceFilesEnumerator;
using qv_core::workspace_files_enumerator::FileEntry;
using qv_core::workspace_files_enumerator::FileEntryStream;
using qv_core::workspace_files_enumerator::VcsRepoFilesEnumerator;
using qv_core::workspace_files_enumerator::WorkspaceFilesEnumerator;
using qv_repo::repo::VcsRepo;
using qv_repo::repo::VcsType;

TEST(WorkspaceFilesEnumerator, EmptyEnumeratorEndsAtOnce) {
  const EmptyWorkspaceFilesEnumerator empty;
  auto stream = empty.stream_repository_files();
  ASSERT_TRUE(stream);
  const auto first = (*stream)->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::nullopt);
}

// A working copy whose `git` is a script on PATH (see use_git).
class RepoFiles : public ::testing::Test {
 protected:
  // Makes `git` run `script` (a POSIX sh body).
  void use_git(const std::string& script) {
    const fs::path tool = dir_.path() / "git";
    std::ofstream(tool) << "#!/bin/sh\n" << script;
    ::chmod(tool.c_str(), 0755);
  }

  // Must stay the first member: path_ and files_ are both initialised from its path.
  qv_testkit::TempDir dir_;
  qv_testkit::ScopedEnv path_{"PATH", dir_.path().string() + ":" + std::getenv("PATH")};
  VcsRepoFilesEnumerator files_{VcsRepo(fs::canonical(dir_.path()), VcsType::Git)};
};

TEST_F(RepoFiles, EveryPathIsATrackedFile) {
  use_git("echo a.txt; echo 'dir/b c.txt'\n");
  const WorkspaceFilesEnumerator& enumerator = files_;
  auto stream = enumerator.stream_repository_files();
  ASSERT_TRUE(stream);
  std::vector<FileEntry> entries;
  // An empty optional ends the loop, while an error makes value() throw and so fails the test.
  while (auto entry = (*stream)->next().value())
    entries.push_back(*entry);
  // The space in the second path shows that an entry is a whole output line, not a word.
  EXPECT_EQ(entries,
            (std::vector<FileEntry>{{"a.txt", "Tracked file"}, {"dir/b c.txt", "Tracked file"}}));
}

TEST_F(RepoFiles, ErrorsPassThroughUnchanged) {
  use_git("echo a.txt; echo 'not a repository' >&2; exit 128\n");
  auto stream = files_.stream_repository_files();
  ASSERT_TRUE(stream);
  EXPECT_EQ((*stream)->next().value(), (FileEntry{"a.txt", "Tracked file"}));
  // The exit code surfaces only after the line already printed has been delivered.
  const auto failure = (*stream)->next();
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().to_string(),
            "Command execution failed: git ls-files (exit code: 128): not a repository");
}

TEST_F(RepoFiles, AListingThatCannotStartFailsTheCall) {
  // Replaces PATH instead of extending it; with no script written by use_git, the directory holds
  // no git to start, hence exit code -1.
  const qv_testkit::ScopedEnv no_tools("PATH", dir_.path().string());
  const auto stream = files_.stream_repository_files();
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().to_string(),
            "Command execution failed: git ls-files (exit code: -1): No such file or directory");
}

}  // namespace
