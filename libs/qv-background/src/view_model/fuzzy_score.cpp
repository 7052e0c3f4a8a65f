#include "qv_background/view_model/fuzzy_score.hpp"

#include "char_walk.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background::view_model {
namespace {

constexpr std::size_t kBaseNameScore = 21;
constexpr std::size_t kSubstringScore = 40;
constexpr std::size_t kInOrderScore = 80;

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
  lowered_.assign(candidate);
  for (char& c : lowered_)
    c = qv_base::ascii_lower(c);
  const std::string_view lowered = lowered_;
  if (lowered.starts_with(query_))
    return lowered.size() - query_.size();
  if (const std::size_t slash = lowered.rfind('/');
      slash != std::string_view::npos && lowered.substr(slash + 1).starts_with(query_))
    return kBaseNameScore + slash;
  if (const std::size_t at = lowered.find(query_); at != std::string_view::npos)
    return kSubstringScore + at;
  return in_order_score(lowered);
}

std::optional<std::size_t> FuzzyQuery::in_order_score(std::string_view lowered) const {
  // Each query character takes the earliest matching character after the
  // previous match. A well-formed character's bytes can only be found where
  // a character of the candidate starts, so a byte search finds the same
  // match as a walk would, only faster; a query that is not UTF-8 walks.
  std::vector<std::size_t> matched_offsets;
  matched_offsets.reserve(query_chars_.size());
  if (query_is_utf8_) {
    std::size_t from = 0;
    for (const CharSpan& span : query_chars_) {
      const std::string_view wanted = query_char(span);
      const std::size_t at = lowered.find(wanted, from);
      if (at == std::string_view::npos)
        return std::nullopt;
      matched_offsets.push_back(at);
      from = at + wanted.size();
    }
  } else {
    std::size_t next = 0;
    detail::for_each_char(lowered, [&](std::size_t offset, const qv_base::Utf8Step& step) {
      if (next < query_chars_.size() &&
          lowered.substr(offset, step.length) == query_char(query_chars_[next])) {
        matched_offsets.push_back(offset);
        ++next;
      }
    });
    if (next < query_chars_.size())
      return std::nullopt;
  }
  // Scored by character index, not byte offset.
  std::size_t total = kInOrderScore;
  std::size_t char_index = 0;
  std::size_t next_match = 0;
  detail::for_each_char(
      lowered.substr(0, matched_offsets.back() + 1),
      [&](std::size_t offset, const qv_base::Utf8Step&) {
        if (next_match < matched_offsets.size() && matched_offsets[next_match] == offset) {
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
