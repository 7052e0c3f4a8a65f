#pragma once
// Room the engine writes a directory's entries into, kept from one listing
// to the next. The first listing of a directory leaves room for the
// biggest it could be (megabytes): allocated afresh each time, that is a
// mapping of its own made and unmade per listing, and each unmapping stops
// every CPU the server ran on to flush what they cached of it. In a
// profile of the first `grep -r` over a tree of 1,500 directories that was
// the largest part of the server's time. A listing takes a kept room
// instead and copies out only the bytes the entries took.
//
// A room written far into stays resident as far as it was written, so one
// a big listing filled is let go rather than kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quorvelfs_fskit/guarded.hpp"

namespace quorvelfs_fskit {

class ListingRooms {
 public:
  struct Room {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };

  // At most this many rooms are kept: about as many as listings are made
  // at once.
  static constexpr std::size_t kMostKept = 4;
  // A room written further than this is let go when given back.
  static constexpr std::size_t kMostWrittenKept = std::size_t{1} << 20;

  // A room of at least `size` bytes, a kept one where one is big enough;
  // its bytes are not cleared.
  [[nodiscard]] Room take(std::size_t size);
  // Keeps `room`, of which the first `written` bytes may have been
  // written, for a later listing, or lets it go.
  void give_back(Room room, std::size_t written);

 private:
  Guarded<std::vector<Room>> kept_;
};

}  // namespace quorvelfs_fskit
