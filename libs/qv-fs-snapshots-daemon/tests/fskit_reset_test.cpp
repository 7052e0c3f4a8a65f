/*
 * Checks how the macOS service fskitd is reset and how a stuck QuorvelFS mount is recovered, with
 * fakes in place of the command-line tools. A fixture test scripts what the fakes print and how
 * they exit, runs a handler or one of its steps to the end on a private io_context, then compares
 * the reply or the recorded arguments. The scripting has to come before the run, since the calls
 * are made during it.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/operations/macos_reset.hpp"
#include "qv_fs_snapshots_daemon/operations/wedge_recovery.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using operations::FskitReset;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// Keeps the arguments in call order, so one comparison checks the number of calls, their order and
// their content. Standard input is left out and has to be read through calls().
std::vector<Args> args_of(const qv_testkit::FakeTool& tool) {
  std::vector<Args> all;
  for (const auto& call : tool.calls())
    all.push_back(call.args());
  return all;
}

// Builds an lsof listing in which just the CHR rows are meant to count. lsof_lines(12) has 14
// lines, the header, one txt row and 12 device rows, so a count that took in the other two would
// differ from the expected 12.
std::string lsof_lines(int character_devices) {
  std::string out = "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n";
  out += "fskitd 4242 root txt REG 1,4 100 2 /usr/libexec/fskitd\n";
  for (int i = 0; i < character_devices; ++i)
    out += "fskitd 4242 root " + std::to_string(i) + "u CHR 16,1 0t0 609 /dev/disk9\n";
  return out;
}

// The system's extension service played by fakes: no live volume, no
// registration, no fskitd, no image attached, until a test says otherwise.
class FskitResetTest : public ::testing::Test {
 protected:
  // pgrep exits with 1 when no process matches, which stands for an absent fskitd. The failing
  // hdiutil answer ends the image step before it asks for the mounts. The settings file has to
  // exist, because the registry is left alone without it.
  FskitResetTest() {
    pgrep_.otherwise({.exit_status = 1});
    hdiutil_.on("info -plist", {.exit_status = 1});
    std::ofstream(settings_) << "<plist/>";
  }

  types::Response reset(bool force) {
    return qv_testkit::run_awaitable(io_, operations::handle_reset_fskit(reset_, force));
  }
  types::Response recover() {
    return qv_testkit::run_awaitable(io_, operations::handle_recover_quorvelfs_wedge(reset_));
  }

  asio::io_context io_;
  // Members are built in declaration order, and that matters here: the tools are added to bin_
  // before PATH is made from it, and runner_, settings_ and plist_buddy_ exist before reset_
  // refers to them.
  qv_testkit::FakeBin bin_;
  qv_testkit::FakeTool& mount_ = bin_.add("mount");
  qv_testkit::FakeTool& umount_ = bin_.add("umount");
  qv_testkit::FakeTool& killall_ = bin_.add("killall");
  qv_testkit::FakeTool& pgrep_ = bin_.add("pgrep");
  qv_testkit::FakeTool& lsof_ = bin_.add("lsof");
  qv_testkit::FakeTool& plutil_ = bin_.add("plutil");
  qv_testkit::FakeTool& hdiutil_ = bin_.add("hdiutil");
  qv_testkit::FakeTool& plist_buddy_ = bin_.add("PlistBuddy");
  qv_testkit::ScopedEnv path_{"PATH", bin_.path_with_system()};
  // Unset, so a value in the developer's own environment cannot move the default limit of 200.
  qv_testkit::ScopedEnv threshold_{"QV_FSKITD_FD_WARN", nullptr};
  qv_testkit::TempDir scratch_;
  fs::path settings_ = scratch_.path() / "settings.plist";
  operations::CommandRunner runner_;
  // With zero waits the polls take no time, but the number of looks at the service can still be
  // counted.
  FskitReset reset_{
      .runner = runner_,
      .paths = {.livefsd_settings = settings_, .plist_buddy = plist_buddy_.path().string()},
      .timing = {.service_stop_poll = std::chrono::nanoseconds(0),
                 .after_extension_kill = std::chrono::nanoseconds(0),
                 .after_forced_unmounts = std::chrono::nanoseconds(0)}};
};

TEST_F(FskitResetTest, BelowTheThresholdWithoutPhantomsNothingIsChanged) {
  // One process with 12 descriptors stays under 200 and no phantom is registered, so without force
  // there is no reason to reset, and the reply gives both figures.
  pgrep_.otherwise({.out = "4242\n"});
  lsof_.otherwise({.out = lsof_lines(12)});
  EXPECT_EQ(reset(false), types::success_reply("fskitd reset not warranted (phantoms=0, "
                                               "fskitd_fds=12); skipped. Use --force to "
                                               "override."));
  EXPECT_EQ(args_of(lsof_), (std::vector<Args>{{"-p", "4242"}}));
  EXPECT_TRUE(killall_.calls().empty());
  EXPECT_TRUE(plist_buddy_.calls().empty());
}

TEST_F(FskitResetTest, ForcedWithNothingDetectedResetsForThatReason) {
  EXPECT_EQ(reset(true),
            types::success_reply("fskitd reset complete (reason: forced (no phantoms/exhaustion "
                                 "detected))."));
  EXPECT_EQ(args_of(killall_), (std::vector<Args>{{"fskitd"}}));
  // Both edits go into a single PlistBuddy call, with the delete first: Add refuses an entry that
  // is already there, so the reversed order would end with no mounts array at all.
  EXPECT_EQ(
      args_of(plist_buddy_),
      (std::vector<Args>{{"-c", "Delete :mounts", "-c", "Add :mounts array", settings_.string()}}));
}

TEST_F(FskitResetTest, ALiveVolumeRefusesEvenAForcedReset) {
  // The file system type is the first word in the parentheses. The apfs root is passed over, while
  // the last line counts although no option follows the type and the line ends in a carriage
  // return.
  mount_.otherwise({.out = "/dev/disk3s1 on / (apfs, local)\n"
                           "/dev/disk5 on /Volumes/work (QuorvelFS, local)\n"
                           "/dev/disk6 on /Volumes/two (QuorvelFS)\r\n"});
  EXPECT_EQ(reset(true), types::error_reply("Refusing to reset fskitd: live QuorvelFS mount(s) "
                                            "present: [/Volumes/work, /Volumes/two]. Unmount "
                                            "them cleanly first, then re-run."));
  // Force overrides the threshold but not a live volume, and the refusal comes before anything is
  // stopped.
  EXPECT_TRUE(killall_.calls().empty());
}

TEST_F(FskitResetTest, PhantomsAndDescriptorsAreBothReasonsAndTheServiceIsWaitedFor) {
  mount_.otherwise({.out = "/dev/disk5 on /Volumes/live (apfs)\n"});
  // Two entries count as phantoms: /Volumes/gone is registered twice, is counted twice, and is not
  // among the mounts. The unclosed string and the empty path add nothing. The output is used
  // although the tool exits with 1.
  plutil_.on("-p *", {.out = "{\n"
                             "  \"mounts\" => [\n"
                             "    0 => { \"mountedOn\" => \"/Volumes/gone\" }\n"
                             "    1 => { \"mountedOn\" => \"/Volumes/gone\" }\n"
                             "    2 => { \"mountedOn\" => \"/Volumes/unclosed }\n"
                             "    3 => { \"mountedOn\" => \"\" }\n"
                             "  ]\n}\n",
                      .exit_status = 1});
  // Found by the detection, then still there at the first look after the
  // stop, gone at the second.
  pgrep_.then({.out = "4242\n"}).then({.out = "4242\n"}).then({.out = " \n"});
  lsof_.otherwise({.out = lsof_lines(250)});
  EXPECT_EQ(reset(false),
            types::success_reply("fskitd reset complete (reason: 2 phantom livefsd "
                                 "registration(s); fskitd holding 250 descriptors (>= 200))."));
  // One look by the detection and two after the stop. A blank line from pgrep means that the
  // service is gone, which ends the polling before its limit.
  EXPECT_EQ(pgrep_.calls().size(), 3U);
  EXPECT_EQ(plist_buddy_.calls().size(), 1U);
}

TEST_F(FskitResetTest, TheServiceIsLookedForFiveTimesAtMost) {
  pgrep_.otherwise({.out = "4242\n"});
  lsof_.otherwise({.out = lsof_lines(0)});
  fs::remove(settings_);
  EXPECT_EQ(reset(true),
            types::success_reply("fskitd reset complete (reason: forced (no phantoms/exhaustion "
                                 "detected))."));
  // The detection looks once and the wait after the stop five times. A service that is still there
  // at the end does not turn the reset into an error.
  EXPECT_EQ(pgrep_.calls().size(), 1U + 5U);
  EXPECT_TRUE(plist_buddy_.calls().empty()) << "no settings file, no registry reset";
}

TEST_F(FskitResetTest, OnlyTheFirstFskitdIsCounted) {
  // Of the two pids, 111 goes to lsof and 222 is ignored, so the figure belongs to one process and
  // is not a sum.
  pgrep_.otherwise({.out = "111\n222\n"});
  lsof_.otherwise({.out = lsof_lines(3)});
  EXPECT_EQ(qv_testkit::run_awaitable(io_, operations::macos_reset::fskitd_fd_count(runner_)), 3U);
  EXPECT_EQ(args_of(lsof_), (std::vector<Args>{{"-p", "111"}}));
}

TEST(FskitResetThreshold, ReadsDigitsWithAnOptionalPlusAndFallsBackTo200) {
  // A minus sign, a space at either end, other text and an empty value fall back to 200.
  // 18446744073709551616 is 2 to the power of 64, one more than std::uint64_t holds, and falls
  // back too instead of wrapping to 0. A plain 0 is a valid limit.
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"+300", 300}, {"300", 300}, {" 300", 200}, {"300 ", 200},  {"-1", 200},
      {"abc", 200},  {"", 200},    {"0", 0},      {nullptr, 200}, {"18446744073709551616", 200},
  };
  for (const auto& [value, threshold] : cases)
    EXPECT_EQ(operations::macos_reset::fd_warn_threshold(value), threshold)
        << (value ? value : "(unset)");
  // The comparison includes the limit itself: 0 descriptors reach a limit of 0, so this setting
  // gives a reason even when nothing is held open.
  operations::macos_reset::FskitDetection detection;
  detection.fd_warn_threshold = 0;
  EXPECT_EQ(detection.reasons(), (std::vector<std::string>{"fskitd holding 0 descriptors (>= 0)"}));
}

TEST_F(FskitResetTest, LeakedCacheImagesAreUnmountedAndDetachedByTheirDisk) {
  const std::string property_list = "<plist>images</plist>";
  // The queued answer is used ahead of the failing one that the constructor set for the same
  // command.
  hdiutil_.then({.out = property_list});
  hdiutil_.on("detach /dev/disk8s1", {.exit_status = 1});
  // From the first image /dev/disk7 is taken though its slice is listed before it. The second
  // names no whole disk, so its first device, /dev/disk8s1, is used. The download lies outside the
  // cache directory, none.dmg has no device and the last two entries are malformed, so these four
  // lead to no command.
  plutil_.on("-convert json -o - -", {.out = R"({"images": [
      {"image-path": "/Users/u/.cache/quorvel/a.sparseimage",
       "system-entities": [{"dev-entry": "/dev/disk7s1"}, {"dev-entry": "/dev/disk7"}]},
      {"image-path": "/Users/u/.cache/quorvel/b.sparseimage",
       "system-entities": [{"content-hint": "x"}, {"dev-entry": "/dev/disk8s1"},
                           {"dev-entry": "/dev/disk8s2"}]},
      {"image-path": "/Users/u/Downloads/other.dmg",
       "system-entities": [{"dev-entry": "/dev/disk9"}]},
      {"image-path": "/Users/u/.cache/quorvel/none.dmg", "system-entities": []},
      "not an object",
      {"image-path": 7}
  ]})"});
  // Mounts are matched by the exact device: /dev/disk7s1 is not unmounted when /dev/disk7 was
  // chosen. The line that breaks off before its path is skipped.
  mount_.otherwise({.out = "/dev/disk7 on /private/var/qv-cache (apfs)\n"
                           "/dev/disk7s1 on /private/var/slice (apfs)\n"
                           "/dev/disk7 on\n"
                           "/dev/disk8s1 on /Volumes/b (hfs)\n"});
  (void)qv_testkit::run_awaitable(io_, operations::macos_reset::reclaim_cache_attachments(reset_));
  ASSERT_EQ(plutil_.calls().size(), 1U);
  EXPECT_EQ(plutil_.calls()[0].stdin_data, property_list);
  EXPECT_EQ(args_of(umount_), (std::vector<Args>{{"/private/var/qv-cache"}, {"/Volumes/b"}}));
  // The detach is forced after the plain one has failed: disk7 goes at the first try, disk8s1
  // takes a second call.
  EXPECT_EQ(args_of(hdiutil_), (std::vector<Args>{{"info", "-plist"},
                                                  {"detach", "/dev/disk7"},
                                                  {"detach", "/dev/disk8s1"},
                                                  {"detach", "-force", "/dev/disk8s1"}}));
}

TEST_F(FskitResetTest, AConversionThatFailsEndsTheImageStep) {
  hdiutil_.then({.out = "<plist/>"});
  // The JSON is well formed, but here the exit status decides, so the output is dropped and no
  // mount listing is asked for. The reading with -p differs, as its output counts in spite of a
  // failing status.
  plutil_.on("-convert *", {.out = R"({"images": []})", .exit_status = 1});
  (void)qv_testkit::run_awaitable(io_, operations::macos_reset::reclaim_cache_attachments(reset_));
  EXPECT_TRUE(mount_.calls().empty());
  EXPECT_EQ(qv_testkit::run_awaitable(io_, operations::macos_reset::plutil_to_json(runner_, "x")),
            std::nullopt);
}

TEST_F(FskitResetTest, WedgeRecoveryWithoutLiveVolumesKillsAndResets) {
  EXPECT_EQ(recover(),
            types::success_reply(
                "QuorvelFS wedge recovery: killed QuorvelFSKitExtension; reset fskitd."));
  // The extension gets signal 9, which a process cannot catch or ignore, while fskitd gets the
  // default signal of killall and can still shut down in order.
  EXPECT_EQ(args_of(killall_), (std::vector<Args>{{"-9", "QuorvelFSKitExtension"}, {"fskitd"}}));
  EXPECT_TRUE(umount_.calls().empty());
}

TEST_F(FskitResetTest, WedgeRecoveryGoesOnWhenTheExtensionIsNotRunning) {
  // The pattern fails just the kill of the extension; the later call for fskitd does not match it
  // and succeeds.
  killall_.on("-9 *", {.err = "No matching processes", .exit_status = 1});
  EXPECT_EQ(recover(),
            types::success_reply(
                "QuorvelFS wedge recovery: QuorvelFSKitExtension not running; reset fskitd."));
}

TEST_F(FskitResetTest, WedgeRecoveryUnmountsEveryListedVolumeAndDetachesWhatItCanName) {
  // The listing is used although mount exits with 1. The repeated line is handled twice. The third
  // line has "at" in place of "on": its mount point is still found but its device is not, so it is
  // unmounted without a detach. The fourth shows no type and is left alone.
  mount_.otherwise({.out = "/dev/disk4 on /Volumes/a (QuorvelFS, local)\n"
                           "/dev/disk4 on /Volumes/a (QuorvelFS, local)\n"
                           "/dev/disk5 at /Volumes/b (QuorvelFS)\n"
                           "/dev/disk6 on /Volumes/c\n",
                    .exit_status = 1});
  EXPECT_EQ(recover(),
            types::success_reply("QuorvelFS wedge recovery: killed QuorvelFSKitExtension; "
                                 "force-unmounted /Volumes/a; force-unmounted /Volumes/a; "
                                 "force-unmounted /Volumes/b; reset fskitd."));
  EXPECT_EQ(args_of(umount_),
            (std::vector<Args>{{"-f", "/Volumes/a"}, {"-f", "/Volumes/a"}, {"-f", "/Volumes/b"}}));
  EXPECT_EQ(args_of(hdiutil_), (std::vector<Args>{{"detach", "-force", "/dev/disk4"},
                                                  {"detach", "-force", "/dev/disk4"},
                                                  {"info", "-plist"}}));
  // Recovery reaches the reset without the live-volume check of the plain reset, which would need
  // a second listing.
  EXPECT_EQ(mount_.calls().size(), 1U) << "the listing is read once";
}

}  // namespace
