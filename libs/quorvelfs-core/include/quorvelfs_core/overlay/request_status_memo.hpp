#pragma once
// The lower-tree statuses a thread read while serving the request it serves
// now (qv_platform::RequestScope), kept for the rest of that request only.
// One request of the kernel asks after the same object several times (a
// listing, then the attributes and the identity of each entry it gives);
// each ask would walk the lower path from the root again. A status read
// earlier in the same request was true at a moment of it, which is all a
// second read could promise, so nothing is kept from one request to the
// next and nothing outside a request at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "quorvelfs_core/types.hpp"
#include "qv_base/guarded.hpp"

namespace quorvelfs_core::overlay {

class RequestStatusMemo {
 public:
  // At most this many statuses are kept for one request; a listing of a
  // bigger directory keeps its first ones. A directory is listed once per
  // open, in the request of its first batch, and the attributes and
  // identity the volume then reads of each entry come from here: a name
  // beyond the bound costs two walks of the lower tree more.
  static constexpr std::size_t kMostPerRequest = 32768;

  // The status of the object `key` names, read earlier in the request the
  // calling thread serves.
  [[nodiscard]] std::optional<Attributes> find(std::string_view key) const;
  // Keeps `status` for the rest of the calling thread's request.
  void remember(std::string_view key, const Attributes& status);

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  struct Request {
    std::uint64_t serial = 0;
    std::unordered_map<std::string, Attributes, KeyHash, std::equal_to<>> statuses;
  };
  mutable qv_base::Guarded<std::unordered_map<std::thread::id, Request>> requests_;
};

}  // namespace quorvelfs_core::overlay
