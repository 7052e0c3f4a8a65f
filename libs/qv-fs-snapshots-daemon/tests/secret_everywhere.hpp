#pragma once
// Requests of every kind with a known credential in every byte field, for
// the tests that the daemon's logs never show one: lists get one item,
// optional values are made present, and each nested union is tried at its
// first and at its second alternative.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "mode_support.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_ssz/byte_strings.hpp"

namespace qv_fs_snapshots_daemon::secret_everywhere {

// Assembled from parts so that no credential sits in the source tree; the
// tail is random enough that any eight characters of it in a log are a leak.
inline const std::string kKeyTail = "Zq7Lm2Np9Rt4Vx8Bc3Df6Gh1Jk5Ws0Ey";
inline const std::string kKey = std::string("sk-") + "ant-api03-" + kKeyTail;
// As a command line would carry it.
inline const std::string kText = "x-api-key: " + kKey;

// What a log must not hold: the key's prefix and every eight characters of
// its tail.
inline std::vector<std::string> secret_pieces() {
  std::vector<std::string> pieces{"ant-api03"};
  for (std::size_t at = 0; at + 8 <= kKeyTail.size(); ++at)
    pieces.push_back(kKeyTail.substr(at, 8));
  return pieces;
}

// Every request kind with the secret everywhere, framed. Launches, elevated
// runs and registrations are for `peer`, so they get past the identity
// check to where their fields are used and logged.
inline std::vector<std::string> request_frames(uid_t peer) {
  std::vector<std::string> frames;
  const auto put_secret = [](types::ByteString& bytes) {
    bytes.assign(kText.begin(), kText.end());
  };
  for (std::size_t kind = 0; kind < std::variant_size_v<types::Request>; ++kind) {
    for (const std::size_t nested : {0, 1}) {
      // Filled out once to be of kind `kind` (the request is the outermost
      // union), then its payload again with the nested unions at `nested`.
      types::Request request;
      qv_ssz::for_each_byte_string(
          request, [](types::ByteString&) {}, qv_ssz::Expand{kind});
      std::visit(
          [&](auto& chosen) {
            qv_ssz::for_each_byte_string(chosen.value, put_secret, qv_ssz::Expand{nested});
          },
          request);
      if (auto* launch = std::get_if<types::request::LaunchQuorvelFsSandbox>(&request)) {
        launch->value.uid = peer;
        launch->value.gid = peer;
      } else if (auto* run = std::get_if<types::request::RunElevated>(&request)) {
        run->value.run_as_uid = peer;
        run->value.run_as_gid = peer;
      } else if (auto* token = std::get_if<types::request::RegisterDecisionToken>(&request)) {
        token->value.run_as_uid = peer;
        token->value.run_as_gid = peer;
      }
      frames.push_back(testing::request_frame(request));
    }
  }
  return frames;
}

}  // namespace qv_fs_snapshots_daemon::secret_everywhere
