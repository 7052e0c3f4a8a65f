#include "qv_background/view_model/fuzzy_score.hpp"

#include <cstdint>
#include <cstring>

#include "char_walk.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background::view_model {
namespace {

constexpr std::size_t kBaseNameScore = 21;
constexpr std::size_t kSubstringScore = 40;
constexpr std::size_t kInOrderScore = 80;

// Copies `text` into `out` with ASCII letters lowered, eight bytes at a time
// (completion scores every file of a repository on each keystroke). Returns
// whether `text` is all ASCII.
bool assign_ascii_lower(std::string& out, std::string_view text) {
  constexpr std::uint64_t kEachByte = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x80 * kEachByte;
  out.resize(text.size());
  const char* from = text.data();
  char* to = out.data();
  std::uint64_t seen = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, from + at, 8);
    seen |= word;
    // Per byte, without carries between bytes: the high bit of `at_least_a`
    // is set from 'A' up, that of `beyond_z` past 'Z'; bytes that are not
    // ASCII are left alone.
    const std::uint64_t low_seven = word & (0x7f * kEachByte);
    const std::uint64_t at_least_a = low_seven + (0x80 - 'A') * kEachByte;
    const std::uint64_t beyond_z = low_seven + (0x7f - 'Z') * kEachByte;
    const std::uint64_t upper = at_least_a & ~beyond_z & ~word & kHighBits;
    word |= upper >> 2;  // 0x80 >> 2 is the 0x20 that lowers a letter
    std::memcpy(to + at, &word, 8);
  }
  for (; at < text.size(); ++at) {
    seen |= static_cast<unsigned char>(from[at]);
    to[at] = qv_base::ascii_lower(from[at]);
  }
  return (seen & kHighBits) == 0;
}

}  // namespace

FuzzyQuery::FuzzyQuery(std::string_view query)
    : query_(qv_base::to_ascii_lower(qv_base::trim_unicode(query))),
      query_is_utf8_(qv_base::is_valid_utf8(query_)) {
  detail::for_each_char(query_, [&](std::size_t offset, const qv_base::Utf8Step& step) {
    query_chars_.push_back({offset, step.length});
  });
}

std::optional<std::size_t> FuzzyQuery::score(std::string_view candidate) {
  if (query_.empty())
    return 0;
  const bool ascii = assign_ascii_lower(lowered_, candidate);
  const std::string_view lowered = lowered_;
  // Every other rule needs the query's characters in order, so a candidate
  // without them is out at once, and where its first character first occurs
  // bounds where the query itself can start.
  if (!match_in_order(lowered))
    return std::nullopt;
  const std::size_t first = matched_offsets_.front();
  if (first == 0 && lowered.starts_with(query_))
    return lowered.size() - query_.size();
  if (const std::size_t slash = lowered.rfind('/');
      slash != std::string_view::npos && lowered.substr(slash + 1).starts_with(query_))
    return kBaseNameScore + slash;
  if (const std::size_t at = lowered.find(query_, first); at != std::string_view::npos)
    return kSubstringScore + at;
  return in_order_score(lowered, ascii);
}

bool FuzzyQuery::match_in_order(std::string_view lowered) {
  // Each query character takes the earliest matching character after the
  // previous match. A well-formed character's bytes can only be found where
  // a character of the candidate starts, so a byte search finds the same
  // match as a walk would, only faster; a query that is not UTF-8 walks.
  matched_offsets_.clear();
  if (query_is_utf8_) {
    std::size_t from = 0;
    for (const CharSpan& span : query_chars_) {
      const std::string_view wanted = query_char(span);
      const std::size_t at = lowered.find(wanted, from);
      if (at == std::string_view::npos)
        return false;
      matched_offsets_.push_back(at);
      from = at + wanted.size();
    }
    return true;
  }
  std::size_t next = 0;
  detail::for_each_char(lowered, [&](std::size_t offset, const qv_base::Utf8Step& step) {
    if (next < query_chars_.size() &&
        lowered.substr(offset, step.length) == query_char(query_chars_[next])) {
      matched_offsets_.push_back(offset);
      ++next;
    }
  });
  return next == query_chars_.size();
}

std::size_t FuzzyQuery::in_order_score(std::string_view lowered, bool ascii) const {
  // Scored by character index, not byte offset; in ASCII text they agree.
  std::size_t total = kInOrderScore;
  if (ascii) {
    for (const std::size_t offset : matched_offsets_)
      total += offset;
    return total;
  }
  std::size_t char_index = 0;
  std::size_t next_match = 0;
  detail::for_each_char(
      lowered.substr(0, matched_offsets_.back() + 1),
      [&](std::size_t offset, const qv_base::Utf8Step&) {
        if (next_match < matched_offsets_.size() && matched_offsets_[next_match] == offset) {
          total += char_index;
          ++next_match;
        }
        ++char_index;
      });
  return total;
}

std::optional<std::size_t> FuzzyQuery::best(std::span<const std::string_view> candidates) {
  if (query_.empty())
    return 0;
  std::optional<std::size_t> best;
  for (const std::string_view candidate : candidates) {
    const auto candidate_score = score(candidate);
    if (candidate_score && (!best || *candidate_score < *best))
      best = candidate_score;
  }
  return best;
}

std::optional<std::size_t> fuzzy_score(std::string_view query,
                                       std::span<const std::string_view> candidates) {
  return FuzzyQuery(query).best(candidates);
}

}  // namespace qv_background::view_model
