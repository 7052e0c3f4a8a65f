// What a launch or an elevated run may ask for, judged from the request's
// bytes before anything is decoded, copied, logged or started: a PATH or an
// environment too large to search or pass, path lists, and argument lists
// exec itself would refuse, each with a refusal that names what was too
// large.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "peer_launch_requests.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
#include "qv_platform/exec_limits.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

TEST_F(UnprivilegedPeerTest, APathOrEnvironmentTooLargeIsRefusedBeforeAnythingStarts) {
  start_daemon();
  const auto search_path = [](std::size_t entries) {
    std::string path;
    for (std::size_t index = 0; index < entries; ++index)
      path += "/n:";
    return path;
  };
  // PATH holds 13 bytes and every other entry 600; each entry counts 10
  // bytes more: "=", the NUL and a pointer.
  auto heavy = plain_launch({"/bin/true"});
  for (int index = 0; index < 2048; ++index) {
    char name[8];
    std::snprintf(name, sizeof name, "V%04d", index);
    heavy.env.push_back({text(name), text(std::string(600, 'v'))});
  }
  const struct {
    std::string name;
    types::MacosLaunchRequest launch;
    std::string reply;
  } rows[] = {
      {"a PATH of 21,846 entries",
       [&] {
         auto launch = plain_launch({"found-nowhere"});
         launch.env = {{text("PATH"), text(search_path(21'846))}};
         return launch;
       }(),
       "LaunchQuorvelFsSandbox refused: PATH of 65538 bytes exceeds 65536 bytes"},
      {"an environment of 2,049 entries", heavy,
       "LaunchQuorvelFsSandbox refused: environment of 1259547 bytes exceeds 1048576 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{row.launch})),
              reply_frame(types::error_reply(row.reply)));
  }
  EXPECT_EQ(trampoline_log().find("launch request"), std::string::npos) << "nothing started";

  // Just within the bound, the whole PATH is searched.
  auto searched = plain_launch({"found-nowhere"});
  searched.env = {{text("PATH"), text(search_path(21'845))}};
  EXPECT_EQ(
      as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{searched})),
      reply_frame(types::error_reply("failed to spawn: No such file or directory (os error 2)")));
}

// Every path list of a launch is bounded by its count and its bytes, each
// named in its refusal; a launch at both bounds runs.
TEST_F(UnprivilegedPeerTest, ALaunchsPathListsAreBoundedByCountAndBytes) {
  start_daemon();
  const auto with_lists = [](std::size_t paths, std::size_t path_bytes, auto member) {
    auto launch = plain_launch({"/bin/true"});
    launch.*member = std::vector<types::ByteString>(paths, text(std::string(path_bytes, 'p')));
    return request_frame(request::LaunchQuorvelFsSandbox{std::move(launch)});
  };
  const auto refused = [](std::string_view list, std::string_view what) {
    return reply_frame(types::error_reply("LaunchQuorvelFsSandbox refused: " + std::string(list) +
                                          " of " + std::string(what)));
  };
  using Launch = types::MacosLaunchRequest;
  const struct {
    std::string name;
    std::string frame;
    std::string reply;
  } rows[] = {
      {"4,097 paths to read", with_lists(4097, 1, &Launch::allow_read),
       refused("allow_read", "4097 paths exceeds 4096 paths")},
      {"64 paths of 4,097 bytes to map executable",
       with_lists(64, 4097, &Launch::mmap_exec_allowlist),
       refused("mmap_exec_allowlist", "262208 bytes exceeds 262144 bytes")},
      {"4,096 paths of 64 bytes to deny", with_lists(4096, 64, &Launch::deny_read), kLaunched},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(as_nobody_send(row.frame), row.reply);
  }
}

// What exec would refuse is refused with its own text before anything is
// copied, logged or started, whatever the host's limits are; an elevated run
// before its token is looked at.
TEST_F(UnprivilegedPeerTest, AnArgvExecWouldRefuseIsRefusedBeforeAnythingStarts) {
  start_daemon();
  const qv_platform::ExecLimits limits = qv_platform::exec_limits();
  // A string weighs its bytes, its NUL and its pointer.
  const auto weight = [](std::size_t bytes) { return bytes + 1 + sizeof(char*); };
  const std::size_t most_strings = limits.total_bytes / weight(0);
  const std::size_t longest = limits.string_bytes - 1;
  const std::string refused = "LaunchQuorvelFsSandbox refused: ";
  const std::string run_refused = "RunElevated refused: ";

  auto many = plain_launch({"/bin/true"});
  many.argv.resize(most_strings + 1);
  auto long_argument = plain_launch({"/bin/echo", std::string(longest + 1, 'a')});
  auto long_entry = plain_launch({"/bin/true"});
  long_entry.env.push_back({text("BIG"), text(std::string(longest - 3, 'v'))});
  // Strings each within the bound, too many together.
  const std::size_t piece = longest / 2;
  const std::size_t pieces = limits.total_bytes / weight(piece) + 1;
  auto heavy = plain_launch(std::vector<std::string>(pieces, std::string(piece, 'h')));
  const std::size_t path_weight = weight(std::string_view("PATH=/usr/bin:/bin").size());
  const auto launch = [](types::MacosLaunchRequest request) {
    return request_frame(request::LaunchQuorvelFsSandbox{std::move(request)});
  };
  // No token was registered: a run that got as far as its token would be
  // refused for that instead.
  auto many_run = elevated_run({"/bin/true"}, "never-registered");
  many_run.argv.resize(most_strings + 1);
  auto long_run = elevated_run({"/bin/echo", std::string(longest + 1, 'a')}, "never-registered");

  const struct {
    std::string name;
    std::string frame;
    std::string reply;
  } rows[] = {
      {"more strings than could fit empty", launch(many),
       refused + "argv of " + std::to_string(most_strings + 1) + " strings exceeds " +
           std::to_string(most_strings) + " strings"},
      {"one argument longer than exec takes", launch(long_argument),
       refused + "argv[1] of " + std::to_string(longest + 1) + " bytes exceeds " +
           std::to_string(longest) + " bytes"},
      {"one environment entry longer than exec takes", launch(long_entry),
       refused + "environment entry 1 of " + std::to_string(longest + 1) + " bytes exceeds " +
           std::to_string(longest) + " bytes"},
      {"arguments and environment together above the limit", launch(heavy),
       refused + "argv of " + std::to_string(pieces * weight(piece)) +
           " bytes with an environment of " + std::to_string(path_weight) + " bytes exceeds " +
           std::to_string(limits.total_bytes) + " bytes"},
      {"an elevated run of more strings than could fit empty",
       request_frame(request::RunElevated{many_run}),
       run_refused + "argv of " + std::to_string(most_strings + 1) + " strings exceeds " +
           std::to_string(most_strings) + " strings"},
      {"an elevated run of one argument longer than exec takes",
       request_frame(request::RunElevated{long_run}),
       run_refused + "argv[1] of " + std::to_string(longest + 1) + " bytes exceeds " +
           std::to_string(longest) + " bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(as_nobody_send(row.frame), reply_frame(types::error_reply(row.reply)));
  }
  EXPECT_EQ(trampoline_log().find("launch request"), std::string::npos) << "nothing started";
}

// Launches of millions of empty strings: 14 MB frames. Each is refused by
// its counts as they lie in its bytes, before it is decoded, so nothing of
// it is made or logged but the refusal; root is served meanwhile.
TEST_F(UnprivilegedPeerTest, HugeArgumentListsAreRefusedBeforeTheyAreDecoded) {
  start_daemon({}, "info");
  const fs::path socket = daemon_->socket();
  ASSERT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}),
            reply_frame(types::success_reply()));
  const std::size_t before = daemon_->resident_bytes();
  const qv_platform::ExecLimits limits = qv_platform::exec_limits();
  const std::size_t most_strings = limits.total_bytes / (1 + sizeof(char*));
  const std::string too_many = " strings exceeds " + std::to_string(most_strings) + " strings";

  auto huge_launch = plain_launch({"/bin/true"});
  huge_launch.argv.resize(3'500'001);
  auto huge_run = elevated_run({"/bin/true"}, "never-registered");
  huge_run.argv.resize(3'500'001);
  // Empty entries weigh "=", a NUL and a pointer each, as the PATH entry
  // does with its bytes.
  auto huge_environment = plain_launch({"/bin/true"});
  huge_environment.env.resize(1'200'001);
  const std::size_t environment_weight = 1'200'000 * (2 + sizeof(char*)) +
                                         std::string_view("PATH=/usr/bin:/bin").size() + 1 +
                                         sizeof(char*);
  auto huge_path_list = plain_launch({"/bin/true"});
  huge_path_list.allow_write.resize(3'500'001);

  const struct {
    std::string name;
    std::string frame;
    std::string reply;
  } rows[] = {
      {"a launch of 3,500,001 arguments",
       request_frame(request::LaunchQuorvelFsSandbox{std::move(huge_launch)}),
       "LaunchQuorvelFsSandbox refused: argv of 3500001" + too_many},
      {"an elevated run of 3,500,001 arguments", request_frame(request::RunElevated{huge_run}),
       "RunElevated refused: argv of 3500001" + too_many},
      {"a launch of 1,200,001 environment entries",
       request_frame(request::LaunchQuorvelFsSandbox{std::move(huge_environment)}),
       "LaunchQuorvelFsSandbox refused: environment of " + std::to_string(environment_weight) +
           " bytes exceeds 1048576 bytes"},
      {"a launch allowing writes to 3,500,001 paths",
       request_frame(request::LaunchQuorvelFsSandbox{std::move(huge_path_list)}),
       "LaunchQuorvelFsSandbox refused: allow_write of 3500001 paths exceeds 4096 paths"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t log_before = daemon_->log().size();
    EXPECT_EQ(as_nobody_send(row.frame), reply_frame(types::error_reply(row.reply)));
    const std::string logged = daemon_->log().substr(log_before);
    EXPECT_LT(logged.size(), std::size_t{64} << 10) << "the request logged as a line";
    EXPECT_NE(logged.find("Refused a request before decoding it"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Processing request"), std::string::npos) << "never decoded";
    EXPECT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}),
              reply_frame(types::success_reply()));
  }
  expect_daemon_growth_within(before, std::size_t{64} << 20);
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
