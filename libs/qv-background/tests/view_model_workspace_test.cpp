/*
 * Tests the snapshot of tracked files and workflow commands taken for a directory, and the short
 * label made from a directory and a home. Most snapshot tests build a real working copy under a
 * temporary home and then point PATH at a directory the test has filled itself. The order matters:
 * the tool is looked up and the set-up commands run under the ordinary PATH, and only afterwards
 * is PATH replaced. One test goes through the model's constructor for the current directory, and
 * the label test is a table that touches no files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_background/view_model/workspace.hpp"
#include "qv_proc_contain/bounded_output.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/scoped_current_dir.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_background::view_model {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates missing parent directories and replaces the content of an existing file. The mode is set
// after writing, so the process's umask does not affect it.
void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// Runs a set-up command in `dir` and insists that it succeeds.
void run(const fs::path& dir, std::vector<std::string> argv) {
  // The first element names the program and the rest are its arguments, so argv must not be empty.
  qv_proc_contain::Command command(argv.front());
  command.args({argv.begin() + 1, argv.end()}).current_dir(dir);
  const auto output = qv_proc_contain::bounded_output::output_within(command, 60s);
  // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test goes
  // on.
  ASSERT_TRUE(output) << argv.front();
  ASSERT_EQ(output->status, 0) << argv.front() << ": " << output->standard_error;
}

// Describes how one tool makes a working copy. There can be several init commands, run in order,
// because fossil first creates a repository file and then opens it.
struct Vcs {
  std::string tool;  // also the listing program put on PATH
  std::vector<std::vector<std::string>> init;
  std::vector<std::string> add;  // followed by the files
};

const Vcs kGit{"git", {{"git", "init", "-q"}}, {"git", "add"}};

// A working copy with two tracked files, one untracked file and a workflows
// directory, under a private HOME; PATH holds only the version-control tool.
class WorkspaceSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_);
    fs::create_directories(bin_);
    // An empty git configuration in the private home, so that the settings of the user running the
    // tests do not influence git.
    write_file(root_ / "home" / ".config" / "git" / "config", "");
  }

  // Returns why the working copy could not be made, if it could not.
  std::optional<std::string> make_working_copy(const Vcs& vcs,
                                               const std::vector<std::string>& tracked = {
                                                   "README.md", "src/main.cpp"}) {
    // Has to run while PATH is still the ordinary one. Linking the tool into bin_ then makes it
    // the only program there. The link must not exist yet, so bin_ has to be empty of it before
    // each call.
    const auto tool = qv_testkit::find_program(vcs.tool);
    if (!tool)
      return vcs.tool + " is not installed";
    fs::create_symlink(*tool, bin_ / vcs.tool);
    for (const auto& argv : vcs.init)
      run(work_, argv);
    for (const std::string& file : tracked)
      write_file(work_ / file, file + "\n");
    // Present in the directory but not handed to the add command, so it must not show up as a
    // tracked file.
    write_file(work_ / "scratch.txt", "untracked\n");
    std::vector<std::string> add = vcs.add;
    add.insert(add.end(), tracked.begin(), tracked.end());
    run(work_, add);
    return std::nullopt;
  }

  // Covers both forms of a workflow: an executable file, and a text file whose trimmed content
  // becomes the description. "deploy" is made just like "make" but is absent from the expected
  // list, so being executable is not enough to be offered.
  void add_workflows() {
    const fs::path workflows = work_ / ".agents" / "workflows";
    write_file(workflows / "make", "#!/bin/sh\n", fs::perms(0755));
    write_file(workflows / "npm.txt", "  Build everything  \n");
    write_file(workflows / "deploy", "#!/bin/sh\n", fs::perms(0755));
    write_file(workflows / "git.txt", "Commit helpers\n");
  }

  qv_testkit::TempDir dir_;
  // Members are initialised in the order they are declared, and the paths and variables below
  // build on this one. Symbolic links are resolved here so that the home directory matches the
  // path the system reports as current.
  fs::path root_ = fs::canonical(dir_.path());
  fs::path work_ = root_ / "home" / "work";
  fs::path bin_ = root_ / "bin";
  qv_testkit::ScopedEnv home_{"HOME", (root_ / "home").string()};
  qv_testkit::ScopedEnv xdg_{"XDG_CONFIG_HOME", (root_ / "home" / ".config").string()};
  qv_testkit::ScopedEnv user_{"USER", "qv-test"};
};

TEST_F(WorkspaceSnapshot, TrackedFilesAndWorkflowsOfAGitRepository) {
  ASSERT_EQ(make_working_copy(kGit), std::nullopt);
  add_workflows();
  qv_testkit::ScopedEnv path("PATH", bin_.string());
  // Asked from a subdirectory, yet the files are named from the top of the repository and its
  // workflows are found as well.
  const AutocompleteSnapshot snapshot = workspace_autocomplete_snapshot(work_ / "src");
  const std::vector<AutocompleteFile> files = {{"README.md", "Tracked file"},
                                               {"src/main.cpp", "Tracked file"}};
  const std::vector<AutocompleteWorkflow> workflows = {
      {"git", "Commit helpers"}, {"make", "Workflow command"}, {"npm", "Build everything"}};
  EXPECT_EQ(snapshot.files, files);
  EXPECT_EQ(snapshot.workflows, workflows);
}

TEST_F(WorkspaceSnapshot, TrackedFilesOfEachInstalledVersionControlTool) {
  const Vcs tools[] = {
      {"hg", {{"hg", "init"}}, {"hg", "add", "-q"}},
      {"bzr", {{"bzr", "init", "-q"}}, {"bzr", "add", "-q"}},
      {"fossil",
       {{"fossil", "init", "../repo.fossil"}, {"fossil", "open", "../repo.fossil"}},
       {"fossil", "add"}},
  };
  std::vector<std::string> missing;
  for (const Vcs& vcs : tools) {
    SCOPED_TRACE(vcs.tool);
    // Each tool starts with empty directories, so no metadata or link from the one before remains.
    fs::remove_all(work_);
    fs::remove_all(bin_);
    fs::create_directories(work_);
    fs::create_directories(bin_);
    // Top-level files only: each tool lists them alike.
    if (const auto reason = make_working_copy(vcs, {"README.md", "notes.md"})) {
      missing.push_back(*reason);
      continue;
    }
    // Removed before the listing, so this test does not depend on how each tool treats untracked
    // files.
    fs::remove(work_ / "scratch.txt");
    // Lives for one round of the loop only. The ordinary PATH must be back before the next tool is
    // looked up.
    qv_testkit::ScopedEnv path("PATH", bin_.string());
    const std::vector<AutocompleteFile> files = {{"README.md", "Tracked file"},
                                                 {"notes.md", "Tracked file"}};
    EXPECT_EQ(workspace_autocomplete_snapshot(work_).files, files);
  }
  // Skips only after the loop, so the installed tools have been checked by then.
  if (!missing.empty())
    GTEST_SKIP() << ::testing::PrintToString(missing);
}

TEST_F(WorkspaceSnapshot, OutsideARepositoryOnlyCommandsOnThePathAreOffered) {
  // Both files are executable and on PATH, but only "make" is expected; "rm" must not be offered.
  write_file(bin_ / "make", "#!/bin/sh\n", fs::perms(0755));
  write_file(bin_ / "rm", "#!/bin/sh\n", fs::perms(0755));
  qv_testkit::ScopedEnv path("PATH", bin_.string());
  const AutocompleteSnapshot snapshot = workspace_autocomplete_snapshot(work_);
  EXPECT_TRUE(snapshot.files.empty());
  EXPECT_EQ(snapshot.workflows, (std::vector<AutocompleteWorkflow>{{"make", "Workflow command"}}));
}

TEST_F(WorkspaceSnapshot, AFailingListingFallsBackToTheBuiltInSnapshot) {
  ASSERT_EQ(make_working_copy(kGit), std::nullopt);
  // The link goes first, because writing to it would write through to the installed git.
  fs::remove(bin_ / "git");
  write_file(bin_ / "git", "#!/bin/sh\necho 'fatal: broken' >&2\nexit 128\n", fs::perms(0755));
  qv_testkit::ScopedEnv path("PATH", bin_.string());
  EXPECT_EQ(workspace_autocomplete_snapshot(work_), fixture_autocomplete_snapshot());

  // Now git succeeds and lists nothing, so the fallback can only come from the workflows path
  // being a file.
  write_file(bin_ / "git", "#!/bin/sh\n", fs::perms(0755));
  write_file(work_ / ".agents" / "workflows", "a file where the directory belongs");
  EXPECT_EQ(workspace_autocomplete_snapshot(work_), fixture_autocomplete_snapshot());
}

TEST_F(WorkspaceSnapshot, CurrentWorkspaceFixtureFollowsTheCurrentDirectory) {
  ASSERT_EQ(make_working_copy(kGit), std::nullopt);
  qv_testkit::ScopedEnv path("PATH", bin_.string());
  qv_testkit::ScopedCurrentDir inside(work_ / "src");
  const LauncherViewModel model = LauncherViewModel::current_workspace_fixture();
  EXPECT_EQ(model.workspace_label, "~/work/src");
  // Checked before the second entry is read.
  ASSERT_EQ(model.autocomplete_snapshot.files.size(), 2u);
  EXPECT_EQ(model.autocomplete_snapshot.files[1].path, "src/main.cpp");
  // Only the snapshot and the label follow the directory.
  const LauncherViewModel built_in = LauncherViewModel::fixture_with_autocomplete({});
  EXPECT_EQ(model.repositories, built_in.repositories);
  EXPECT_EQ(model.agents, built_in.agents);
  EXPECT_EQ(model.enabled_chat_services, built_in.enabled_chat_services);
}

TEST(WorkspaceLabel, RelativeToTheHomeDirectory) {
  struct Case {
    fs::path dir;
    std::optional<fs::path> home;
    std::string label;
  };
  // The home directory is matched by whole names, so a neighbour whose name merely begins the same
  // way keeps its full path. Trailing slashes on either side make no difference. A missing home
  // and an empty one both leave the path as it is, and a byte that is not UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"/home/ana", "/home/ana", "~"},
      {"/home/ana/", "/home/ana", "~"},
      {"/home/ana/x", "/home/ana", "~/x"},
      {"/home/ana/x/y", "/home/ana/", "~/x/y"},
      {"/home/anabel/x", "/home/ana", "/home/anabel/x"},
      {"/srv/work", "/home/ana", "/srv/work"},
      {"/home/ana/x", std::nullopt, "/home/ana/x"},
      {"/home/ana/x", fs::path(), "/home/ana/x"},
      {"/home/ana/caf\xe9", "/home/ana", "~/caf\ufffd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(workspace_label_for(c.dir, c.home), c.label) << c.dir;
}

}  // namespace
}  // namespace qv_background::view_model
