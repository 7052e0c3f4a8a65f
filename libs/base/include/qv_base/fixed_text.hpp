#pragma once
// A text built in a fixed buffer, for code that must not allocate: a child
// between fork and exec, a signal handler. What does not fit is cut off.
//
//   qv_base::FixedText<256> line;
//   line.append("chroot ret=").append_decimal(-1);
//   ::write(2, line.data(), line.size());

#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>

namespace qv_base {

template <std::size_t Capacity>
class FixedText {
 public:
  FixedText& append(std::string_view text) noexcept {
    const std::size_t taken = text.size() < room() ? text.size() : room();
    for (std::size_t index = 0; index < taken; ++index)
      buffer_[size_ + index] = text[index];
    size_ += taken;
    return *this;
  }

  FixedText& append_char(char character) noexcept {
    return append(std::string_view(&character, 1));
  }

  template <std::integral T>
  FixedText& append_decimal(T value) noexcept {
    std::array<char, 24> digits{};
    std::size_t count = 0;
    // Works on the magnitude as unsigned, so the most negative value fits.
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if constexpr (std::signed_integral<T>) {
      if (value < 0) {
        append_char('-');
        magnitude = 0ULL - magnitude;
      }
    }
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0)
      append_char(digits[--count]);
    return *this;
  }

  [[nodiscard]] const char* data() const noexcept { return buffer_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::string_view view() const noexcept { return {buffer_.data(), size_}; }
  // The text with a NUL after it (the last byte of room is kept for it).
  [[nodiscard]] const char* c_str() noexcept {
    buffer_[size_] = '\0';
    return buffer_.data();
  }
  void clear() noexcept { size_ = 0; }

 private:
  [[nodiscard]] std::size_t room() const noexcept { return Capacity - 1 - size_; }

  std::array<char, Capacity> buffer_{};
  std::size_t size_ = 0;
};

}  // namespace qv_base
