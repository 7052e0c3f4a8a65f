/*
 * Lends out byte buffers for listings and keeps some of them for reuse, with the kept list reached
 * only through kept_.with.
 */
#include "quorvelfs_fskit/listing_rooms.hpp"

#include <algorithm>

namespace quorvelfs_fskit {

ListingRooms::Room ListingRooms::take(std::size_t size) {
  Room room = kept_.with([&](std::vector<Room>& kept) {
    // Takes the first that is large enough, so the room may be larger than asked for. New bytes
    // start uninitialized.
    const auto fits = std::ranges::find_if(kept, [&](const Room& at) { return at.size >= size; });
    if (fits == kept.end())
      return Room{};
    Room taken = std::move(*fits);
    kept.erase(fits);
    return taken;
  });
  if (!room.bytes)
    room = Room{std::make_unique_for_overwrite<std::uint8_t[]>(size), size};
  return room;
}

void ListingRooms::give_back(Room room, std::size_t written) {
  // Judged by the bytes written, not by the room's size.
  if (!room.bytes || written > kMostWrittenKept)
    return;
  // A room not kept is freed once the lock is let go.
  kept_.with([&](std::vector<Room>& kept) {
    if (kept.size() < kMostKept)
      kept.push_back(std::move(room));
  });
}

}  // namespace quorvelfs_fskit
