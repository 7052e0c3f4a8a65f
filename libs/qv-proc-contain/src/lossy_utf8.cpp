/*
 * Copies valid UTF-8 through and puts U+FFFD where a sequence breaks off. lossy_utf8 takes ASCII
 * directly and asks classify how long any other sequence is and which second bytes it allows. The
 * result can outgrow the reserved size, since one bad byte becomes three.
 */
#include "lossy_utf8.hpp"

#include <cstddef>

namespace qv_proc_contain {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Only the second byte has a range that depends on the lead; later ones are 0x80 to 0xBF.
struct LeadByte {
  std::size_t length;  // 0: not a lead byte
  unsigned char second_min;
  unsigned char second_max;
};

LeadByte classify(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF)
    return {2, 0x80, 0xBF};
  if (lead == 0xE0)
    return {3, 0xA0, 0xBF};
  if (lead == 0xED)
    return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF)
    return {3, 0x80, 0xBF};
  if (lead == 0xF0)
    return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3)
    return {4, 0x80, 0xBF};
  if (lead == 0xF4)
    return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++at;
      continue;
    }
    const LeadByte kind = classify(lead);
    // Length of the valid prefix of this sequence.
    std::size_t valid = kind.length == 0 ? 0 : 1;
    while (valid > 0 && valid < kind.length && at + valid < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[at + valid]);
      const bool fits = valid == 1 ? next >= kind.second_min && next <= kind.second_max
                                   : next >= 0x80 && next <= 0xBF;
      if (!fits)
        break;
      ++valid;
    }
    if (kind.length != 0 && valid == kind.length) {
      text.append(bytes.substr(at, valid));
      at += valid;
    } else {
      text += kReplacement;
      // A broken sequence is skipped as one: F0 9F 41 has a valid prefix of 2, giving one U+FFFD
      // and then "A". At least one byte is consumed, so the loop ends.
      at += valid == 0 ? 1 : valid;
    }
  }
  return text;
}

}  // namespace qv_proc_contain
