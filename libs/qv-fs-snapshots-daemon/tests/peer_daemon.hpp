#pragma once
// What the tests of the daemon's socket as seen by an unprivileged peer
// share: the daemon in a process of its own, logging through the daemon's
// real formatting and redacting pipeline, and clients that dropped to
// nobody before they connected, so the socket reports them as that user.
//
//   PeerDaemon daemon(scratch / "daemon", options);
//   const std::string reply = as_nobody([&] { return round_trip(daemon.socket(), frame); });
//   EXPECT_EQ(reply, reply_frame(types::error_reply("...")));
//   EXPECT_EQ(daemon.log().find(secret), std::string::npos);
//
// A daemon waits, before it forks, for the threads earlier tests left to
// end; a test forks these only while it runs no thread of its own.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

// The unprivileged user every peer of these tests runs as.
inline constexpr uid_t kNobody = 65534;

// How a daemon log file is written.
enum class LogFormat : std::uint8_t { plaintext, json };

// A daemon serving its socket in a forked child, as root, from creation until
// it is killed. Its socket lies in a directory owned by nobody, so nobody
// may connect (the daemon gives the socket to its directory's owner); every
// event its `log_filter` lets through goes to a plaintext and a JSON log
// file; its standard streams go to a file.
class PeerDaemon {
 public:
  // `directory` is created; it holds the socket directory and the files.
  PeerDaemon(const std::filesystem::path& directory, server::DaemonOptions options,
             std::string_view log_filter = "trace");
  PeerDaemon(const PeerDaemon&) = delete;
  PeerDaemon& operator=(const PeerDaemon&) = delete;
  ~PeerDaemon();

  [[nodiscard]] const std::filesystem::path& socket() const noexcept { return socket_; }
  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  [[nodiscard]] std::string log(LogFormat format = LogFormat::plaintext) const;
  // What the daemon and the children it started wrote to their standard
  // streams.
  [[nodiscard]] std::string output() const;
  // The daemon's resident memory now, once it handed back to the system
  // what the address sanitizer keeps of freed memory (its quarantine would
  // count every record ever formatted) or the thread sanitizer's shadow of
  // the memory it touched.
  [[nodiscard]] std::size_t resident_bytes() const;
  // Kills the daemon at once, as a crash would: its socket file stays.
  void kill();

 private:
  std::filesystem::path directory_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  qv_base::UniqueFd memory_requests_;
  qv_base::UniqueFd memory_answers_;
};

// Drops the calling (forked) process to nobody: no supplementary groups,
// then the group, then the user. False when any step failed.
[[nodiscard]] bool drop_to_nobody();

// `script` run in a forked child that dropped to nobody first; its result,
// or "<could not drop to nobody>".
[[nodiscard]] std::string as_nobody(const std::function<std::string()>& script);

// One connection to `socket`: `bytes` sent (a failed send, such as to a
// connection the daemon refused, is not an error), then everything that
// came back until the daemon closed it; "<connect: {error}>" when it could
// not connect. Reads give up after 60 s.
[[nodiscard]] std::string round_trip(const std::filesystem::path& socket, std::string_view bytes);

// A connection to `socket` on which `bytes` went out together with
// `descriptors` (SCM_RIGHTS), its reply still to come; invalid when it
// could not connect or send.
[[nodiscard]] qv_base::UniqueFd send_with_descriptors(const std::filesystem::path& socket,
                                                      std::string_view bytes,
                                                      std::span<const int> descriptors);

// Everything that comes back on `connection` until the daemon closes it.
// Reads give up after 60 s.
[[nodiscard]] std::string read_reply(int connection);

// How many times `text` occurs in `haystack`.
[[nodiscard]] std::size_t occurrences(std::string_view haystack, std::string_view text);

}  // namespace qv_fs_snapshots_daemon::peer_testing
