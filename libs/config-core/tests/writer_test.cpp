/*
 * Exercises the config writer on real files in a temporary directory, from a single key change to
 * several processes writing at once. A write takes a lock file beside the config, patches the
 * current text, and publishes the result through a temporary file, starting again from the new
 * text when the file changed in between. The tests call either the key-level function or the
 * compare-and-swap commit beneath it with a patch of their own, which lets them alter the file at
 * the moment between reading and publishing. A substitute for the host calls injects failures and
 * switches off the atomic exchange. Many tests end by checking that no temporary file is left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config_core/loader.hpp"
#include "config_core/writer/cas.hpp"
#include "config_core/writer/document.hpp"
#include "config_core/writer/write_key.hpp"
#include "deep_toml.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace config_core::writer;

using qv_testkit::read_file;
using qv_testkit::write_file;

// Looks at direct entries only, by their `.tmp` extension, and throws if the directory does not
// exist. The names are returned so that a caller could show what was left behind.
std::vector<std::string> temporary_files(const fs::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(directory))
    if (entry.path().extension() == ".tmp")
      found.push_back(entry.path().filename().string());
  return found;
}

::mode_t current_umask() {
  // The mask can be read only by setting it, so it is cleared and put back at once. It belongs to
  // the whole process: a file created by another thread between the two calls would get no mask.
  const ::mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const toml::value<bool> kTrue(true);

// Each test gets a fresh directory and a path in it. The config file itself is not created, so a
// test that needs one writes it first.
class Writer : public ::testing::Test {
 protected:
  qv_testkit::TempDir dir_{"qv-writer"};
  // Built from `dir_`, so it must stay declared after it: members are initialised in order of
  // declaration.
  fs::path config_ = dir_.path() / "config.toml";
};

TEST_F(Writer, NewFileInMissingDirectory) {
  // Two directory levels are missing, so making just the direct parent would not be enough.
  const fs::path config = dir_.path() / "deep" / "er" / "config.toml";
  ASSERT_TRUE(write_config_key(config, "background.always-on-voice", kTrue));
  EXPECT_EQ(read_file(config), "[background]\nalways-on-voice = true\n");
  EXPECT_TRUE(fs::exists(config.parent_path() / "config.toml.lock"));
  // A new file gets the mode that an ordinary create would give: with a umask of 022, 0666 becomes
  // 0644.
  EXPECT_EQ(fs::status(config).permissions(), static_cast<fs::perms>(0666 & ~current_umask()));
  EXPECT_TRUE(temporary_files(config.parent_path()).empty());
}

TEST_F(Writer, ChangesOneKeyAndKeepsTheRest) {
  // Mixes what a rewrite could easily normalise: CRLF line ends, a comment after the value, an
  // array without spaces, and no final newline.
  const std::string before = "# mine\r\n[background]\r\nalways-on-voice = false # why\r\nx = [1,2]";
  write_file(config_, before);
  ::chmod(config_.c_str(), 0640);
  ASSERT_TRUE(write_config_key(config_, "background.always-on-voice", kTrue));
  EXPECT_EQ(read_file(config_),
            "# mine\r\n[background]\r\nalways-on-voice = true # why\r\nx = [1,2]");
  // The text is replaced through a new file, so the old mode has to be carried over. 0640 differs
  // from the 0644 that a usual umask would give.
  EXPECT_EQ(fs::status(config_).permissions(), static_cast<fs::perms>(0640));
  EXPECT_TRUE(temporary_files(dir_.path()).empty());
}

TEST_F(Writer, UnchangedTouchesNothing) {
  write_file(config_, "[background]\nalways-on-voice = true\n");
  // A modification time far in the past, 1000 seconds after the epoch, so that any write to the
  // file would show in the check at the end.
  const struct ::timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, config_.c_str(), old, 0), 0);
  // The patch returns its input, so there is nothing to publish. The second call reaches the same
  // result through a key that already holds the value.
  const auto outcome = commit_patch_cas(
      *qv_platform::posix_host_calls(), config_,
      [](const std::string& text) -> std::expected<std::string, qv_base::ErrorChain> {
        return text;
      },
      CasOptions{});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->published, Publication::Unchanged);
  ASSERT_TRUE(write_config_key(config_, "background.always-on-voice", kTrue));
  struct ::stat status {};
  ASSERT_EQ(::stat(config_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1000);
  // The lock is taken before it is known whether anything changes, so its file appears even though
  // the config stays untouched.
  EXPECT_TRUE(fs::exists(dir_.path() / "config.toml.lock"));
}

TEST_F(Writer, BadInputWritesNothing) {
  struct Case {
    std::string content;
    const char* key;
    std::string message;
  };
  const std::string shown = config_.string();
  // Line 2 starts at byte 6; the segment one level too deep, 2 bytes apart
  // from the one before it, at byte 6 + 2 * kMaxNesting.
  const std::size_t too_deep_at = 6 + 2 * config_core::loader::kMaxNesting;
  // Four rows fail on the key and four on the content, although the key `a` is fine there. In the
  // unclosed array both lines are 6 bytes long, so the fault is at the end of the text, byte 12.
  const std::vector<Case> cases = {
      {"a = 1\n", "", "configuration key '' is invalid"},
      {"a = 1\n", ".a", "configuration key '.a' is invalid"},
      {"a = 1\n", "a.", "configuration key 'a.' is invalid"},
      {"a = 1\n", "a..b", "configuration key 'a..b' is invalid"},
      {"a = 1\nb = [\n", "a", "failed to parse config '" + shown + "' at byte 12: invalid TOML"},
      {"a = \"\xff\"\n", "a", "config '" + shown + "' is not valid UTF-8"},
      {"a = 1\n" + config_core_tests::deep_toml::hostile_key_line(), "a",
       "failed to parse config '" + shown + "' at byte " + std::to_string(too_deep_at) +
           ": invalid TOML"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.key);
    write_file(config_, test.content);
    const auto written = write_config_key(config_, test.key, kTrue);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().with_causes(), test.message);
    // The content is compared after each refusal, because an unparsable file must be left for its
    // owner to repair, not replaced.
    EXPECT_EQ(read_file(config_), test.content);
    EXPECT_TRUE(temporary_files(dir_.path()).empty());
  }
}

TEST_F(Writer, SymlinkChains) {
  const fs::path real_dir = dir_.path() / "real";
  fs::create_directory(real_dir);
  write_file(real_dir / "config.toml", "a = 1\n");
  // link0 -> link1 -> ... -> link{n-1} -> real/config.toml
  const auto chain = [&](int links) {
    // Builds from the far end, so each link is created after the thing it points to, and returns
    // link0, the start of the chain.
    fs::path next = real_dir / "config.toml";
    for (int at = links - 1; at >= 0; --at) {
      const fs::path link = dir_.path() / ("link" + std::to_string(at));
      // Lets the second, longer chain reuse the names of the first. fs::remove deletes the link
      // itself, not its target.
      fs::remove(link);
      // The last link holds an absolute path and the others a bare file name, so both kinds of
      // target are followed. A bare name resolves against the directory of the link.
      fs::create_symlink(next.filename() == "config.toml" ? next : next.filename(), link);
      next = link;
    }
    return next;
  };
  // Forty links is the longest chain accepted, and the next one, with 41, must fail. The pair pins
  // the limit from both sides.
  const fs::path forty = chain(40);
  ASSERT_TRUE(write_config_key(forty, "b", kTrue));
  EXPECT_EQ(read_file(real_dir / "config.toml"), "a = 1\nb = true\n");
  EXPECT_TRUE(fs::is_symlink(forty));
  // The lock lies beside the resolved file and not beside the link, so writers that come through
  // different links meet at the same lock.
  EXPECT_TRUE(fs::exists(real_dir / "config.toml.lock"));

  const fs::path forty_one = chain(41);
  const auto refused = write_config_key(forty_one, "b", kTrue);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().with_causes(),
            "config '" + forty_one.string() +
                "' is a symlink chain longer than 40 links (a loop?); refusing "
                "to write through it");
}

TEST_F(Writer, SymlinkRefusals) {
  const fs::path read_only = dir_.path() / "generated.toml";
  write_file(read_only, "a = 1\n");
  ::chmod(read_only.c_str(), 0444);
  const fs::path link = dir_.path() / "config-link.toml";
  fs::create_symlink(read_only, link);
  const auto refused = write_config_key(link, "a", kTrue);
  ASSERT_FALSE(refused);
  // Just the start of the message is compared, since more text may follow this sentence.
  EXPECT_TRUE(refused.error().with_causes().starts_with(
      "config '" + link.string() + "' is a managed symlink into a read-only location ('" +
      read_only.string() + "'): the target file is read-only."))
      << refused.error();
  EXPECT_EQ(read_file(read_only), "a = 1\n");

  const fs::path dangling = dir_.path() / "dangling.toml";
  fs::create_symlink(dir_.path() / "missing" / "config.toml", dangling);
  const auto missing = write_config_key(dangling, "a", kTrue);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().with_causes(), "config '" + dangling.string() + "' is a symlink to '" +
                                               (dir_.path() / "missing" / "config.toml").string() +
                                               "', whose directory does not exist");
  // A missing directory is created for a plain path, but not for the target of a symlink.
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

// A patch that, on chosen calls, rewrites the file in place as a writer
// ignoring the lock would, then sets its own key.
struct RudeWriter {
  fs::path file;
  int rewrite_calls = 1;  // how many of the first calls rewrite the file
  // Counts each run of the patch, retries included, so a test can tell how often the commit
  // started over.
  int calls = 0;

  // The result is built from `current`, not from the text just written to the file. On a rewriting
  // call it is therefore stale, and publishing it would lose the other writer's line.
  std::expected<std::string, qv_base::ErrorChain> operator()(const std::string& current) {
    ++calls;
    if (calls <= rewrite_calls) {
      // Opening for both reading and writing neither truncates nor creates the file. The text goes
      // over the same inode from byte 0, and being longer than `current` it covers the old content
      // completely.
      std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
      out << current << "other" << calls << " = " << calls << "\n";
    }
    return current + "mine = true\n";
  }
};

// The first call sees `a = 1` and adds `other1 = 1` behind the commit's back, which makes one
// conflict. The second call gets both lines, leaves the file alone and adds `mine`, so neither
// change is lost. Both ways of publishing must reach this result.
TEST_F(Writer, ConcurrentRewriteIsMerged) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "rename");
    write_file(config_, "a = 1\n");
    qv_testkit::HostCallsTwin host;
    if (!exchange)
      host.make_exchange_unsupported();
    RudeWriter rude{config_};
    // The lambda refers to `rude` instead of passing it by value, so the count of calls survives
    // even if the callable is copied.
    const auto outcome = commit_patch_cas(
        host, config_, [&](const std::string& text) { return rude(text); }, CasOptions{});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->conflicts, 1U);
    EXPECT_EQ(outcome->published, exchange ? Publication::Exchanged : Publication::Renamed);
    EXPECT_EQ(read_file(config_), "a = 1\nother1 = 1\nmine = true\n");
    EXPECT_TRUE(temporary_files(dir_.path()).empty());
  }
}

TEST_F(Writer, HostFailuresAreNamedAndLeaveTheFile) {
  using qv_platform::HostCall;
  // `path_part` tells calls of the same kind apart: Openat is failed once for the temporary file
  // and once for the lock.
  struct Case {
    HostCall call;
    int code;
    const char* path_part;
    std::string message_start;
  };
  const std::string shown = config_.string();
  const std::vector<Case> cases = {
      {HostCall::Openat, EACCES, ".tmp", "failed to write config temp '"},
      {HostCall::Write, ENOSPC, "", "failed to write config temp '"},
      {HostCall::Fsync, EIO, "", "failed to write config temp '"},
      {HostCall::Fchmod, EPERM, "",
       "failed to carry the permissions of config '" + shown + "' onto its replacement: "},
      {HostCall::Renameat2, EIO, ".tmp", "failed to swap config '" + shown + "' into place: "},
      {HostCall::Openat, EACCES, ".lock", "failed to open config lock '" + shown + ".lock': "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message_start);
    write_file(config_, "a = 1\n");
    qv_testkit::HostCallsTwin host;
    // Set up after the config is written and just before the call under test, so the failure hits
    // the writer's own host calls.
    host.fail_next(test.call, test.code, test.path_part);
    const auto written = write_config_key(host, config_, "a", kTrue);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().with_causes().starts_with(test.message_start)) << written.error();
    EXPECT_TRUE(
        written.error().with_causes().ends_with("(os error " + std::to_string(test.code) + ")"))
        << written.error();
    EXPECT_EQ(read_file(config_), "a = 1\n");
    EXPECT_TRUE(temporary_files(dir_.path()).empty());
  }
}

TEST_F(Writer, ContinuousRewriterFailsAfterFiveConflicts) {
  write_file(config_, "a = 1\n");
  // A thousand rewrites is far more than the commit will try, so every attempt finds a changed
  // file.
  RudeWriter rude{config_, 1000};
  const auto outcome = commit_patch_cas(
      *qv_platform::posix_host_calls(), config_,
      [&](const std::string& text) { return rude(text); }, CasOptions{});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().with_causes(),
            "config '" + config_.string() +
                "' kept changing under compare-and-swap after 5 conflicts; "
                "another writer is updating it continuously");
  // One first attempt and five retries, each of which runs the patch anew.
  EXPECT_EQ(rude.calls, 6);
  EXPECT_TRUE(temporary_files(dir_.path()).empty());
}

TEST_F(Writer, NewFileCreatedMeanwhileIsAConflict) {
  // Used here as a counter alone. The lambda never invokes it, so its own rewrite does not happen.
  RudeWriter rude{config_};
  const auto outcome = commit_patch_cas(
      *qv_platform::posix_host_calls(), config_,
      [&](const std::string& text) -> std::expected<std::string, qv_base::ErrorChain> {
        // The file appears during the first run of the patch, when the commit has already found
        // none. Publishing must notice this instead of replacing the newcomer, and the second run
        // then starts from `theirs = 1`.
        if (rude.calls++ == 0)
          write_file(config_, "theirs = 1\n");
        return text + "mine = true\n";
      },
      CasOptions{});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->conflicts, 1U);
  EXPECT_EQ(read_file(config_), "theirs = 1\nmine = true\n");
}

TEST_F(Writer, FourProcessesLoseNoKey) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "rename");
    // The second round must start without the keys of the first, or lost writes would go
    // unnoticed.
    fs::remove(config_);
    std::vector<pid_t> children;
    for (int process = 0; process < 4; ++process) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child leaves through `_exit`, which skips destructors. Otherwise it would delete the
      // temporary directory that its siblings and the parent still use, and run on into the rest
      // of the test.
      if (child == 0) {
        qv_testkit::HostCallsTwin host;
        if (!exchange)
          host.make_exchange_unsupported();
        bool ok = true;
        for (int key = 0; key < 25; ++key) {
          const std::string name = "p" + std::to_string(process) + ".k" + std::to_string(key);
          // After the first failure no more keys are written, and the exit status reports it to
          // the parent.
          ok = ok && write_config_key(host, config_, name, toml::value<int64_t>(key)).has_value();
        }
        ::_exit(ok ? 0 : 1);
      }
      children.push_back(child);
    }
    // All children must have ended before the file is read, since a write still under way would
    // look like a lost key.
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const toml::table written = toml::parse(read_file(config_));
    // Counts keys holding their own number, 4 processes times 25 keys. A missing key gives an
    // empty optional, which is unequal to any number, 0 included, so it cannot pass for `k0`.
    std::size_t keys = 0;
    for (int process = 0; process < 4; ++process)
      for (int key = 0; key < 25; ++key)
        keys += written.at_path("p" + std::to_string(process) + ".k" + std::to_string(key))
                    .value<int64_t>() == key;
    EXPECT_EQ(keys, 100U);
    EXPECT_TRUE(temporary_files(dir_.path()).empty());
  }
}

}  // namespace
