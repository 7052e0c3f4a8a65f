#include "qv_base/utf8.hpp"

#include <cstdint>

namespace qv_base {
namespace {

struct LeadInfo {
  std::size_t length;     // 0: never starts a sequence
  std::uint8_t min_next;  // range of the byte after the lead; later bytes are 80..BF
  std::uint8_t max_next;
};

// The well-formed byte sequences of the Unicode standard (table 3-7). The
// narrowed second-byte ranges exclude overlong forms, surrogates and code
// points above U+10FFFF.
constexpr LeadInfo lead_info(std::uint8_t lead) {
  if (lead < 0x80)
    return {1, 0, 0};
  if (lead < 0xC2)
    return {0, 0, 0};
  if (lead < 0xE0)
    return {2, 0x80, 0xBF};
  if (lead == 0xE0)
    return {3, 0xA0, 0xBF};
  if (lead == 0xED)
    return {3, 0x80, 0x9F};
  if (lead < 0xF0)
    return {3, 0x80, 0xBF};
  if (lead == 0xF0)
    return {4, 0x90, 0xBF};
  if (lead < 0xF4)
    return {4, 0x80, 0xBF};
  if (lead == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr char32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes) noexcept {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  const LeadInfo info = lead_info(lead);
  if (info.length == 0)
    return {kReplacementCharacter, 1, false};
  char32_t code_point = lead & kLeadMask[info.length];
  for (std::size_t i = 1; i < info.length; ++i) {
    // The maximal subpart ends before the first byte that cannot continue
    // the sequence (or at the end of input); that byte is decoded afresh.
    if (i >= bytes.size())
      return {kReplacementCharacter, i, false};
    const auto next = static_cast<std::uint8_t>(bytes[i]);
    const std::uint8_t low = i == 1 ? info.min_next : 0x80;
    const std::uint8_t high = i == 1 ? info.max_next : 0xBF;
    if (next < low || next > high)
      return {kReplacementCharacter, i, false};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, info.length, true};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // Runs of ASCII, most of any path or name, need no decoding.
    if (static_cast<unsigned char>(bytes.front()) < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    const Utf8Step step = decode_utf8_step(bytes);
    if (!step.valid)
      return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8_step(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto byte = [](char32_t value) { return static_cast<char>(value); };
  if (code_point < 0x80) {
    out += byte(code_point);
  } else if (code_point < 0x800) {
    out += byte(0xC0 | (code_point >> 6));
    out += byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += byte(0xE0 | (code_point >> 12));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  } else {
    out += byte(0xF0 | (code_point >> 18));
    out += byte(0x80 | ((code_point >> 12) & 0x3F));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  }
}

}  // namespace qv_base
