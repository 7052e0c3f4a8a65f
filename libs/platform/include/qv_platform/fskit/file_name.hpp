#pragma once
// A name in a directory as raw bytes (FSFileName): what the kernel gave,
// with no character-set check and no normalisation.

#include <string>
#include <string_view>

namespace qv_platform::fskit {

class FileName {
 public:
  FileName() = default;
  explicit FileName(std::string bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] std::string_view data() const noexcept { return bytes_; }
  friend bool operator==(const FileName&, const FileName&) = default;

 private:
  std::string bytes_;
};

}  // namespace qv_platform::fskit
