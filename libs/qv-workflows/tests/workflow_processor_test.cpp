/*
 * Exercises workflow discovery against real directories, repositories and a controlled PATH, along
 * with the error texts and default configuration. The fixture creates a git repository and an
 * empty program directory; tests fill these with files, point PATH at the program directory and
 * compare the enumerated list. Setting PATH comes after the fixture's set-up, which still needs
 * the real git. Separate tests without the fixture cover other version control tools, PATH search
 * order and name handling.
 */
#include "qv_workflows/workflow_processor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv_proc_contain/bounded_output.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/scoped_current_dir.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_workflows::WorkflowCommand;
using qv_workflows::WorkflowConfig;
using qv_workflows::WorkflowError;
using qv_workflows::WorkflowProcessor;
using qv_workflows::WorkflowSource;

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // mode changes.
  std::ofstream(path, std::ios::binary) << text;
  // Setting the mode explicitly makes the result independent of the umask.
  fs::permissions(path, mode);
}

// The script body is not run by these tests; discovery looks only at the file type and execute
// bits.
void write_executable(const fs::path& path) {
  write_file(path, "#!/bin/sh\nexit 0\n", fs::perms(0755));
}

// Runs a set-up command in `dir` and insists that it succeeds.
void run(const fs::path& dir, std::vector<std::string> argv) {
  qv_proc_contain::Command command(argv.front());
  command.args({argv.begin() + 1, argv.end()}).current_dir(dir);
  const auto output = qv_proc_contain::bounded_output::output_within(command, 60s);
  ASSERT_TRUE(output) << argv.front();
  ASSERT_EQ(output->status, 0) << argv.front() << ": " << output->standard_error;
}

std::vector<WorkflowCommand> enumerate(const WorkflowProcessor& processor) {
  asio::io_context io;
  auto commands = qv_testkit::run_awaitable(io, processor.enumerate_workflow_commands());
  if (!commands) {
    // The recorded failure matters because the empty list returned next would otherwise satisfy a
    // test that expects no commands.
    ADD_FAILURE() << commands.error().to_string();
    return {};
  }
  return *commands;
}

// A git repository and a private PATH, so that what the search path offers
// is decided by the test.
class Workflows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo_);
    fs::create_directories(bin_);
    run(repo_, {"git", "init", "-q"});
  }

  fs::path workflows() const { return repo_ / ".agents" / "workflows"; }
  WorkflowProcessor processor() const {
    auto processor = WorkflowProcessor::for_repo(WorkflowConfig{}, repo_);
    EXPECT_TRUE(processor) << processor.error().to_string();
    return *processor;
  }

  // Must stay the first member, since the initialisers below read its path and members are
  // initialised in declaration order.
  qv_testkit::TempDir dir_;
  // The processor reports a canonical root, so the expected paths must start from a canonical one
  // too; otherwise a symbolic link in the temporary path would make equal places compare unequal.
  fs::path repo_ = fs::canonical(dir_.path()) / "repo";
  fs::path bin_ = dir_.path() / "bin";
  qv_testkit::ScopedEnv home_{"HOME", dir_.path().string()};
};

// Each file settles one rule. "deploy" is not whitelisted, the "git" in the program directory
// yields to git.txt, and "ruby" has no execute bit. Only "docker" comes from PATH.
TEST_F(Workflows, WhitelistedFilesThenSearchPathCommandsSortedByName) {
  write_executable(workflows() / "make");
  write_file(workflows() / "npm.txt", "  Build everything  \nsecond line\n");
  write_executable(workflows() / "deploy");
  write_file(workflows() / "git.txt", "Commit helpers\r\n");
  write_executable(bin_ / "git");
  write_executable(bin_ / "docker");
  write_file(bin_ / "ruby", "not executable");
  // From here on the other default names, such as "node" or "python", cannot leak in from the
  // machine's own PATH.
  qv_testkit::ScopedEnv path("PATH", bin_.string());

  const std::vector<WorkflowCommand> expected = {
      {{WorkflowSource::PathCommand{}}, "docker", std::nullopt},
      {{WorkflowSource::TextFile{workflows() / "git.txt"}}, "git", "Commit helpers"},
      {{WorkflowSource::Script{workflows() / "make"}}, "make", std::nullopt},
      {{WorkflowSource::TextFile{workflows() / "npm.txt"}}, "npm", "Build everything"},
  };
  EXPECT_EQ(enumerate(processor()), expected);
}

TEST_F(Workflows, TextFileDescriptions) {
  struct Case {
    std::string contents;
    std::optional<std::string> description;
  };
  // A blank first line gives the fallback text even when the second line has content. Trimming
  // includes Unicode spaces such as U+00A0 and U+3000. The invalid byte removes only the
  // description: the command itself must still be listed.
  const Case cases[] = {
      {"", "No description available"},       {"   \nSecond line\n", "No description available"},
      {"\u00a0Deploy\u3000\nmore", "Deploy"}, {"One line without end", "One line without end"},
      {"Not UTF-8 \xff\n", std::nullopt},
  };
  qv_testkit::ScopedEnv path("PATH", bin_.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // Each round overwrites the same file, so exactly one command is expected every time.
    write_file(workflows() / "make.txt", c.contents);
    const auto commands = enumerate(processor());
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].description, c.description);
  }
}

TEST_F(Workflows, SkipsWhatIsNeitherAnExecutableNorATextFile) {
  // "make" has neither an execute bit nor the suffix. "npm" is a directory, whose execute bits
  // must not count. "cargo.sh" is executable but keeps its ending, so it does not match the
  // whitelisted "cargo".
  write_file(workflows() / "make", "echo not executable");
  fs::create_directories(workflows() / "npm");
  write_executable(workflows() / "cargo.sh");
  qv_testkit::ScopedEnv path("PATH", bin_.string());
  EXPECT_EQ(enumerate(processor()), std::vector<WorkflowCommand>{});
}

TEST_F(Workflows, AScriptAndATextFileOfOneNameAreBothListed) {
  write_executable(workflows() / "make");
  write_file(workflows() / "make.txt", "Build\n");
  qv_testkit::ScopedEnv path("PATH", bin_.string());
  const auto commands = enumerate(processor());
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].name, "make");
  EXPECT_EQ(commands[1].name, "make");
  // Directory order is not specified, so the test checks that the sources differ without saying
  // which comes first.
  EXPECT_NE(commands[0].source, commands[1].source);
}

TEST_F(Workflows, AWorkflowsPathThatCannotBeListedFailsWithIo) {
  // The path exists, so it passes the existence check and fails only when it is opened as a
  // directory.
  write_file(workflows(), "a file where the directory belongs");
  asio::io_context io;
  // Calls the coroutine directly because the enumerate helper would record the expected error as a
  // test failure.
  const auto commands = qv_testkit::run_awaitable(io, processor().enumerate_workflow_commands());
  ASSERT_FALSE(commands);
  ASSERT_NE(commands.error().get_if<WorkflowError::Io>(), nullptr);
  EXPECT_EQ(commands.error().to_string(), "IO error: Not a directory");
}

TEST_F(Workflows, WithoutARootTheConfiguredDirectoryIsUsed) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  write_executable(elsewhere / "make");
  write_executable(bin_ / "node");
  qv_testkit::ScopedEnv path("PATH", bin_.string());

  WorkflowConfig config;
  config.workflows_dir = elsewhere;
  const std::vector<WorkflowCommand> with_dir = {
      {{WorkflowSource::Script{elsewhere / "make"}}, "make", std::nullopt},
      {{WorkflowSource::PathCommand{}}, "node", std::nullopt},
  };
  EXPECT_EQ(enumerate(WorkflowProcessor(config)), with_dir);

  // This directory is not created: a configured but missing directory must give the same list as
  // no configured directory at all.
  config.workflows_dir = dir_.path() / "missing";
  const std::vector<WorkflowCommand> path_only = {
      {{WorkflowSource::PathCommand{}}, "node", std::nullopt},
  };
  EXPECT_EQ(enumerate(WorkflowProcessor(config)), path_only);
  EXPECT_EQ(enumerate(WorkflowProcessor(WorkflowConfig{})), path_only);
}

TEST_F(Workflows, ForRepoFindsTheSameRootFromAFileOrADirectoryBelowIt) {
  write_file(repo_ / "src" / "main.cpp", "int main() {}\n");
  const auto from_file = WorkflowProcessor::for_repo(WorkflowConfig{}, repo_ / "src" / "main.cpp");
  const auto from_dir = WorkflowProcessor::for_repo(WorkflowConfig{}, repo_ / "src");
  ASSERT_TRUE(from_file);
  ASSERT_TRUE(from_dir);
  // Both lookups start below the root, one from a file and one from its directory, and must climb
  // to the same place.
  EXPECT_EQ(from_file->repo_root(), repo_);
  EXPECT_EQ(from_dir->repo_root(), repo_);
  EXPECT_EQ(from_dir->vcs_type(), qv_repo::repo::VcsType::Git);
}

// Holds only while no directory above the temporary one is itself a repository.
TEST(WorkflowProcessorForRepo, NamesThePathAsGivenWhenNoRepositoryEnclosesIt) {
  qv_testkit::TempDir dir;
  // The path keeps its ".." and does not exist, so any normalising before the error is built would
  // change the text compared below.
  const std::string missing = (dir.path() / "no" / ".." / "such").string();
  const std::string plain = dir.path().string();
  for (const std::string& path : {missing, plain}) {
    const auto processor = WorkflowProcessor::for_repo(WorkflowConfig{}, path);
    ASSERT_FALSE(processor) << path;
    EXPECT_EQ(processor.error().to_string(),
              "Repository error: Repository not found from path: " + path);
    EXPECT_EQ(processor.error().source(), "Repository not found from path: " + path);
    EXPECT_EQ(processor.error().debug_string(), "Repo(RepositoryNotFound(\"" + path + "\"))");
  }
}

TEST(WorkflowProcessorForRepo, RecognisesEachInstalledVersionControlTool) {
  struct Case {
    std::string tool;
    std::vector<std::vector<std::string>> init;
    qv_repo::repo::VcsType type;
  };
  // Fossil takes two steps: the repository file is created beside the working directory and then
  // opened inside it.
  const Case cases[] = {
      {"hg", {{"hg", "init"}}, qv_repo::repo::VcsType::Mercurial},
      {"bzr", {{"bzr", "init", "-q"}}, qv_repo::repo::VcsType::Bazaar},
      {"fossil",
       {{"fossil", "init", "../repo.fossil"}, {"fossil", "open", "../repo.fossil"}},
       qv_repo::repo::VcsType::Fossil},
  };
  std::vector<std::string> missing;
  for (const Case& c : cases) {
    if (!qv_testkit::find_program(c.tool)) {
      // A missing tool is only noted, so the remaining tools are still checked.
      missing.push_back(c.tool);
      continue;
    }
    SCOPED_TRACE(c.tool);
    qv_testkit::TempDir dir;
    qv_testkit::ScopedEnv home("HOME", dir.path().string());
    qv_testkit::ScopedEnv user("USER", "qv-test");
    const fs::path work = fs::canonical(dir.path()) / "work";
    fs::create_directories(work);
    for (const auto& argv : c.init)
      run(work, argv);
    fs::create_directories(work / "sub");
    // Starts from a subdirectory, so the root must be found by searching upwards.
    const auto processor = WorkflowProcessor::for_repo(WorkflowConfig{}, work / "sub");
    ASSERT_TRUE(processor) << processor.error().to_string();
    EXPECT_EQ(processor->repo_root(), work);
    EXPECT_EQ(processor->vcs_type(), c.type);
  }
  // The skip comes last, so it names the absent tools after the installed ones have been tested.
  if (!missing.empty())
    GTEST_SKIP() << "not installed: " << ::testing::PrintToString(missing);
}

TEST(WorkflowProcessorFindInPath, SearchesEachEntryInOrderWithEmptyEntriesAsTheCurrentDirectory) {
  qv_testkit::TempDir dir;
  const fs::path first = dir.path() / "first";
  const fs::path here = dir.path() / "here";
  const fs::path last = dir.path() / "last";
  for (const fs::path& d : {first, here, last})
    fs::create_directories(d);
  qv_testkit::ScopedCurrentDir inside(here);
  // The double colon puts an empty entry between the two directories, so the search order is
  // first, here, last.
  const std::string search = first.string() + "::" + last.string();

  enum class Entry { Executable, Plain, Directory };
  struct Case {
    std::string name;
    std::vector<std::pair<fs::path, Entry>> entries;
    std::optional<fs::path> found;
  };
  // A match through the empty entry comes back as the bare relative name, as in "here-and-last".
  // Plain files and directories of the right name must be passed over in favour of a later
  // executable. The names differ between cases, so files left by one case cannot affect another.
  const Case cases[] = {
      {"only-last", {{last, Entry::Executable}}, last / "only-last"},
      {"here-and-last", {{here, Entry::Executable}, {last, Entry::Executable}}, "here-and-last"},
      {"first-wins", {{first, Entry::Executable}, {here, Entry::Executable}}, first / "first-wins"},
      {"plain-first", {{first, Entry::Plain}, {last, Entry::Executable}}, last / "plain-first"},
      {"dir-first", {{first, Entry::Directory}, {last, Entry::Executable}}, last / "dir-first"},
      {"nowhere", {{first, Entry::Plain}}, std::nullopt},
  };
  qv_testkit::ScopedEnv path("PATH", search);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [where, entry] : c.entries) {
      if (entry == Entry::Executable)
        write_executable(where / c.name);
      else if (entry == Entry::Plain)
        write_file(where / c.name, "data");
      else
        fs::create_directories(where / c.name);
    }
    EXPECT_EQ(WorkflowProcessor::find_in_path(c.name), c.found);
  }
  qv_testkit::ScopedEnv unset("PATH", nullptr);
  // The executable "only-last" still exists in the last directory, so finding nothing is due to
  // the unset PATH alone.
  EXPECT_EQ(WorkflowProcessor::find_in_path("only-last"), std::nullopt);
}

TEST(WorkflowProcessorCommandName, DropsEveryTextEnding) {
  // Only endings are removed, so "make.txt.sh" stays whole, and the match is case-sensitive. A
  // file called ".txt" gives an empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"make", "make"},
      {"npm.txt", "npm"},
      {"notes.txt.txt", "notes"},
      {"make.txt.sh", "make.txt.sh"},
      {".txt", ""},
      {"make.TXT", "make.TXT"},
  };
  for (const auto& [file_name, name] : cases)
    EXPECT_EQ(WorkflowProcessor::extract_command_name(file_name), name) << file_name;
}

TEST(WorkflowError, DisplayAndDebugForms) {
  struct Case {
    WorkflowError error;
    std::string display;
    std::string debug;
  };
  // The source checks after the loop pick entries by index, so reordering this table means
  // updating them. The number 13 is the Linux value of permission_denied.
  const Case cases[] = {
      {WorkflowError::io(std::make_error_code(std::errc::permission_denied)),
       "IO error: Permission denied", "Io(Os { code: 13, message: \"Permission denied\" })"},
      {WorkflowError::Repo{qv_repo::error::VcsError::RepositoryNotFound{"/x"}},
       "Repository error: Repository not found from path: /x", "Repo(RepositoryNotFound(\"/x\"))"},
      {WorkflowError::ExecutionFailed{"exit 2"}, "Script execution failed: exit 2",
       "ExecutionFailed(\"exit 2\")"},
      {WorkflowError::CommandNotWhitelisted{"rm"}, "Command 'rm' is not in the workflow whitelist",
       "CommandNotWhitelisted(\"rm\")"},
      {WorkflowError::CommandNotFoundInPath{"make"}, "Command 'make' not found in PATH",
       "CommandNotFoundInPath(\"make\")"},
      {WorkflowError::NotExecutable{"deploy"}, "Script not executable: deploy",
       "NotExecutable(\"deploy\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  EXPECT_EQ(cases[0].error.source(), "Permission denied");
  // A failed execution carries its own message but no underlying error, so it has no source.
  EXPECT_EQ(cases[2].error.source(), std::nullopt);
}

TEST(WorkflowConfig, DefaultWhitelistHasTheTenCommandsInOrder) {
  const WorkflowConfig config;
  EXPECT_EQ(config.whitelist,
            (std::vector<std::string>{"git", "cargo", "npm", "node", "python", "python3", "ruby",
                                      "make", "docker", "kubectl"}));
  // With no directory by default, a processor built without a repository lists PATH commands only.
  EXPECT_EQ(config.workflows_dir, std::nullopt);
}

}  // namespace
