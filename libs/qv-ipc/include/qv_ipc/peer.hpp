#pragma once
// The process at the other end of a connected Unix-domain socket, and
// whether to trust it: only a process of our own effective user that runs
// outside any sandbox profile is trusted. A socket planted at a known path by
// another user or by a sandboxed agent is refused this way.
//
// Verdicts and their reasons:
//   no credentials       Unknown   "the connection carries no kernel peer credentials"
//   another user         Refused   "the peer runs as uid <peer>, not as this process's uid <own>"
//   sandboxed            Refused   "the peer runs under a Seatbelt profile"
//   no usable pid        Unknown   "the peer's pid is unknown"
//   otherwise            Unsandboxed
// A listener is trusted only on Unsandboxed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <qv_base/error_chain.hpp>
#include <qv_platform/peer.hpp>
#include <qv_platform/sandbox.hpp>

namespace qv_ipc {
class IpcStream;
}  // namespace qv_ipc

namespace qv_ipc::peer {

using qv_platform::peer::AuditToken;
using qv_platform::sandbox::Sandbox;

struct SandboxAttestation {
  enum class Verdict : std::uint8_t {
    Unsandboxed,  // our user, no sandbox profile: trusted
    Refused,      // definitely not trusted
    Unknown,      // cannot be established
  };

  Verdict verdict = Verdict::Unknown;
  std::string reason;  // empty for Unsandboxed

  friend bool operator==(const SandboxAttestation&, const SandboxAttestation&) = default;
};

class PeerProcess {
 public:
  struct Credentials {
    std::optional<std::int32_t> pid;
    std::optional<AuditToken> audit_token;  // only where the kernel keeps one
    std::uint32_t effective_uid = 0;
    friend bool operator==(const Credentials&, const Credentials&) = default;
  };

  // What the kernel says about the peer of a connected socket. When the
  // process-id or the user query fails, the peer has no credentials; that is
  // a state, not an error.
  [[nodiscard]] static PeerProcess of_unix_stream(const IpcStream& stream);
  [[nodiscard]] static PeerProcess of_socket(int socket_fd);

  [[nodiscard]] static PeerProcess without_credentials() { return PeerProcess(std::nullopt); }
  [[nodiscard]] static PeerProcess with_credentials(Credentials credentials) {
    return PeerProcess(std::move(credentials));
  }

  [[nodiscard]] const std::optional<Credentials>& credentials() const noexcept {
    return credentials_;
  }

  // The verdict on this peer; `sandbox` answers whether its pid is confined.
  [[nodiscard]] SandboxAttestation sandbox_attestation(
      const Sandbox& sandbox = qv_platform::sandbox::host_sandbox()) const;

  // Success when the verdict is Unsandboxed, else its reason.
  [[nodiscard]] std::expected<void, qv_base::ErrorChain> trusted_listener(
      const Sandbox& sandbox = qv_platform::sandbox::host_sandbox()) const;

 private:
  explicit PeerProcess(std::optional<Credentials> credentials)
      : credentials_(std::move(credentials)) {}

  std::optional<Credentials> credentials_;
};

}  // namespace qv_ipc::peer
