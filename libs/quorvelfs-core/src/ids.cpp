/*
 * Converts branch and snapshot identifiers to and from fixed-length lowercase hex, 16 characters
 * for a branch and 32 for a snapshot. Parsing first checks length and alphabet, then converts, so
 * each identifier has exactly one accepted spelling and `to_string` gives back the text that was
 * parsed.
 */
#include "quorvelfs_core/ids.hpp"

#include <charconv>
#include <system_error>
#include <utility>

#include "qv_base/try.hpp"

namespace quorvelfs_core {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool is_canonical_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The two checks shared by every hex identifier, reported in this order.
std::unexpected<qv_base::ErrorChain> failure(std::string message) {
  return std::unexpected(qv_base::ErrorChain(std::move(message)));
}

std::expected<void, qv_base::ErrorChain> check_canonical_hex(std::string_view text,
                                                             std::string_view what,
                                                             std::size_t expected_length) {
  // The length comes first, so a short text is reported as such even if it also holds a bad
  // character.
  if (text.size() != expected_length) {
    return failure("Invalid " + std::string(what) + " length: expected " +
                   std::to_string(expected_length) + " lowercase hex characters, got " +
                   std::to_string(text.size()));
  }
  for (std::size_t offset = 0; offset < text.size(); ++offset) {
    if (!is_canonical_hex(text[offset])) {
      // The byte is shown in hex because it may not be printable. Unsigned, it keeps the shift
      // within the table: 'A' is 0x41 and gives the digits 4 and 1.
      const auto byte = static_cast<unsigned char>(text[offset]);
      char hex[3] = {kHexDigits[byte >> 4], kHexDigits[byte & 0xf], '\0'};
      return failure("Invalid " + std::string(what) +
                     ": expected canonical lowercase hex, found byte 0x" + hex + " at offset " +
                     std::to_string(offset));
    }
  }
  return {};
}

void append_hex_byte(std::string& out, std::uint8_t byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xf];
}

}  // namespace

std::string BranchId::to_string() const {
  std::string text;
  text.reserve(16);
  // Goes from the highest byte to the lowest and keeps leading zeros: 255 becomes
  // "00000000000000ff". Text order therefore equals numeric order.
  for (int shift = 56; shift >= 0; shift -= 8) {
    append_hex_byte(text, static_cast<std::uint8_t>(value >> shift));
  }
  return text;
}

std::string BranchId::debug() const {
  // Decimal here, unlike the hex of `to_string`.
  return "BranchId(" + std::to_string(value) + ")";
}

std::expected<BranchId, qv_base::ErrorChain> BranchId::parse(std::string_view text) {
  // Needed before `from_chars`, which would also take uppercase digits and shorter texts. Sixteen
  // hex digits fit 64 bits exactly, so the value can't overflow.
  QV_TRY(check_canonical_hex(text, "branch ID", 16));
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return failure("Invalid hex digit: " + std::make_error_code(error).message());
  }
  return BranchId{value};
}

SnapshotId SnapshotId::from_parts(std::uint64_t created_at_unix_ms, std::uint64_t random) {
  SnapshotId id;
  for (int i = 0; i < 8; ++i) {
    // Both halves are stored with the highest byte first. A time of 0x0102 puts 1 in byte 6 and 2
    // in byte 7, so identifiers compared byte by byte sort by creation time, then by the random
    // half.
    id.bytes[i] = static_cast<std::uint8_t>(created_at_unix_ms >> (56 - 8 * i));
    id.bytes[8 + i] = static_cast<std::uint8_t>(random >> (56 - 8 * i));
  }
  return id;
}

std::string SnapshotId::to_string() const {
  std::string text;
  text.reserve(32);
  for (std::uint8_t byte : bytes)
    append_hex_byte(text, byte);
  return text;
}

std::expected<SnapshotId, qv_base::ErrorChain> SnapshotId::parse(std::string_view text) {
  QV_TRY(check_canonical_hex(text, "snapshot ID", 32));
  SnapshotId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // Byte `i` comes from characters `2 * i` and `2 * i + 1`; the length check above keeps the
    // last pair inside the text.
    const char* pair = text.data() + 2 * i;
    const auto [end, error] = std::from_chars(pair, pair + 2, id.bytes[i], 16);
    if (error != std::errc{} || end != pair + 2)
      return failure("Invalid hex digit");
  }
  return id;
}

}  // namespace quorvelfs_core
