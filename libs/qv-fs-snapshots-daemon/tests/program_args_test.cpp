/*
 * Pins down how the daemon's command line is parsed and what it prints. parse_args takes the whole
 * argument vector, program path first, and returns either the parsed options or an error value
 * holding an exit status, an output stream and a text. Help and version requests come back through
 * that error branch as well, with status 0, while usage mistakes carry status 2. The texts are
 * compared literally, down to spaces and line breaks, so new wording in the parser needs the same
 * change here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/program/args.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

using qv_base::cli::Stream;
using ::testing::HasSubstr;
using ::testing::Not;

// Puts a program path in front, since the parser takes the first element as the program and reads
// arguments from the second on. Its file name is what the usage lines show.
std::vector<std::string> command_line(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/usr/local/bin/qv-fs-snapshots-daemon");
  return rest;
}

TEST(DaemonArgs, NoArgumentsRunsTheDaemonWithDefaults) {
  const auto args = parse_args(command_line({}));
  ASSERT_TRUE(args.has_value());
  // Options that were not given stay nullopt instead of being filled with a default, so the caller
  // can tell "absent" from "given with the default value".
  EXPECT_EQ(args->subcommand, std::nullopt);
  EXPECT_EQ(args->socket_path, std::nullopt);
  EXPECT_FALSE(args->stdin_mode);
  EXPECT_FALSE(args->unrestricted);
  EXPECT_TRUE(args->allowed_zfs_dataset.empty());
  EXPECT_TRUE(args->allowed_btrfs_path.empty());
  EXPECT_EQ(args->logging.log_level, std::nullopt);
  EXPECT_EQ(args->logging.log_format, std::nullopt);
  EXPECT_EQ(args->logging.log_dir, std::nullopt);
  EXPECT_EQ(args->logging.log_file, std::nullopt);
}

TEST(DaemonArgs, EveryOptionIsRead) {
  // Mixes the two spellings of a value, "--name value" and "--name=value", and puts the subcommand
  // last, after the top-level options.
  const auto args = parse_args(command_line(
      {"--socket-path", "/tmp/s.sock", "--stdin-mode", "--allowed-zfs-dataset", "a",
       "--allowed-btrfs-path=/b/", "--allowed-zfs-dataset", "c,d", "--allowed-btrfs-path", "/e",
       "--unrestricted", "--log-level=debug", "--log-format", "json", "--log-dir", "/logs",
       "--log-file", "d.log", "status"}));
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->subcommand, Subcommand::status);
  EXPECT_EQ(args->socket_path, "/tmp/s.sock");
  EXPECT_TRUE(args->stdin_mode);
  // A repeated list option appends in command line order. The comma is no separator: "c,d" stays
  // one entry.
  EXPECT_EQ(args->allowed_zfs_dataset, (std::vector<std::string>{"a", "c,d"}));
  // One entry came with "=" and one as a separate argument, and both land in the same list. The
  // trailing slash of "/b/" is kept as typed.
  EXPECT_EQ(args->allowed_btrfs_path, (std::vector<std::string>{"/b/", "/e"}));
  EXPECT_TRUE(args->unrestricted);
  EXPECT_EQ(args->logging.log_level, qv_logging::CliLogLevel::debug);
  EXPECT_EQ(args->logging.log_format, qv_logging::CliLogFormat::json);
  EXPECT_EQ(args->logging.log_dir, "/logs");
  EXPECT_EQ(args->logging.log_file, "d.log");
}

// The socket path and stdin options are accepted after a subcommand too. Top-level options such as
// --unrestricted are not, as the first row of the usage error table shows.
TEST(DaemonArgs, GlobalOptionsFollowTheSubcommand) {
  struct Case {
    std::vector<std::string> arguments;
    Subcommand subcommand;
    std::optional<std::string> socket_path;
    bool stdin_mode;
  };
  const std::vector<Case> cases = {
      {{"start", "--socket-path", "/tmp/x.sock"}, Subcommand::start, "/tmp/x.sock", false},
      {{"start", "--stdin-mode"}, Subcommand::start, std::nullopt, true},
      {{"install"}, Subcommand::install, std::nullopt, false},
      {{"uninstall", "--socket-path=/s"}, Subcommand::uninstall, "/s", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const auto args = parse_args(command_line(c.arguments));
    ASSERT_TRUE(args.has_value()) << args.error().text;
    EXPECT_EQ(args->subcommand, c.subcommand);
    EXPECT_EQ(args->socket_path, c.socket_path);
    EXPECT_EQ(args->stdin_mode, c.stdin_mode);
  }
}

TEST(DaemonArgs, UsageErrorsExitTwoOnStandardErrorWithUsageAndHint) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Rules the rows cover: named values are case sensitive, so INFO is refused although info is
  // valid; an option outside the two allow lists may be given once, flags included; a flag takes
  // no "=value"; and an argument that looks like an option is not taken as a value, so "--log-dir
  // --stdin-mode" reports a missing value instead of a directory of that name.
  const std::vector<Case> cases = {
      {{"start", "--unrestricted"}, "error: unexpected argument '--unrestricted' found"},
      {{"--log-level", "INFO"},
       "error: invalid value 'INFO' for '--log-level <LOG_LEVEL>'\n"
       "  [possible values: error, warn, info, debug, trace]"},
      {{"--log-format", "JSON"},
       "error: invalid value 'JSON' for '--log-format <LOG_FORMAT>'\n"
       "  [possible values: plaintext, json]"},
      {{"--socket-path", "a", "--socket-path", "b"},
       "error: the argument '--socket-path <SOCKET_PATH>' cannot be used multiple times"},
      {{"--stdin-mode", "--stdin-mode"},
       "error: the argument '--stdin-mode' cannot be used multiple times"},
      {{"--socket-path"},
       "error: a value is required for '--socket-path <SOCKET_PATH>' but none was supplied"},
      {{"--log-dir", "--stdin-mode"},
       "error: a value is required for '--log-dir <LOG_DIR>' but none was supplied"},
      {{"--stdin-mode=yes"},
       "error: unexpected value 'yes' for '--stdin-mode' found; no more were expected"},
      {{"--bogus"}, "error: unexpected argument '--bogus' found"},
      {{"-x"}, "error: unexpected argument '-x' found"},
      {{"restart"}, "error: unrecognized subcommand 'restart'"},
      {{"status", "extra"}, "error: unexpected argument 'extra' found"},
      {{"help", "restart"}, "error: unrecognized subcommand 'restart'"},
      // Left to right: the error comes first, so no help is printed.
      {{"--bogus", "--help"}, "error: unexpected argument '--bogus' found"},
  };
  for (const Case& c : cases) {
    // The label is the first argument alone, so the two --socket-path rows share it; the expected
    // message tells them apart.
    SCOPED_TRACE(c.arguments.front());
    const auto args = parse_args(command_line(c.arguments));
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error().status, 2);
    EXPECT_EQ(args.error().stream, Stream::standard_error);
    // The blank line and "Usage: " must follow the message directly, so a row has to spell out its
    // message in full, including the line of possible values.
    EXPECT_THAT(args.error().text, ::testing::StartsWith(c.message + "\n\nUsage: "));
    EXPECT_THAT(args.error().text,
                ::testing::EndsWith("\n\nFor more information, try '--help'.\n"));
  }
}

// The usage line depends on where parsing stopped: an error after "start" names that subcommand
// and drops [COMMAND], one before any subcommand shows the general form. The directory part of the
// program path is cut off in both.
TEST(DaemonArgs, UsageLineNamesTheProgramByItsFileName) {
  const auto top = parse_args(std::vector<std::string>{"/opt/x/my-daemon", "--bogus"});
  ASSERT_FALSE(top.has_value());
  EXPECT_THAT(top.error().text, HasSubstr("\nUsage: my-daemon [OPTIONS] [COMMAND]\n"));
  const auto sub = parse_args(std::vector<std::string>{"/opt/x/my-daemon", "start", "--bogus"});
  ASSERT_FALSE(sub.has_value());
  EXPECT_THAT(sub.error().text, HasSubstr("\nUsage: my-daemon start [OPTIONS]\n"));
}

TEST(DaemonArgs, VersionPrintsNameAndVersion) {
  for (const std::string flag : {"-V", "--version"}) {
    // Parsing stops at the version flag: the valid option before it is consumed and the --bogus
    // after it is never reported. With the order reversed the error would win, as in the "--bogus
    // --help" row above.
    const auto args = parse_args(command_line({"--log-level", "warn", flag, "--bogus"}));
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error().status, 0);
    EXPECT_EQ(args.error().stream, Stream::standard_output);
    // The version is written out here, so this line has to change together with the program's
    // version.
    EXPECT_EQ(args.error().text, "qv-fs-snapshots-daemon 0.6.17\n");
  }
}

TEST(DaemonArgs, ShortHelpListsOptionsInOrderWithShortTexts) {
  const auto args = parse_args(command_line({"-h"}));
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error().status, 0);
  EXPECT_EQ(args.error().stream, Stream::standard_output);
  const std::string& help = args.error().text;
  // Pieces that must appear in this order. Text between them is not checked, so a piece without
  // its description pins just the option's place.
  const std::vector<std::string> in_order = {
      "Commands:\n",
      "  install    Install the daemon as a macOS LaunchDaemon system service (requires root)\n",
      "  uninstall  Uninstall the daemon and remove LaunchDaemon configuration (requires root)\n",
      "  status     Check installation and runtime status\n",
      "  start      Start the daemon in server mode (invoked by launchd)\n",
      "  help       Print this message or the help of the given subcommand(s)\n",
      "--socket-path <SOCKET_PATH>",
      "Path to the Unix socket for listening\n",
      "--stdin-mode",
      "--allowed-zfs-dataset <ALLOWED_ZFS_DATASET>",
      "--allowed-btrfs-path <ALLOWED_BTRFS_PATH>",
      "--unrestricted",
      "legacy \"default-open\" behaviour",
      "Only safe behind a trusted socket ACL\n",
      "--log-level <LOG_LEVEL>",
      "Log verbosity level [possible values: error, warn, info, debug, trace]\n",
      "--log-format <LOG_FORMAT>",
      "Log output format [possible values: plaintext, json]\n",
      "--log-dir <LOG_DIR>",
      "Directory for log files\n",
      "--log-file <LOG_FILE>",
      "  -h, --help",
      "Print help (see more with '--help')\n",
      "  -V, --version",
      "Print version\n",
  };
  // Each search starts behind the previous match. Were --log-format listed before --log-level, its
  // search would begin too late and end in npos.
  std::size_t position = 0;
  for (const std::string& piece : in_order) {
    const std::size_t found = help.find(piece, position);
    ASSERT_NE(found, std::string::npos) << piece << "\nin\n" << help;
    position = found + piece.size();
  }
  // The short form leaves out the further paragraphs and the defaults, which the long form below
  // does contain.
  EXPECT_THAT(help, Not(HasSubstr("worktree-specific")));
  EXPECT_THAT(help, Not(HasSubstr("(default: info)")));
}

TEST(DaemonArgs, LongHelpShowsParagraphsAndValueTexts) {
  const auto args = parse_args(command_line({"--help"}));
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error().status, 0);
  const std::string& help = args.error().text;
  // The long form keeps the full stop and adds the second paragraph after a blank line, indented
  // by ten spaces. The short form has the first sentence alone, without the full stop.
  EXPECT_THAT(help, HasSubstr("Path to the Unix socket for listening.\n\n"
                              "          When running inside a git worktree, defaults to a "
                              "worktree-specific path to prevent socket conflicts between "
                              "multiple worktrees.\n"));
  // Possible values become a list with one explanation each here, where the short form puts the
  // bare names in brackets on the option's line.
  EXPECT_THAT(help, HasSubstr("Log verbosity level (default: info)\n\n"
                              "          Possible values:\n"
                              "          - error: Only error conditions\n"
                              "          - warn: Errors and warnings\n"
                              "          - info: Errors, warnings, and informational messages\n"
                              "          - debug: All above plus debug information\n"
                              "          - trace: All above plus detailed tracing\n"));
  EXPECT_THAT(help, HasSubstr("          - plaintext: Human-readable plaintext format\n"
                              "          - json: Structured JSON format\n"));
  EXPECT_THAT(help, HasSubstr("Log output format (default: plaintext)\n"));
  EXPECT_THAT(help, HasSubstr("Directory for log files (default: platform specific)\n"));
  // Each form's help entry points to the other: -h mentions '--help', and --help mentions '-h'.
  EXPECT_THAT(help, HasSubstr("Print help (see a summary with '-h')\n"));
}

// "--log-format" defaults to plaintext, but a log file is always JSON: the
// page says so, in both forms, so it agrees with what the daemon does.
TEST(DaemonArgs, BothHelpFormsSayALogFileIsJsonWhateverTheFormat) {
  for (const std::string flag : {"-h", "--help"}) {
    const auto args = parse_args(command_line({flag}));
    ASSERT_FALSE(args.has_value());
    // One string serves both forms, so the line break after "whatever" and the two-space indent
    // must be the same in each.
    EXPECT_THAT(args.error().text,
                HasSubstr("With --log-dir or --log-file, records go to the log file as JSON "
                          "lines, whatever\n  --log-format says"))
        << flag;
  }
}

TEST(DaemonArgs, SubcommandHelpListsOnlyTheGlobalOptions) {
  // Both ways of asking, "start --help" and "help start", must meet the same expectations.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"start", "--help"}, std::vector<std::string>{"help", "start"}}) {
    const auto args = parse_args(command_line(arguments));
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error().status, 0);
    const std::string& help = args.error().text;
    EXPECT_THAT(help,
                ::testing::StartsWith("Start the daemon in server mode (invoked by launchd)\n\n"
                                      "Usage: qv-fs-snapshots-daemon start [OPTIONS]\n"));
    EXPECT_THAT(help, HasSubstr("--socket-path <SOCKET_PATH>"));
    EXPECT_THAT(help, HasSubstr("--stdin-mode"));
    // These belong to the top level. Listing --unrestricted here would contradict the parser,
    // which refuses "start --unrestricted" as an unexpected argument.
    EXPECT_THAT(help, Not(HasSubstr("--unrestricted")));
    EXPECT_THAT(help, Not(HasSubstr("--log-level")));
    EXPECT_THAT(help, Not(HasSubstr("--version")));
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon
