/*
 * Checks how a socket peer is judged from its credentials. A table pairs made-up peers with the
 * verdict and reason expected of them, and one parameterised test runs each row against a fake
 * sandbox in which a single pid is marked. A last test reads credentials from real sockets
 * instead, so the table needs no second process or Seatbelt host.
 */
#include "qv_ipc/peer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/fake_sandbox.hpp"

namespace {

using qv_ipc::peer::PeerProcess;
using qv_ipc::peer::SandboxAttestation;
using Verdict = SandboxAttestation::Verdict;

constexpr std::int32_t kSandboxedPid = 4100;
constexpr std::int32_t kFreePid = 4200;

struct AttestationCase {
  std::string label;
  PeerProcess peer;
  SandboxAttestation expected;
};

// Uids are built from the effective uid at run time, so the rows hold for whichever user runs the
// tests: with uid 1000 the foreign peer is 1001, and the reason must name both numbers. The row
// with a foreign uid and no pid expects Refused, not Unknown, so the uid mismatch outranks the
// missing pid.
std::vector<AttestationCase> attestation_cases() {
  const std::uint32_t own = ::geteuid();
  const auto peer = [own](std::optional<std::int32_t> pid, std::uint32_t uid) {
    return PeerProcess::with_credentials({pid, std::nullopt, uid});
  };
  return {
      {"no_credentials",
       PeerProcess::without_credentials(),
       {Verdict::Unknown, "the connection carries no kernel peer credentials"}},
      {"another_user",
       peer(kFreePid, own + 1),
       {Verdict::Refused, "the peer runs as uid " + std::to_string(own + 1) +
                              ", not as this process's uid " + std::to_string(own)}},
      {"another_user_even_without_pid",
       peer(std::nullopt, own + 1),
       {Verdict::Refused, "the peer runs as uid " + std::to_string(own + 1) +
                              ", not as this process's uid " + std::to_string(own)}},
      {"sandboxed",
       peer(kSandboxedPid, own),
       {Verdict::Refused, "the peer runs under a Seatbelt profile"}},
      {"unsandboxed", peer(kFreePid, own), {Verdict::Unsandboxed, ""}},
      {"pid_unknown", peer(std::nullopt, own), {Verdict::Unknown, "the peer's pid is unknown"}},
      {"pid_zero", peer(0, own), {Verdict::Unknown, "the peer's pid is unknown"}},
      {"pid_negative", peer(-7, own), {Verdict::Unknown, "the peer's pid is unknown"}},
  };
}

class Attestation : public ::testing::TestWithParam<AttestationCase> {
 protected:
  // kFreePid stays unmarked, which is the only difference between the "sandboxed" and
  // "unsandboxed" rows.
  Attestation() { sandbox_.mark_sandboxed(kSandboxedPid); }
  qv_testkit::FakeSandbox sandbox_;
};

TEST_P(Attestation, JudgesThePeerAndOnlyUnsandboxedIsTrusted) {
  const auto& c = GetParam();
  EXPECT_EQ(c.peer.sandbox_attestation(sandbox_), c.expected);

  // Refused and Unknown must both fail here, with the attestation's reason as the whole error
  // text.
  const auto trusted = c.peer.trusted_listener(sandbox_);
  if (c.expected.verdict == Verdict::Unsandboxed) {
    EXPECT_TRUE(trusted.has_value());
  } else {
    ASSERT_FALSE(trusted.has_value());
    EXPECT_EQ(trusted.error().with_causes(), c.expected.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Attestation, ::testing::ValuesIn(attestation_cases()),
                         qv_testkit::NameFromLabel{});

TEST(PeerProcess, ReadsTheKernelsCredentialsOfAConnectedSocket) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // Ownership is taken only after the assertion, because a failed socketpair leaves no descriptors
  // to close.
  const qv_base::UniqueFd ours(ends[0]);
  const qv_base::UniqueFd theirs(ends[1]);
  const qv_base::UniqueFd lonely(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

  // This process created both ends, so the peer of either one is the process itself.
  const PeerProcess expected =
      PeerProcess::with_credentials({::getpid(), std::nullopt, ::geteuid()});
  EXPECT_EQ(PeerProcess::of_socket(ours.get()).credentials(), expected.credentials());
  EXPECT_EQ(PeerProcess::of_socket(lonely.get()).credentials(), std::nullopt);
}

}  // namespace
