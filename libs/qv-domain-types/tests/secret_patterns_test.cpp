#include "qv_domain_types/secret_patterns.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qv_testkit/case_name.hpp"

namespace qv_domain_types::secret_patterns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Test keys are assembled from parts so that no credential-shaped literal
// sits in the source tree.
std::string repeat(char c, std::size_t count) {
  return std::string(count, c);
}
const std::string kAnthropic = "sk-ant-" + repeat('A', 16) + "_x-9";
const std::string kGeneric20 = "sk-" + repeat('b', 20);
const std::string kXai20 = "xai-" + repeat('C', 10) + repeat('7', 10);
const std::string kJwtHead = "eyJ" + repeat('h', 8);
const std::string kJwtBody = "eyJ" + repeat('p', 9);
const std::string kJwt = kJwtHead + "." + kJwtBody + ".sig_-1";
const std::string kPemBody = "MIIBOgIBAAJBAKj34GkxFhD9\r\n0Zw+/abc=\n\tz\n";
const std::string kPem =
    "-----BEGIN RSA PRIVATE KEY-----\n" + kPemBody + "-----END RSA PRIVATE KEY-----";

struct Case {
  std::string label;
  std::string text;
  std::vector<SecretMatch> expected;
};

class FindSecrets : public ::testing::TestWithParam<Case> {};

TEST_P(FindSecrets, FindsExactlyTheExpectedSpans) {
  const Case& c = GetParam();
  EXPECT_EQ(find_secrets(c.text), c.expected) << c.text;
}

std::vector<Case> cases() {
  using enum SecretKind;
  const std::string pem_open = "-----BEGIN PRIVATE KEY-----";
  const std::string unterminated = pem_open + "\nQUJD+/=\r\n\tREVG \n";
  const std::string label64 = repeat('K', 64);
  const std::string label65 = repeat('K', 65);
  const std::string section = "\u00a7";
  return {
      {"empty", "", {}},
      {"plain prose", "nothing secret about sk- or xai- or eyJ here", {}},
      {"pem without end line takes the base64 run",
       "log: " + unterminated + "!tail",
       {{5, 5 + unterminated.size(), PemBlock}}},
      {"pem label of 64 characters", "-----BEGIN " + label64 + "-----\nAA", {{0, 83, PemBlock}}},
      {"pem label of 65 characters", "-----BEGIN " + label65 + "-----\nAA", {}},
      {"pem lower-case label", "-----BEGIN private key-----\nAAAA", {}},
      {"pem with end line", "<" + kPem + ">", {{1, 1 + kPem.size(), PemBlock}}},
      {"pem end label may differ", "-----BEGIN A-----\nxx\n-----END B C-----", {{0, 38, PemBlock}}},
      {"key inside a pem block stays one pem span",
       "-----BEGIN X-----\n" + kAnthropic + " " + kJwt + "\n-----END X-----",
       {{0, 18 + kAnthropic.size() + 1 + kJwt.size() + 16, PemBlock}}},
      {"two pem blocks stop at the first end line",
       kPem + "\n" + kPem,
       {{0, kPem.size(), PemBlock}, {kPem.size() + 1, 2 * kPem.size() + 1, PemBlock}}},
      {"anthropic key is one span, not also a generic one",
       "key=" + kAnthropic + " next",
       {{4, 4 + kAnthropic.size(), AnthropicKey}}},
      {"generic key with 19 characters", "sk-" + repeat('b', 19), {}},
      {"generic key with 20 characters", " " + kGeneric20 + ".", {{1, 24, OpenAiKey}}},
      {"no boundary after a letter", "x" + kGeneric20, {}},
      {"no boundary after a digit", "1" + kAnthropic, {}},
      {"no boundary after an underscore", "_" + kXai20, {}},
      {"no boundary after a non-ascii letter", "\u00e9" + kGeneric20, {}},
      {"no boundary after a combining mark", "a\u0301 b\u0301" + kGeneric20, {}},
      {"no boundary after a join control", "\u200d" + kGeneric20, {}},
      {"boundary after a hyphen", "-" + kGeneric20, {{1, 24, OpenAiKey}}},
      {"offsets are bytes", section + kGeneric20, {{2, 25, OpenAiKey}}},
      {"xai key ends before an underscore", kXai20 + "_more", {{0, kXai20.size(), XaiKey}}},
      {"xai key with 19 characters", "xai-" + repeat('C', 19), {}},
      {"jwt with signature", "Bearer " + kJwt, {{7, 7 + kJwt.size(), Jwt}}},
      {"jwt with empty signature",
       kJwtHead + "." + kJwtBody + ".",
       {{0, kJwtHead.size() + kJwtBody.size() + 2, Jwt}}},
      {"jwt whose second segment is not json", kJwtHead + ".abc" + repeat('p', 9) + ".s", {}},
      {"jwt segment with 7 characters", "eyJ" + repeat('h', 7) + "." + kJwtBody + ".s", {}},
      {"two secrets of different kinds",
       kAnthropic + " " + kXai20,
       {{0, kAnthropic.size(), AnthropicKey},
        {kAnthropic.size() + 1, kAnthropic.size() + 1 + kXai20.size(), XaiKey}}},
      {"touching spans stay separate",
       kPem + kGeneric20,
       {{0, kPem.size(), PemBlock}, {kPem.size(), kPem.size() + kGeneric20.size(), OpenAiKey}}},
      {"back-to-back keys of one form",
       kGeneric20 + "!" + kGeneric20,
       {{0, 23, OpenAiKey}, {24, 47, OpenAiKey}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, FindSecrets, ::testing::ValuesIn(cases()),
                         qv_testkit::NameFromLabel{});

TEST(SecretKinds, PlaceholdersFollowTheKindTable) {
  EXPECT_EQ(placeholder(SecretKind::AnthropicKey), "[ANTHROPIC_KEY_REDACTED]");
  EXPECT_EQ(placeholder(SecretKind::OpenAiKey), "[OPENAI_KEY_REDACTED]");
  EXPECT_EQ(placeholder(SecretKind::XaiKey), "[XAI_KEY_REDACTED]");
  EXPECT_EQ(placeholder(SecretKind::Jwt), "[JWT_REDACTED]");
  EXPECT_EQ(placeholder(SecretKind::PemBlock), "[PEM_BLOCK_REDACTED]");
}

TEST(SecretPatterns, TableIsInPriorityOrder) {
  std::vector<SecretKind> kinds;
  for (const Pattern& pattern : patterns()) {
    kinds.push_back(pattern.kind);
  }
  EXPECT_THAT(kinds, ElementsAre(SecretKind::PemBlock, SecretKind::AnthropicKey,
                                 SecretKind::OpenAiKey, SecretKind::XaiKey, SecretKind::Jwt));
}

TEST(SecretPatterns, ConcurrentCallersShareTheTable) {
  const std::string text = "a " + kAnthropic + " b " + kJwt;
  std::vector<std::vector<SecretMatch>> results(8);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&result, &text] { result = find_secrets(text); });
    }
  }
  for (const auto& result : results) {
    EXPECT_EQ(result, find_secrets(text));
    EXPECT_EQ(result.size(), 2u);
  }
}

TEST(SecretPatterns, LongTextWithoutBoundariesStaysFast) {
  // Every "sk-" here is preceded by a word character; a search that retried
  // each candidate would be quadratic in this text.
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "xsk-";
  }
  EXPECT_THAT(find_secrets(text), IsEmpty());
}

}  // namespace
}  // namespace qv_domain_types::secret_patterns
