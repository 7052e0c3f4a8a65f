#pragma once
// A connection to the daemon that another user made, handed to this
// process: the daemon takes what comes on it for that user's, and the test
// goes on meanwhile and reads the reply when it likes, as the user would.
//
//   const qv_base::UniqueFd nobodys = handed_connection(kNobody, socket, frame);
//   ASSERT_TRUE(nobodys.valid());
//   ... root's own requests, answered meanwhile ...
//   EXPECT_EQ(read_reply(nobodys.get()), reply_frame(types::success_reply()));
//
// The user's process is forked: make one only while the test runs no
// thread of its own.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "qv_base/unique_fd.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

// A connection to `socket` that a process of `uid` (its group the same
// number, no supplementary groups) made and sent `frame` on, nothing when
// `frame` is empty; invalid when any step failed.
[[nodiscard]] qv_base::UniqueFd handed_connection(uid_t uid, const std::filesystem::path& socket,
                                                  std::string_view frame = {});

}  // namespace qv_fs_snapshots_daemon::peer_testing
