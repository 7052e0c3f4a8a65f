#include "qv_domain_types/secret_patterns.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>

#include "unicode_word_class.hpp"

namespace qv_domain_types::secret_patterns {
namespace {

struct KindText {
  std::string_view name;
  std::string_view placeholder;
};

// Indexed by SecretKind.
constexpr std::array<KindText, 5> kKindTexts{{
    {"AnthropicKey", "[ANTHROPIC_KEY_REDACTED]"},
    {"OpenAiKey", "[OPENAI_KEY_REDACTED]"},
    {"XaiKey", "[XAI_KEY_REDACTED]"},
    {"Jwt", "[JWT_REDACTED]"},
    {"PemBlock", "[PEM_BLOCK_REDACTED]"},
}};

struct PatternSource {
  SecretKind kind;
  bool at_word_boundary;
  std::string_view secret;
};

// In priority order. A PEM block runs lazily to the first end line; without
// one it takes the base64 body that follows the begin line. "eyJ" is what
// base64url makes of `{"`, the start of every encoded JSON object.
constexpr std::array<PatternSource, 5> kSources{{
    {SecretKind::PemBlock, false,
     R"(-----BEGIN [A-Z0-9 ]{1,64}-----(?:(?s:.)*?-----END [A-Z0-9 ]{1,64}-----|[A-Za-z0-9+/=\r\n\t ]*))"},
    {SecretKind::AnthropicKey, true, R"(sk-ant-[A-Za-z0-9_-]{16,})"},
    {SecretKind::OpenAiKey, true, R"(sk-[A-Za-z0-9_-]{20,})"},
    {SecretKind::XaiKey, true, R"(xai-[A-Za-z0-9]{20,})"},
    {SecretKind::Jwt, true, R"(eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*)"},
}};

[[noreturn]] void internal_error(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

std::vector<Pattern> build_patterns() {
  // Every secret of a word-boundary pattern starts with an ASCII letter, a
  // word character, so the boundary before it is "start of text or a
  // non-word character". Matching that character outside group 1 keeps the
  // whole search inside RE2 and so linear in the text.
  const std::string boundary = "(?:^|" + non_word_character_class() + ")";
  RE2::Options options;
  options.set_log_errors(false);
  std::vector<Pattern> result;
  result.reserve(kSources.size());
  for (const PatternSource& source : kSources) {
    std::string text = source.at_word_boundary ? boundary : std::string();
    text += '(';
    text += source.secret;
    text += ')';
    std::unique_ptr<const RE2, Pattern::RegexDeleter> regex(new RE2(text, options));
    if (!regex->ok()) {
      internal_error("secret detector patterns are valid regular expressions");
    }
    result.push_back(Pattern{source.kind, std::move(regex)});
  }
  return result;
}

// Start of the last UTF-8 character that ends at `end` (end > 0).
std::size_t start_of_last_character(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

struct Find {
  std::size_t pattern_index;
  SecretMatch match;
};

// All non-overlapping matches of one pattern, left to right.
void find_all(std::string_view text, std::size_t pattern_index, const Pattern& pattern,
              std::vector<Find>& out) {
  std::size_t position = 0;
  re2::StringPiece groups[2];
  const re2::StringPiece whole(text.data(), text.size());
  while (position <= text.size() &&
         pattern.regex->Match(whole, position, text.size(), RE2::UNANCHORED, groups, 2)) {
    const auto start = static_cast<std::size_t>(groups[1].data() - text.data());
    const std::size_t end = start + groups[1].size();
    if (end == start) {
      // None of the patterns matches an empty secret; never loop on one.
      position = end + 1;
      continue;
    }
    out.push_back(Find{pattern_index, SecretMatch{start, end, pattern.kind}});
    // The next secret may use this one's last character as the non-word
    // character before it; it still starts at `end` or later.
    position = start_of_last_character(text, end);
    if (position <= start) {
      position = end;
    }
  }
}

}  // namespace

void Pattern::RegexDeleter::operator()(const re2::RE2* regex) const {
  delete regex;
}

std::string_view placeholder(SecretKind kind) {
  return kKindTexts.at(static_cast<std::size_t>(kind)).placeholder;
}

std::string_view name(SecretKind kind) {
  return kKindTexts.at(static_cast<std::size_t>(kind)).name;
}

std::ostream& operator<<(std::ostream& out, SecretKind kind) {
  return out << name(kind);
}

std::ostream& operator<<(std::ostream& out, const SecretMatch& match) {
  return out << "SecretMatch { start: " << match.start << ", end: " << match.end
             << ", kind: " << match.kind << " }";
}

std::span<const Pattern> patterns() {
  // A function-local static is built once, and concurrent first callers wait
  // for the one that builds it.
  static const std::vector<Pattern> table = build_patterns();
  return table;
}

std::vector<SecretMatch> find_secrets(std::string_view text) {
  const std::span<const Pattern> table = patterns();
  std::vector<Find> finds;
  for (std::size_t index = 0; index < table.size(); ++index) {
    find_all(text, index, table[index], finds);
  }
  // Finds were collected in pattern order, so a stable sort by start leaves
  // equal starts ordered by pattern index.
  std::ranges::stable_sort(finds, {}, [](const Find& find) { return find.match.start; });

  std::vector<Find> merged;
  for (const Find& find : finds) {
    if (!merged.empty() && find.match.start < merged.back().match.end) {
      Find& last = merged.back();
      last.match.end = std::max(last.match.end, find.match.end);
      if (find.pattern_index < last.pattern_index) {
        last.pattern_index = find.pattern_index;
        last.match.kind = find.match.kind;
      }
    } else {
      merged.push_back(find);
    }
  }

  std::vector<SecretMatch> result;
  result.reserve(merged.size());
  for (const Find& find : merged) {
    result.push_back(find.match);
  }
  return result;
}

}  // namespace qv_domain_types::secret_patterns
