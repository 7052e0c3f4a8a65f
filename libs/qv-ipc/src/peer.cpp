/*
 * Decides whether the process at the other end of a Unix socket may be accepted as a listener.
 * of_socket gathers the kernel's credentials for the peer, sandbox_attestation turns them into a
 * verdict, and trusted_listener accepts Unsandboxed alone. Missing evidence gives Unknown, which
 * is rejected just like Refused, so a failed lookup does not pass as trust.
 */
#include "qv_ipc/peer.hpp"

#include "qv_ipc/ipc_stream.hpp"
#include "qv_platform/host_paths.hpp"

namespace qv_ipc::peer {
namespace {

constexpr std::string_view kNoCredentials = "the connection carries no kernel peer credentials";

SandboxAttestation refused(std::string reason) {
  return {SandboxAttestation::Verdict::Refused, std::move(reason)};
}

SandboxAttestation unknown(std::string reason) {
  return {SandboxAttestation::Verdict::Unknown, std::move(reason)};
}

}  // namespace

PeerProcess PeerProcess::of_unix_stream(const IpcStream& stream) {
  return of_socket(stream.native_handle());
}

PeerProcess PeerProcess::of_socket(int socket_fd) {
  const auto pid = qv_platform::peer::local_peer_pid(socket_fd);
  const auto ids = qv_platform::peer::getpeereid(socket_fd);
  // The pid and the uid are needed together; the audit token is optional, and without it the other
  // two are still used.
  if (!pid || !ids)
    return without_credentials();
  std::optional<AuditToken> token;
  if (auto answer = qv_platform::peer::local_peer_token(socket_fd))
    token = *answer;
  return with_credentials({*pid, token, ids->effective_uid});
}

SandboxAttestation PeerProcess::sandbox_attestation(const Sandbox& sandbox) const {
  if (!credentials_)
    return unknown(std::string(kNoCredentials));
  const std::uint32_t own_uid = qv_platform::effective_uid();
  // Comes before the sandbox check, so a peer of another user is refused whatever its pid.
  if (credentials_->effective_uid != own_uid) {
    return refused("the peer runs as uid " + std::to_string(credentials_->effective_uid) +
                   ", not as this process's uid " + std::to_string(own_uid));
  }
  // A pid of 0 or less names no single process, so it counts as missing and ends in Unknown
  // instead of going to the sandbox check.
  if (credentials_->pid && *credentials_->pid > 0) {
    if (sandbox.check(*credentials_->pid))
      return refused("the peer runs under a Seatbelt profile");
    return {SandboxAttestation::Verdict::Unsandboxed, {}};
  }
  return unknown("the peer's pid is unknown");
}

std::expected<void, qv_base::ErrorChain> PeerProcess::trusted_listener(
    const Sandbox& sandbox) const {
  auto attestation = sandbox_attestation(sandbox);
  if (attestation.verdict == SandboxAttestation::Verdict::Unsandboxed)
    return {};
  return std::unexpected(qv_base::ErrorChain(std::move(attestation.reason)));
}

}  // namespace qv_ipc::peer
