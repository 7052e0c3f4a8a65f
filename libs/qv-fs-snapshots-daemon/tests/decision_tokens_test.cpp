/*
 * Checks how argv bytes become one canonical shell command line and how a table of decision tokens
 * admits, replaces, limits and consumes registrations. A token is registered with a command, a uid
 * and a gid on behalf of a peer uid, and a later call must present the same token, command and
 * identity to spend it. Refusals are compared as whole error chains, so their exact wording is
 * part of what these tests hold fixed. The tests that use a table build their own, and within one
 * the order of calls matters, since its contents carry over from line to line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/server/canonical_command.hpp"
#include "qv_fs_snapshots_daemon/server/decision_tokens.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using qv_fs_snapshots_daemon::testing::hex;
using qv_fs_snapshots_daemon::testing::operator+;
using qv_fs_snapshots_daemon::testing::text;
using server::canonical_command_from_argv_bytes;
using server::DecisionTokenEntry;
using server::DecisionTokenTable;
using Bytes = types::ByteString;

// One argv and the result expected for it, either the quoted line or the error, so successes and
// refusals share one table and one comparison.
struct QuotingCase {
  std::vector<Bytes> argv;
  std::expected<std::string, qv_base::ErrorChain> canonical;
};

// A word may be split into differently quoted pieces: it's $5 needs double quotes for its
// apostrophe and single quotes for its dollar sign, so it becomes "it's " followed directly by
// '$5'. Likewise a^b keeps its plain start bare and quotes from the caret on.
TEST(CanonicalCommand, QuotesEachWordByTheSharedRule) {
  const std::vector<QuotingCase> cases = {
      {{text("ls"), text("-la"), text("/tmp")}, "ls -la /tmp"},
      {{text("x"), text("")}, "x ''"},
      {{text("echo"), text("$HOME")}, "echo '$HOME'"},
      {{text("^x")}, "'^x'"},
      {{text("a^b")}, "a'^b'"},
      {{text("a b")}, "'a b'"},
      {{text("it's")}, "\"it's\""},
      {{text("it's $5")}, "\"it's \"'$5'"},
      {{text("%s\\n")}, "\"%s\\\\n\""},
      {{text("say \"hi\" it's")}, "\"say \\\"hi\\\" it's\""},
      {{text("k=v,w")}, "'k=v,w'"},
      {{text("caf\xC3\xA9")}, "'caf\xC3\xA9'"},
      {{text("user@host:/a]_+")}, "user@host:/a]_+"},
      {{text("x\\$y")}, "\"x\\\\\"'$y'"},
      {{}, std::unexpected(qv_base::ErrorChain("argv is empty"))},
      {{text("ls"), hex("ff")},
       std::unexpected(
           qv_base::ErrorChain("invalid argv: invalid utf-8 sequence of 1 bytes from index 0"))},
      {{text("a") + hex("00") + text("b")},
       std::unexpected(qv_base::ErrorChain(
           "failed to canonicalize argv: cannot shell-quote string containing nul "
           "byte"))},
      // Every argument is decoded before any is quoted.
      {{hex("00"), hex("c3")},
       std::unexpected(
           qv_base::ErrorChain("invalid argv: incomplete utf-8 byte sequence from index 0"))},
  };
  for (const auto& each : cases) {
    // Brackets keep word borders and empty words visible in a failure message: the words x and an
    // empty one show as [x][].
    std::string shown;
    for (const auto& word : each.argv)
      shown += "[" + std::string(word.begin(), word.end()) + "]";
    EXPECT_EQ(canonical_command_from_argv_bytes(each.argv), each.canonical) << shown;
  }
}

TEST(DecisionTokens, AReplacedRegistrationKeepsOnlyTheLastAndIsConsumedByAMismatch) {
  DecisionTokenTable tokens;
  ASSERT_TRUE(tokens.register_token(
      "t", {.canonical_command = "ls", .run_as_uid = 501, .run_as_gid = 20}, 501));
  // The same token again overwrites the entry for ls, so the size stays at 1 and id is the command
  // it now stands for.
  ASSERT_TRUE(tokens.register_token(
      "t", {.canonical_command = "id", .run_as_uid = 501, .run_as_gid = 20}, 501));
  EXPECT_EQ(tokens.size(), 1U);
  // The mismatch both refuses the call and removes the entry, which is why the right command just
  // below finds an unknown token.
  EXPECT_EQ(tokens.validate_and_consume("t", "ls", 501, 20),
            std::unexpected(qv_base::ErrorChain(std::string(
                "RunElevated refused: decision_token does not authorize this command"))));
  EXPECT_EQ(tokens.validate_and_consume("t", "id", 501, 20),
            std::unexpected(qv_base::ErrorChain(
                std::string("RunElevated refused: unknown or already-consumed decision_token"))));
}

TEST(DecisionTokens, AWrongIdentityConsumesTheTokenAndARightOneIsUsedOnce) {
  DecisionTokenTable tokens;
  const DecisionTokenEntry entry{.canonical_command = "id", .run_as_uid = 501, .run_as_gid = 20};
  ASSERT_TRUE(tokens.register_token("t", entry, 501));
  // The command and uid match and gid 0 differs from 20, so the refusal comes from the group
  // alone.
  EXPECT_EQ(tokens.validate_and_consume("t", "id", 501, 0),
            std::unexpected(qv_base::ErrorChain(std::string(
                "RunElevated refused: decision_token does not authorize this identity"))));
  EXPECT_EQ(tokens.validate_and_consume("t", "id", 501, 20),
            std::unexpected(qv_base::ErrorChain(
                std::string("RunElevated refused: unknown or already-consumed decision_token"))));

  // A fresh token is needed here because the failed attempt above has already spent t.
  ASSERT_TRUE(tokens.register_token("u", entry, 501));
  EXPECT_TRUE(tokens.validate_and_consume("u", "id", 501, 20));
  EXPECT_FALSE(tokens.validate_and_consume("u", "id", 501, 20));
}

TEST(DecisionTokens, TokensAreBytesAndTheEmptyOneIsNeverLookedUp) {
  DecisionTokenTable tokens;
  // The uid and gid are left at their defaults, which the successful call with 0 and 0 further
  // down relies on.
  const DecisionTokenEntry entry{.canonical_command = "id"};
  ASSERT_TRUE(tokens.register_token("", entry, 501));
  EXPECT_EQ(tokens.validate_and_consume("", "id", 0, 0),
            std::unexpected(
                qv_base::ErrorChain(std::string("RunElevated refused: empty decision_token"))));
  EXPECT_EQ(tokens.size(), 1U) << "refused before the table is looked at";

  // The newline is part of the token. Looking up tok misses and leaves this entry in place, so the
  // exact bytes still work afterwards.
  ASSERT_TRUE(tokens.register_token("tok\n", entry, 501));
  EXPECT_EQ(tokens.validate_and_consume("tok", "id", 0, 0),
            std::unexpected(qv_base::ErrorChain(
                std::string("RunElevated refused: unknown or already-consumed decision_token"))));
  EXPECT_TRUE(tokens.validate_and_consume("tok\n", "id", 0, 0));
  // The explicit length 3 keeps the bytes after the NUL. Without it both strings would end at a,
  // and the lookup below would match.
  EXPECT_TRUE(tokens.register_token(std::string("a\0b", 3), entry, 501));
  EXPECT_FALSE(tokens.validate_and_consume(std::string("a\0c", 3), "id", 0, 0));
}

TEST(DecisionTokens, TheTableIsBoundedButAReplacementAlwaysFits) {
  DecisionTokenTable tokens({.outstanding = 2});
  ASSERT_TRUE(tokens.register_token("a", {}, 501));
  ASSERT_TRUE(tokens.register_token("b", {}, 502));
  // Three different peers are used, so this refusal comes from the limit on the whole table, not
  // from a peer's share.
  EXPECT_EQ(tokens.register_token("c", {}, 503),
            std::unexpected(qv_base::ErrorChain(std::string(
                "RegisterDecisionToken refused: too many outstanding decision tokens"))));
  EXPECT_TRUE(tokens.register_token("a", {.canonical_command = "id"}, 501));
  // An entry registered as {} has an empty command and zero ids, so these arguments match it and
  // free the place that c then takes.
  ASSERT_TRUE(tokens.validate_and_consume("b", "", 0, 0));
  EXPECT_TRUE(tokens.register_token("c", {}, 503));
  EXPECT_EQ(server::kMaxOutstandingDecisionTokens, 4096U);
}

TEST(DecisionTokens, EachPeerHasItsOwnBoundAndGetsItsPlacesBack) {
  const std::unexpected<qv_base::ErrorChain> full(
      "RegisterDecisionToken refused: peer uid 501 has too many outstanding decision tokens");
  // The table's limit of 10 is far above what is registered here, so the refusals below come from
  // the limit of 2 per peer.
  DecisionTokenTable tokens({.outstanding = 10, .outstanding_per_peer = 2});
  ASSERT_TRUE(tokens.register_token("a", {}, 501));
  ASSERT_TRUE(tokens.register_token("b", {}, 501));
  EXPECT_EQ(tokens.register_token("c", {}, 501), full);
  EXPECT_TRUE(tokens.register_token("a", {.canonical_command = "id"}, 501)) << "its own again";
  EXPECT_TRUE(tokens.register_token("c", {}, 502)) << "another peer is not held back";

  // A token taken over by another peer counts for that peer from then on.
  EXPECT_EQ(tokens.register_token("c", {}, 501), full);
  // This leaves 501 with b and 502 with c and a. So d fits for 501, while e would be a third token
  // for 502.
  ASSERT_TRUE(tokens.register_token("a", {}, 502));
  EXPECT_TRUE(tokens.register_token("d", {}, 501));
  EXPECT_EQ(tokens.register_token("e", {}, 502),
            std::unexpected(qv_base::ErrorChain(
                std::string("RegisterDecisionToken refused: peer uid 502 has too many "
                            "outstanding decision tokens"))));

  // A used token, whatever the outcome of the run, frees its place.
  EXPECT_FALSE(tokens.validate_and_consume("b", "not its command", 0, 0));
  EXPECT_TRUE(tokens.register_token("e", {}, 501));
  // Left are a and c for 502, d and e for 501.
  EXPECT_EQ(tokens.size(), 4U);
  EXPECT_EQ(server::kMaxOutstandingDecisionTokensPerPeer, 256U);
}

TEST(DecisionTokens, ATokensSizeAndEachPeersBytesAreBounded) {
  DecisionTokenTable tokens({.token_bytes = 10, .bytes_per_peer = 16});
  // Token and command count together: 3 + 8 = 11 bytes, one over the limit of 10.
  EXPECT_EQ(tokens.register_token("tok", {.canonical_command = "12345678"}, 501),
            std::unexpected(qv_base::ErrorChain(std::string(
                "RegisterDecisionToken refused: decision token and command of 11 bytes exceed "
                "10 bytes"))));
  EXPECT_EQ(tokens.size(), 0U);

  const std::unexpected<qv_base::ErrorChain> full(
      "RegisterDecisionToken refused: peer uid 501 has too many bytes of outstanding decision "
      "tokens (at most 16)");
  // The comments give what peer 501 would hold in all.
  ASSERT_TRUE(tokens.register_token("a", {.canonical_command = "123456789"}, 501));   // 10
  EXPECT_EQ(tokens.register_token("b", {.canonical_command = "123456"}, 501), full);  // 17
  // Both limits are inclusive: a takes 1 + 9 = 10 bytes, exactly the most for one token, and b
  // adds 1 + 5 = 6 to reach exactly 16.
  ASSERT_TRUE(tokens.register_token("b", {.canonical_command = "12345"}, 501));       // 16
  EXPECT_TRUE(tokens.register_token("c", {.canonical_command = "123456789"}, 502))
      << "another peer has bytes of its own";

  // Replacing its own token counts the new size instead of the old one.
  EXPECT_TRUE(tokens.register_token("a", {.canonical_command = "12345678"}, 501));  // 15
  EXPECT_EQ(tokens.register_token("d", {.canonical_command = "1"}, 501), full);     // 17
  // A used token gives its bytes back.
  ASSERT_TRUE(tokens.validate_and_consume("a", "12345678", 0, 0));
  // With a gone, 501 holds the 6 bytes of b, and the 10 of d bring it back to 16.
  EXPECT_TRUE(tokens.register_token("d", {.canonical_command = "123456789"}, 501));
  EXPECT_EQ(server::kMaxDecisionTokenBytes, 64U * 1024);
  EXPECT_EQ(server::kMaxDecisionTokenBytesPerPeer, 1024U * 1024);
}

// An empty peer means that its credentials could not be read, and a default outcome means the
// registration is allowed.
struct RegistrationCase {
  std::string name;
  server::RequestedIdentity requested;
  std::optional<server::PeerCredentials> peer;
  server::PeerCredentials daemon;
  std::expected<void, qv_base::ErrorChain> outcome;
};

TEST(DecisionTokens, RegistrationNeedsThePeersOwnIdentity) {
  const server::PeerCredentials root{0, 0};
  const server::PeerCredentials user{501, 20};
  // A fixed answer in place of the system's group database, so the results don't depend on the
  // accounts of the machine running the test.
  const server::GroupLookup groups = [](uid_t uid) {
    return uid == 501 ? std::vector<gid_t>{20, 12} : std::vector<gid_t>{};
  };
  // Root may register for 502 although the lookup lists no groups for that uid. Without peer
  // credentials the daemon's own identity is used instead: the requested uid must equal the
  // daemon's, and the last case shows the gid is still checked, with the daemon's uid 501 named as
  // the peer.
  const std::vector<RegistrationCase> cases = {
      {"root peer, anyone", {502, 0}, root, root, {}},
      {"own uid and gid", {501, 20}, user, root, {}},
      {"own uid, one of its groups", {501, 12}, user, root, {}},
      {"another uid",
       {502, 20},
       user,
       root,
       std::unexpected(qv_base::ErrorChain(
           "RegisterDecisionToken refused: peer uid 501 cannot register a token for "
           "uid 502"))},
      {"own uid, foreign gid",
       {501, 0},
       user,
       root,
       std::unexpected(qv_base::ErrorChain(
           "RegisterDecisionToken refused: peer uid 501 cannot register a token for "
           "gid 0"))},
      {"no credentials, the daemon's uid", {0, 0}, std::nullopt, root, {}},
      {"no credentials, another uid",
       {501, 20},
       std::nullopt,
       root,
       std::unexpected(qv_base::ErrorChain(
           "RegisterDecisionToken refused: peer credentials unavailable and requested "
           "uid 501 does not match daemon euid 0"))},
      {"no credentials, a user daemon's foreign gid",
       {501, 0},
       std::nullopt,
       user,
       std::unexpected(qv_base::ErrorChain(
           "RegisterDecisionToken refused: peer uid 501 cannot register a token for "
           "gid 0"))},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(server::authorize_token_registration(each.requested, each.peer, each.daemon, groups),
              each.outcome)
        << each.name;
  }
}

}  // namespace
