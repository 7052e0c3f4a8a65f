/*
 * Checks how a working copy's root is found and typed, which listing command belongs to each type,
 * and how errors are rendered. The first tests put marker files or directories into temporary
 * directories and go through VcsRepo::open, which resolves the start path and climbs to the
 * nearest marked directory; determine_vcs_type is asked without any climb. The command and error
 * tests work on values alone and start no tool.
 */
#include "qv_repo/repo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_repo::error::VcsError;
using qv_repo::repo::TrackedFilesCommand;
using qv_repo::repo::VcsRepo;
using qv_repo::repo::VcsType;

// A marker counts by its name existing, so the text written here is never parsed and need not lead
// anywhere. `dir` must exist for the file form, since an output stream creates no parent
// directories.
void make_marker(const fs::path& dir, const std::string& marker, bool as_file) {
  if (as_file) {
    std::ofstream(dir / marker) << "gitdir: elsewhere\n";
  } else {
    fs::create_directories(dir / marker);
  }
}

TEST(VcsRepo, FindsTheRootFromADirectoryOrAFileBelowIt) {
  struct Case {
    std::vector<std::string> markers;
    bool as_files;
    VcsType type;
  };
  // The row with two markers names ".hg" first and still expects Git: the order of testing
  // decides, not the order of creation.
  const Case cases[] = {
      {{".git"}, false, VcsType::Git},
      {{".git"}, true, VcsType::Git},  // a linked worktree or submodule
      {{".hg", ".git"}, false, VcsType::Git},
      {{".hg"}, false, VcsType::Mercurial},
      {{".bzr"}, false, VcsType::Bazaar},
      {{".fslckout"}, true, VcsType::Fossil},
      {{"_FOSSIL_"}, true, VcsType::Fossil},
  };
  for (const Case& c : cases) {
    const qv_testkit::TempDir dir;
    // open() returns a resolved root, so the expected one is resolved too; otherwise a temporary
    // directory reached through a link would compare unequal.
    const fs::path root = fs::canonical(dir.path());
    for (const std::string& marker : c.markers)
      make_marker(root, marker, c.as_files);
    fs::create_directories(root / "a" / "b");
    std::ofstream(root / "a" / "b" / "file.txt") << "x";

    // From a/b/file.txt the search drops to a/b, because the start is a regular file, then climbs
    // through a to the root. The last start is resolved to a/b before the climb begins.
    for (const fs::path& start : {root, root / "a" / "b", root / "a" / "b" / "file.txt",
                                  root / "a" / ".." / "a" / "b" / "."}) {
      const auto repo = VcsRepo::open(start);
      // The streamed text is evaluated only on failure, so error() is not called on a result that
      // holds a repository.
      ASSERT_TRUE(repo) << start << ": " << repo.error().to_string();
      EXPECT_EQ(repo->root(), root) << start;
      EXPECT_EQ(repo->vcs_type(), c.type) << start;
    }
  }
}

TEST(VcsRepo, RootIsCanonicalWhenReachedThroughASymbolicLink) {
  const qv_testkit::TempDir dir;
  // Only the temporary directory is resolved, because canonical() needs an existing path and
  // "real" is not created yet.
  const fs::path real = fs::canonical(dir.path()) / "real";
  fs::create_directories(real / ".hg");
  fs::create_directories(real / "sub");
  // The link leads below the marked directory, and the directory holding the link has no marker.
  // Climbing from the unresolved path would therefore miss ".hg".
  fs::create_directory_symlink(real / "sub", dir.path() / "link");
  const auto repo = VcsRepo::open(dir.path() / "link");
  ASSERT_TRUE(repo);
  EXPECT_EQ(repo->root(), real);
}

TEST(VcsRepo, OutsideAnyWorkingCopyNamesThePathAsGiven) {
  const qv_testkit::TempDir dir;
  fs::create_directories(dir.path() / "sub");
  // The two paths fail at different points: the first exists and is climbed up to the file system
  // root, the second cannot be resolved at all. The first needs a temporary directory that lies in
  // no working copy.
  for (const fs::path& asked : {dir.path() / "sub" / ".." / "sub", dir.path() / "missing"}) {
    const auto repo = VcsRepo::open(asked);
    ASSERT_FALSE(repo);
    EXPECT_EQ(repo.error().to_string(), "Repository not found from path: " + asked.string());
  }
}

TEST(VcsRepo, DetermineVcsTypeLooksAtTheDirectoryOnly) {
  const qv_testkit::TempDir dir;
  fs::create_directories(dir.path() / ".git");
  fs::create_directories(dir.path() / "sub");
  EXPECT_EQ(VcsRepo::determine_vcs_type(dir.path()), VcsType::Git);
  // open() would climb from here to the parent and succeed; this call must not.
  const auto below = VcsRepo::determine_vcs_type(dir.path() / "sub");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().to_string(),
            "VCS type not found for repository at: " + (dir.path() / "sub").string());
}

TEST(VcsRepo, ListingCommandOfEachType) {
  struct Case {
    VcsType type;
    std::vector<std::string_view> argv;
  };
  const Case cases[] = {
      {VcsType::Git, {"git", "ls-files"}},
      {VcsType::Mercurial, {"hg", "files"}},
      {VcsType::Bazaar, {"bzr", "ls", "--versioned", "--recursive", "--kind=file"}},
      {VcsType::Fossil, {"fossil", "ls"}},
  };
  for (const Case& c : cases) {
    // The root is only stored, so "/r" need not exist. The views outlive the temporary repository
    // because they refer to constant tables.
    const TrackedFilesCommand command = VcsRepo("/r", c.type).get_tracked_files_command();
    std::vector<std::string_view> argv{command.program};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    EXPECT_EQ(argv, c.argv);
  }
}

TEST(VcsError, DisplayDebugAndSource) {
  struct Case {
    VcsError error;
    std::string display;
    std::string debug;
  };
  // Quotes in the CommandFailed row tell the two forms apart: the display text leaves them alone,
  // the debug text puts a backslash before each.
  const Case cases[] = {
      {VcsError::RepositoryNotFound{"/x"}, "Repository not found from path: /x",
       R"(RepositoryNotFound("/x"))"},
      {VcsError::VcsTypeNotFound{"/x"}, "VCS type not found for repository at: /x",
       R"(VcsTypeNotFound("/x"))"},
      {VcsError::InvalidBranchName{"a b"}, "Invalid branch name: a b",
       R"(InvalidBranchName("a b"))"},
      {VcsError::ProtectedBranch{"main"}, "Branch 'main' is a protected branch",
       R"(ProtectedBranch("main"))"},
      {VcsError::BranchExists{"f"}, "Branch 'f' already exists", R"(BranchExists("f"))"},
      {VcsError::BranchNotFound{"f"}, "Branch 'f' does not exist", R"(BranchNotFound("f"))"},
      {VcsError::CommandFailed{"git ls-files", 128, "fatal: \"x\""},
       "Command execution failed: git ls-files (exit code: 128): fatal: \"x\"",
       R"(CommandFailed { command: "git ls-files", exit_code: 128, stderr: "fatal: \"x\"" })"},
      {VcsError::io(std::make_error_code(std::errc::permission_denied)),
       "IO error: Permission denied", R"(Io(Os { code: 13, message: "Permission denied" }))"},
      {VcsError::Utf8{"invalid utf-8 sequence"}, "UTF-8 encoding error: invalid utf-8 sequence",
       R"(Utf8("invalid utf-8 sequence"))"},
      {VcsError::Regex{"unclosed group"}, "Regex error: unclosed group",
       R"(Regex("unclosed group"))"},
      {VcsError::Other{"?"}, "Unknown VCS error: ?", R"(Other("?"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  // The source is the bare cause, without the "IO error: " prefix of the display text.
  // CommandFailed wraps no other error and so has none.
  EXPECT_EQ(VcsError::io(std::make_error_code(std::errc::permission_denied)).source(),
            "Permission denied");
  EXPECT_EQ(VcsError(VcsError::Regex{"bad"}).source(), "bad");
  EXPECT_EQ(VcsError(VcsError::CommandFailed{"git ls-files", 1, ""}).source(), std::nullopt);
}

}  // namespace
