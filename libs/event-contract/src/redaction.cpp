#include "qv_rest_api_contract/redaction.hpp"

#include <re2/re2.h>
#include <re2/set.h>
#include <qv_domain_types/secret_patterns.hpp>

#include <array>

namespace qv_rest_api_contract::redaction {
namespace {

namespace secrets = qv_domain_types::secret_patterns;

// A product token runs up to the first Unicode White_Space character, quote,
// angle bracket, comma, semicolon or closing bracket.
constexpr std::array<TokenSource, 7> kTokenSources{{
    {R"(qv(?:at|rt|st)_[^\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}"'<>,;)\]}]+)",
     "[QV_TOKEN_REDACTED]"},
    {R"(ghp_[A-Za-z0-9]{36})", "[GITHUB_TOKEN_REDACTED]"},
    {R"(github_pat_[A-Za-z0-9_]{22,})", "[GITHUB_PAT_REDACTED]"},
    {R"(AKIA[A-Z0-9]{16})", "[AWS_KEY_REDACTED]"},
    {R"(xox[bpa]-[A-Za-z0-9-]+)", "[SLACK_TOKEN_REDACTED]"},
    {R"(sk_live_[A-Za-z0-9]{24,})", "[STRIPE_KEY_REDACTED]"},
    {R"(sk_test_[A-Za-z0-9]{24,})", "[STRIPE_TEST_KEY_REDACTED]"},
}};

// Start of the UTF-8 character after the one that starts at `position`.
std::size_t next_character(std::string_view text, std::size_t position) {
  ++position;
  while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) {
    ++position;
  }
  return position;
}

// `text` with every match of `regex`, found left to right without overlap,
// replaced by `placeholder`; nothing when there is no match.
std::optional<std::string> replace_all(std::string_view text, const re2::RE2& regex,
                                       std::string_view placeholder) {
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  if (!regex.Match(whole, 0, text.size(), RE2::UNANCHORED, &match, 1)) {
    return std::nullopt;
  }
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;  // text before this offset is already in `result`
  std::size_t position = 0;
  do {
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = start + match.size();
    result.append(text.substr(copied, start - copied));
    result.append(placeholder);
    copied = end;
    // An empty match (possible only in a caller's own table) must not stall.
    position = end > start ? end : next_character(text, end);
    if (end == start && end < text.size()) {
      result.append(text.substr(end, position - end));
      copied = position;
    }
  } while (position <= text.size() &&
           regex.Match(whole, position, text.size(), RE2::UNANCHORED, &match, 1));
  result.append(text.substr(std::min(copied, text.size())));
  return result;
}

// Every detector pattern and token form in one automaton, so that a text
// holding none of them, the common case of a log record, costs one pass
// instead of one per pattern.
class Screen {
 public:
  Screen() : set_(options(), RE2::UNANCHORED) {
    for (const secrets::Pattern& pattern : secrets::patterns()) {
      usable_ = usable_ && set_.Add(pattern.regex->pattern(), nullptr) >= 0;
    }
    for (const CompiledToken& token : tokens()) {
      usable_ = usable_ && set_.Add(token.regex->pattern(), nullptr) >= 0;
    }
    usable_ = usable_ && set_.Compile();
  }

  // False only when no pattern can match `text`. A screen that could not be
  // built or ran out of memory answers true, leaving the full search to decide.
  bool may_match(std::string_view text) const {
    if (!usable_) {
      return true;
    }
    RE2::Set::ErrorInfo error{};
    return set_.Match(re2::StringPiece(text.data(), text.size()), nullptr, &error) ||
           error.kind != RE2::Set::kNoError;
  }

 private:
  static RE2::Options options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
  }

  RE2::Set set_;
  bool usable_ = true;
};

const Screen& screen() {
  static const Screen instance;
  return instance;
}

}  // namespace

void RegexDeleter::operator()(const re2::RE2* regex) const {
  delete regex;
}

std::span<const TokenSource> token_sources() {
  return kTokenSources;
}

std::vector<CompiledToken> compile(std::span<const TokenSource> sources) {
  RE2::Options options;
  options.set_log_errors(false);
  std::vector<CompiledToken> compiled;
  compiled.reserve(sources.size());
  for (const TokenSource& source : sources) {
    CompiledRegex regex(
        new re2::RE2(re2::StringPiece(source.pattern.data(), source.pattern.size()), options));
    if (regex->ok()) {
      compiled.push_back(CompiledToken{std::move(regex), std::string(source.placeholder)});
    }
  }
  return compiled;
}

std::span<const CompiledToken> tokens() {
  // Built once; concurrent first callers wait for the one that builds it.
  static const std::vector<CompiledToken> table = compile(kTokenSources);
  return table;
}

std::optional<std::string> redact_secret_tokens(std::string_view text) {
  if (!screen().may_match(text)) {
    return std::nullopt;
  }
  std::optional<std::string> current;
  const std::vector<secrets::SecretMatch> spans = secrets::find_secrets(text);
  if (!spans.empty()) {
    std::string redacted;
    redacted.reserve(text.size());
    std::size_t copied = 0;
    for (const secrets::SecretMatch& span : spans) {
      redacted.append(text.substr(copied, span.start - copied));
      redacted.append(secrets::placeholder(span.kind));
      copied = span.end;
    }
    redacted.append(text.substr(copied));
    current = std::move(redacted);
  }
  for (const CompiledToken& token : tokens()) {
    const std::string_view input = current ? std::string_view(*current) : text;
    if (std::optional<std::string> replaced = replace_all(input, *token.regex, token.placeholder)) {
      current = std::move(replaced);
    }
  }
  return current;
}

}  // namespace qv_rest_api_contract::redaction
