/*
 * Checks the texts and comparisons a client uses to explain trouble with its daemon: whether two
 * payload versions match, how two build identities differ, and what the tail of the daemon's log
 * says. The first two run tables of inputs against exact results. The log test rewrites one file
 * in a temporary directory and compares whole messages, so any change of wording shows up here.
 */
#include "qv_server/client/diagnostics.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_domain_types::build_channel::inputs::BuildChannel;
using qv_server::client::BuildIdentity;
using qv_server::client::VersionMatch;

TEST(PayloadVersionMatches, ComparesAsTheMatchModeSays) {
  struct Case {
    std::string recorded;
    std::string expected;
    VersionMatch match;
    bool matches;
  };
  // IgnoreRuntimeTools ignores a difference between two runtime-tools parts, but a part present on
  // one side only is still a mismatch. The `1.4` against `1.40` row rules out a plain prefix
  // comparison.
  const std::vector<Case> cases = {
      {"1.4", "1.4", VersionMatch::Exact, true},
      {"1.4", "1.5", VersionMatch::Exact, false},
      {"1.4", "1.5", VersionMatch::Any, true},
      {"1.4|runtime-tools:a", "1.4|runtime-tools:b", VersionMatch::IgnoreRuntimeTools, true},
      {"1.4|runtime-tools:a", "1.4|runtime-tools:b", VersionMatch::Exact, false},
      {"1.4", "1.4|runtime-tools:b", VersionMatch::IgnoreRuntimeTools, false},
      {"1.4|runtime-tools:a", "1.5|runtime-tools:a", VersionMatch::IgnoreRuntimeTools, false},
      {"1.4|runtime-tools:a", "1.40|runtime-tools:a", VersionMatch::IgnoreRuntimeTools, false},
      {"1.4", "1.4", VersionMatch::IgnoreRuntimeTools, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded + " against " + c.expected);
    EXPECT_EQ(qv_server::client::payload_version_matches(c.recorded, c.expected, c.match),
              c.matches);
  }
}

TEST(BuildIdentityMismatch, NamesBothIdentitiesOrNothing) {
  const BuildIdentity release{BuildChannel::Release, std::nullopt};
  const BuildIdentity dev_checkout{BuildChannel::Dev, "abc"};
  // The client side is always `release`, which has no checkout, so its text shows the channel
  // alone. The last row has equal channels and still differs, because the checkout counts too. An
  // identical identity yields no text.
  const std::vector<std::pair<std::optional<BuildIdentity>, std::optional<std::string>>> cases = {
      {std::nullopt,
       "daemon reports no build channel (it predates build channels); this client is channel "
       "release"},
      {release, std::nullopt},
      {dev_checkout,
       "daemon build (channel dev, checkout abc) differs from this client's (channel "
       "release)"},
      {BuildIdentity{BuildChannel::Release, "abc"},
       "daemon build (channel release, checkout abc) differs from this client's (channel release)"},
  };
  for (const auto& [daemon, text] : cases) {
    EXPECT_EQ(qv_server::client::describe_build_identity_mismatch(daemon, release), text);
  }
}

TEST(DaemonLogExcerpt, QuotesTheLastBytesOfTheLogOrSaysWhyNot) {
  const qv_testkit::TempDir dir("qv-log-excerpt");
  const fs::path log = dir.path() / "server.log";
  const auto args = [&](const fs::path& path) {
    return std::vector<std::string>{"qv", "--log-file", path.string(), "daemon", "serve"};
  };
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // excerpt is read. Opening it truncates, so each call replaces the earlier log.
  const auto write_log = [&](std::string_view text) { std::ofstream(log) << text; };

  // "é" is two bytes; the seek to the last 4096 bytes cuts it in half.
  write_log("\xc3\xa9" + std::string(4091, 'x') + "\n  \n");
  // The file holds 2 + 4091 + 4 = 4097 bytes, so the tail starts at the second byte of the
  // character. That lone byte becomes the three-byte U+FFFD, giving 3 + 4091 + 4 = 4098. The
  // reported count is therefore taken after the replacement and before the trailing whitespace is
  // trimmed.
  const std::string cut_tail = "\xef\xbf\xbd" + std::string(4091, 'x');
  EXPECT_EQ(qv_server::client::daemon_log_excerpt(args(log), false),
            "; last 4098 byte(s) of daemon log " + log.string() + ":\n" + cut_tail);

  // The count of 12 is 2 spaces, 8 letters and 2 newlines. Only the end is trimmed, so the
  // indentation of the first line survives.
  write_log("  indented\n\n");
  EXPECT_EQ(qv_server::client::daemon_log_excerpt(args(log), true),
            "; last 12 byte(s) of daemon log " + log.string() + ":\n  indented");

  // A log of nothing but whitespace counts as empty. The flag picks the ending: true for a
  // readiness timeout, false for a daemon that exited.
  write_log(" \n\t\n");
  EXPECT_EQ(
      qv_server::client::daemon_log_excerpt(args(log), true),
      "; the daemon wrote nothing to its log " + log.string() + " before the readiness timeout");
  EXPECT_EQ(qv_server::client::daemon_log_excerpt(args(log), false),
            "; the daemon wrote nothing to its log " + log.string() + " before exiting");

  EXPECT_EQ(qv_server::client::daemon_log_excerpt(args(dir.path() / "missing.log"), false),
            "; daemon log " + (dir.path() / "missing.log").string() +
                " is unreadable: No such file or directory (os error 2)");
  // On Linux a directory can be opened for reading and fails only at the read, so this covers a
  // different failure from the missing file above.
  EXPECT_EQ(qv_server::client::daemon_log_excerpt(args(dir.path()), false),
            "; daemon log " + dir.path().string() + " is unreadable: Is a directory (os error 21)");

  // Without a log path there is nothing to quote or to complain about, so the excerpt is empty. A
  // `--log-file` with no value after it is treated the same way.
  EXPECT_EQ(qv_server::client::daemon_log_excerpt({"qv", "daemon", "serve"}, false), "");
  EXPECT_EQ(qv_server::client::daemon_log_excerpt({"qv", "daemon", "--log-file"}, false), "");
}

}  // namespace
