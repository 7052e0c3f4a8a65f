#pragma once
// Builds expected wire bytes field by field, so golden values read like the
// layout they check.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include <qv_ssz/ssz.hpp>

namespace qv_rest_api_contract::testing {

class Wire {
 public:
  Wire& u8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  Wire& u16(std::uint16_t value) { return little_endian(value, 2); }
  Wire& u32(std::uint32_t value) { return little_endian(value, 4); }
  Wire& u64(std::uint64_t value) { return little_endian(value, 8); }
  Wire& text(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  Wire& raw(std::initializer_list<std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Wire& append(const qv_ssz::Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  [[nodiscard]] const qv_ssz::Bytes& bytes() const { return bytes_; }
  // Golden values read as values: a Wire stands wherever bytes are expected.
  operator const qv_ssz::Bytes&() const { return bytes_; }  // NOLINT
  operator qv_ssz::ByteView() const { return bytes_; }      // NOLINT

 private:
  Wire& little_endian(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return *this;
  }

  qv_ssz::Bytes bytes_;
};

inline qv_ssz::Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace qv_rest_api_contract::testing
