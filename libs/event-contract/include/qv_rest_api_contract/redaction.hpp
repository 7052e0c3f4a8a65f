#pragma once
// Replaces credentials in a text with fixed placeholders before it is
// logged: the secrets the detector of qv_domain_types::secret_patterns finds
// (PEM blocks, Anthropic, generic "sk-" and xAI keys, JSON Web Tokens) and
// seven further token forms (the product's own access tokens, GitHub, AWS,
// Slack and Stripe).
//
//   redact_secret_tokens("key ghp_<36 letters or digits>!") == "key [GITHUB_TOKEN_REDACTED]!"
//   redact_secret_tokens("nothing here") == std::nullopt

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace qv_rest_api_contract::redaction {

// One token form: an RE2 pattern and the text that replaces each match.
struct TokenSource {
  std::string_view pattern;
  std::string_view placeholder;
};

// Lets holders of compiled patterns be destroyed where RE2 is not included.
struct RegexDeleter {
  void operator()(const re2::RE2* regex) const;
};
using CompiledRegex = std::unique_ptr<const re2::RE2, RegexDeleter>;

struct CompiledToken {
  CompiledRegex regex;
  std::string placeholder;
};

// The seven token forms, in the order they are applied. Unlike the
// detector's patterns they have no word boundary: a match may start inside a
// longer word.
[[nodiscard]] std::span<const TokenSource> token_sources();

// The entries of `sources` whose pattern compiles, in order; the others are
// left out without a report.
[[nodiscard]] std::vector<CompiledToken> compile(std::span<const TokenSource> sources);

// token_sources() compiled once per process, on first use; safe to share
// between threads.
[[nodiscard]] std::span<const CompiledToken> tokens();

// `text` (UTF-8) with every detected secret replaced by the placeholder of its
// kind and then every match of each token form, left to right, by the form's
// placeholder, each form working on what the previous ones left. Nothing
// (std::nullopt) when the text holds nothing to replace, so that a clean text
// is never copied. Every search is linear in the text.
[[nodiscard]] std::optional<std::string> redact_secret_tokens(std::string_view text);

}  // namespace qv_rest_api_contract::redaction
