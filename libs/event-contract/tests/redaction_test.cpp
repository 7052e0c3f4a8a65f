// The redactor: detector secrets and token forms replaced by their
// placeholders, near-misses left alone, clean text reported as such.

#include "qv_rest_api_contract/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qv_testkit/case_name.hpp"

namespace qv_rest_api_contract::redaction {
namespace {

// Credentials are assembled from parts so that none sits in the source tree.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += unit;
  }
  return out;
}
const std::string kAnthropic = "sk-ant-" + repeat("Ab1", 8);
const std::string kGithubClassic = "ghp_" + repeat("a1B", 12);
const std::string kGithubPat = "github_pat_" + repeat("X_9", 8);
const std::string kAws = "AKIA" + repeat("Q7", 8);
const std::string kSlack = "xoxb-" + repeat("12-ab", 4);
const std::string kStripeLive = "sk_live_" + repeat("Zz9", 8);
const std::string kStripeTest = "sk_test_" + repeat("Zz9", 8);
const std::string kQvToken = "qvat_" + repeat("k3y", 6);
const std::string kJwt = "eyJ" + repeat("h", 8) + ".eyJ" + repeat("p", 8) + ".sig";
const std::string kPem = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAA=\n" +
                         kAnthropic + "\n-----END OPENSSH PRIVATE KEY-----";

struct Case {
  std::string label;
  std::string text;
  std::optional<std::string> expected;
};

class Redact : public ::testing::TestWithParam<Case> {};

TEST_P(Redact, ReplacesExactlyTheCredentials) {
  const Case& c = GetParam();
  EXPECT_EQ(redact_secret_tokens(c.text), c.expected) << c.text;
}

std::vector<Case> cases() {
  return {
      {"empty", "", std::nullopt},
      {"clean record", "INFO daemon: mounted /Volumes/work (3 files)\n", std::nullopt},
      {"anthropic key", "key=" + kAnthropic + "\n", "key=[ANTHROPIC_KEY_REDACTED]\n"},
      {"jwt", "Authorization: Bearer " + kJwt, "Authorization: Bearer [JWT_REDACTED]"},
      {"pem block over several lines", "begin\n" + kPem + "\nend",
       "begin\n[PEM_BLOCK_REDACTED]\nend"},
      {"classic github token followed by four letters", kGithubClassic + "abcd",
       "[GITHUB_TOKEN_REDACTED]abcd"},
      {"classic github token one character short", "ghp_" + repeat("a", 35), std::nullopt},
      {"fine-grained github token", "pat " + kGithubPat + " ok", "pat [GITHUB_PAT_REDACTED] ok"},
      {"fine-grained github token too short", "github_pat_" + repeat("a", 21), std::nullopt},
      {"aws key id", "id=" + kAws + ";", "id=[AWS_KEY_REDACTED];"},
      {"aws key id with a lower-case letter", "AKIA" + repeat("Q", 15) + "q", std::nullopt},
      {"slack token inside a longer word", "prefix" + kSlack + " x",
       "prefix[SLACK_TOKEN_REDACTED] x"},
      {"slack token of another kind letter", "xoxz-123", std::nullopt},
      {"stripe live key", kStripeLive, "[STRIPE_KEY_REDACTED]"},
      {"stripe test key", "k=" + kStripeTest, "k=[STRIPE_TEST_KEY_REDACTED]"},
      {"stripe key with 23 characters", "sk_live_" + repeat("a", 23), std::nullopt},
      {"product token stops at a double quote", "{\"t\":\"" + kQvToken + "\"}",
       "{\"t\":\"[QV_TOKEN_REDACTED]\"}"},
      {"product token stops at a comma", kQvToken + ",next", "[QV_TOKEN_REDACTED],next"},
      {"product token stops at unicode white space", kQvToken + "\u3000x",
       "[QV_TOKEN_REDACTED]\u3000x"},
      {"product token of each kind", "qvrt_a qvst_b qvxx_c",
       "[QV_TOKEN_REDACTED] [QV_TOKEN_REDACTED] qvxx_c"},
      {"two credentials separated by one space", kAws + " " + kAnthropic,
       "[AWS_KEY_REDACTED] [ANTHROPIC_KEY_REDACTED]"},
      {"several overlapping secrets", kPem + kJwt + " " + kGithubClassic + kGithubClassic,
       "[PEM_BLOCK_REDACTED][JWT_REDACTED] [GITHUB_TOKEN_REDACTED][GITHUB_TOKEN_REDACTED]"},
      {"detector before tokens: a key holding a token form is one placeholder",
       "sk-" + repeat("a", 4) + kAws, "[OPENAI_KEY_REDACTED]"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, Redact, ::testing::ValuesIn(cases()), qv_testkit::NameFromLabel{});

TEST(TokenTable, PlaceholdersInTableOrder) {
  std::vector<std::string_view> placeholders;
  for (const CompiledToken& token : tokens()) {
    placeholders.push_back(token.placeholder);
  }
  EXPECT_EQ(placeholders,
            (std::vector<std::string_view>{"[QV_TOKEN_REDACTED]", "[GITHUB_TOKEN_REDACTED]",
                                           "[GITHUB_PAT_REDACTED]", "[AWS_KEY_REDACTED]",
                                           "[SLACK_TOKEN_REDACTED]", "[STRIPE_KEY_REDACTED]",
                                           "[STRIPE_TEST_KEY_REDACTED]"}));
}

TEST(TokenTable, CompileLeavesOutPatternsThatDoNotCompile) {
  const TokenSource sources[] = {{"a+", "[A]"}, {"(unclosed", "[B]"}, {"c", "[C]"}};
  const std::vector<CompiledToken> compiled = compile(sources);
  ASSERT_EQ(compiled.size(), 2u);
  EXPECT_EQ(compiled[0].placeholder, "[A]");
  EXPECT_EQ(compiled[1].placeholder, "[C]");
}

TEST(TokenTable, ConcurrentFirstUseIsSafe) {
  const std::string text = "a " + kGithubClassic + " " + kAnthropic;
  std::vector<std::optional<std::string>> results(8);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&result, &text] { result = redact_secret_tokens(text); });
    }
  }
  for (const auto& result : results) {
    EXPECT_EQ(result, "a [GITHUB_TOKEN_REDACTED] [ANTHROPIC_KEY_REDACTED]");
  }
}

}  // namespace
}  // namespace qv_rest_api_contract::redaction
