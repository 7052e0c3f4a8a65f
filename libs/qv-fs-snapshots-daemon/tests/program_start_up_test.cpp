/*
 * Calls the daemon's start-up and crash-report helpers directly, without starting the program. The
 * helpers that only compute are compared with expected values, while the crash hook, which changes
 * the process and ends it, runs inside a death test.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qv_fs_snapshots_daemon/program/crash_report.hpp"
#include "qv_fs_snapshots_daemon/program/start_up.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

TEST(BtrfsAllowlist, TrailingSlashesGoWhileOrderAndDuplicatesStay) {
  // Entries are trimmed one by one and never merged, so "/data/" becomes a second "/data". A root
  // of one or more slashes shrinks to empty text.
  EXPECT_EQ(without_trailing_slashes({"/data/", "/", "/a//", "/data", "/data/", "rel", "///"}),
            (std::vector<std::string>{"/data", "", "/a", "/data", "/data", "rel", ""}));
}

struct UnrestrictedCase {
  const char* name;
  UnrestrictedInputs inputs;
  bool expected;
};

class EffectiveUnrestricted : public ::testing::TestWithParam<UnrestrictedCase> {};

TEST_P(EffectiveUnrestricted, FollowsFlagOrDevModeOffTheSystemSocket) {
  EXPECT_EQ(effective_unrestricted(GetParam().inputs), GetParam().expected);
}

// The flag wins even on the system socket. "/var/run/quorvelx/d" shares the leading characters of
// the system directory but is not inside it, so a bare prefix comparison would fail that case.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectiveUnrestricted,
    ::testing::Values(
        UnrestrictedCase{"FlagAlone", {.flag = true, .socket_path = "/var/run/quorvel/d"}, true},
        UnrestrictedCase{"NothingGiven", {.socket_path = "/tmp/d.sock"}, false},
        UnrestrictedCase{"DevModePrivateSocket", {.dev_mode = true, .socket_path = "/tmp/d"}, true},
        UnrestrictedCase{
            "DevModeSystemSocket", {.dev_mode = true, .socket_path = "/var/run/quorvel/d"}, false},
        UnrestrictedCase{"DevModeLookalikeDirectory",
                         {.dev_mode = true, .socket_path = "/var/run/quorvelx/d"},
                         true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanicReport, PayloadIsTheMessageWhenThereIsOne) {
  EXPECT_EQ(panic_payload(std::make_exception_ptr(std::runtime_error("index 3 of 2"))),
            "index 3 of 2");
  EXPECT_EQ(panic_payload(std::make_exception_ptr(std::string("text"))), "text");
  // An int carries no text, so the fixed wording stands in.
  EXPECT_EQ(panic_payload(std::make_exception_ptr(42)), "unknown panic payload");
  EXPECT_EQ(panic_line("a.cpp:1:2", "boom"), "qv-fs-snapshots-daemon PANIC at a.cpp:1:2: boom\n");
}

TEST(PanicReport, UncaughtExceptionWritesTheLineThenEndsLikeBefore) {
  // The statement runs in a child process, which keeps the hook out of the other tests. The
  // pattern leaves the location open.
  EXPECT_DEATH(
      {
        install_crash_report();
        // Escaping a thread, the exception reaches terminate.
        std::thread([] { throw 7; }).join();
      },
      "qv-fs-snapshots-daemon PANIC at .*: unknown panic payload");
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon
