#include "white_space.hpp"

#include "qv_base/utf8.hpp"

namespace qv_repo {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = text.size();  // of the first character that is not white space
  std::size_t end = 0;              // just after the last one
  for (std::size_t at = 0; at < text.size();) {
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(text.substr(at));
    if (!is_white_space(step.code_point)) {
      if (begin == text.size())
        begin = at;
      end = at + step.length;
    }
    at += step.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace qv_repo
