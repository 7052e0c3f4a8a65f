#pragma once
// Finds credentials of five well-known forms in a text: PEM blocks, Anthropic
// API keys, generic "sk-" API keys, xAI API keys and JSON Web Tokens. The
// redactor of log records is built on it.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace qv_domain_types::secret_patterns {

enum class SecretKind : std::uint8_t {
  AnthropicKey = 0,
  OpenAiKey = 1,
  XaiKey = 2,
  Jwt = 3,
  PemBlock = 4,
};

// The text a redactor writes in place of a secret of `kind`,
// e.g. "[ANTHROPIC_KEY_REDACTED]".
[[nodiscard]] std::string_view placeholder(SecretKind kind);
// The enumerator's name, e.g. "AnthropicKey".
[[nodiscard]] std::string_view name(SecretKind kind);
std::ostream& operator<<(std::ostream& out, SecretKind kind);

// One detected secret: the byte range [start, end) of the text's UTF-8 form.
// Both offsets fall on character boundaries.
struct SecretMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  SecretKind kind = SecretKind::AnthropicKey;

  bool operator==(const SecretMatch&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SecretMatch& match);

// One detector pattern. Capture group 1 of `regex` is the secret itself; a
// pattern that must start at a Unicode word boundary matches the character
// before the secret (or the start of the text) outside that group, because
// RE2's own \b only knows ASCII.
struct Pattern {
  // Lets a Pattern be destroyed where RE2 is not included.
  struct RegexDeleter {
    void operator()(const re2::RE2* regex) const;
  };

  SecretKind kind;
  std::unique_ptr<const re2::RE2, RegexDeleter> regex;
};

// The detector's patterns in priority order (a lower index wins where finds
// overlap): PemBlock, AnthropicKey, OpenAiKey, XaiKey, Jwt. Compiled once per
// process on first use, safe to share between threads.
[[nodiscard]] std::span<const Pattern> patterns();

// Every secret in `text` (valid UTF-8), ordered by start and pairwise
// non-overlapping; overlapping finds are merged into one span that keeps the
// kind of the lowest pattern index among them. Runs in time linear in the
// length of the text.
[[nodiscard]] std::vector<SecretMatch> find_secrets(std::string_view text);

}  // namespace qv_domain_types::secret_patterns
