/*
 * Checks how combine_primary_and_cleanup merges the outcomes of an operation and its cleanup:
 * success, a lone failure with its text unchanged, or two failures folded into one message under
 * the given context.
 */
#include "qv_fs_snapshots_daemon/mode_result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv_fs_snapshots_daemon::combine_primary_and_cleanup;
using qv_fs_snapshots_daemon::ModeResult;

ModeResult failure(std::string text) {
  return std::unexpected(qv_base::ErrorChain(std::move(text)));
}

// Maps success to a marker string, so both outcomes can be compared with one EXPECT_EQ.
std::string text_of(const ModeResult& result) {
  return result ? std::string("<success>") : result.error().text();
}

TEST(CombinePrimaryAndCleanup, KeepsASingleFailureAndFoldsTwo) {
  struct Case {
    ModeResult primary;
    ModeResult cleanup;
    std::string combined;
  };
  const Case cases[] = {
      {ModeResult{}, ModeResult{}, "<success>"},
      {failure("bind failed"), ModeResult{}, "bind failed"},
      {ModeResult{}, failure("socket stuck"), "socket stuck"},
      {failure("bind failed"), failure("socket stuck"),
       "ctx: primary operation failed: bind failed; cleanup failed: socket stuck"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.combined);
    // The context appears in the last row alone, where both sides failed.
    EXPECT_EQ(text_of(combine_primary_and_cleanup("ctx", row.primary, row.cleanup)), row.combined);
  }
}

TEST(CombinePrimaryAndCleanup, TakesOnlyTheOutermostMessageOfEachSide) {
  // The primary carries a cause, yet the folded line keeps just "reading frame" and drops the
  // connection reset text.
  const ModeResult primary = std::unexpected(
      qv_base::ErrorChain::caused_by("reading frame", "Connection reset by peer (os error 104)"));

  EXPECT_EQ(text_of(combine_primary_and_cleanup("ctx", primary, failure("socket stuck"))),
            "ctx: primary operation failed: reading frame; cleanup failed: socket stuck");
}

}  // namespace
