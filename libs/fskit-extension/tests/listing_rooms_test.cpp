#include "quorvelfs_fskit/listing_rooms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvelfs_fskit {
namespace {

constexpr std::size_t kListingRoomTestBytes = std::size_t{16} << 20;

TEST(ListingRooms, AGivenBackRoomServesTheNextListing) {
  ListingRooms rooms;
  ListingRooms::Room first = rooms.take(kListingRoomTestBytes);
  ASSERT_NE(first.bytes, nullptr);
  EXPECT_EQ(first.size, kListingRoomTestBytes);
  const std::uint8_t* const kept = first.bytes.get();
  rooms.give_back(std::move(first), 4096);
  const ListingRooms::Room again = rooms.take(kListingRoomTestBytes);
  EXPECT_EQ(again.bytes.get(), kept);
  EXPECT_NE(rooms.take(kListingRoomTestBytes).bytes.get(), kept) << "taken once, not twice";
}

// A room a big listing wrote far into is let go, and a listing that needs
// more than any kept room gets a new one of its size. A kept room is told
// from a new one by its size: bigger than was asked.
TEST(ListingRooms, BigListingsGetRoomsOfTheirOwn) {
  ListingRooms rooms;
  rooms.give_back(rooms.take(kListingRoomTestBytes), ListingRooms::kMostWrittenKept + 1);
  EXPECT_EQ(rooms.take(1024).size, 1024u) << "nothing kept to take";

  rooms.give_back(rooms.take(2048), 0);
  EXPECT_EQ(rooms.take(4096).size, 4096u);
  EXPECT_EQ(rooms.take(1024).size, 2048u) << "the smaller room was still kept";
}

TEST(ListingRooms, KeepsAtMostABoundedNumber) {
  ListingRooms rooms;
  constexpr std::size_t kGiven = ListingRooms::kMostKept + 2;
  std::vector<ListingRooms::Room> taken;
  for (std::size_t count = 0; count < kGiven; ++count)
    taken.push_back(rooms.take(2048));
  for (ListingRooms::Room& room : taken)
    rooms.give_back(std::move(room), 64);
  taken.clear();
  for (std::size_t count = 0; count < kGiven; ++count)
    taken.push_back(rooms.take(1024));
  const auto kept = std::ranges::count_if(
      taken, [](const ListingRooms::Room& room) { return room.size == 2048; });
  EXPECT_EQ(static_cast<std::size_t>(kept), ListingRooms::kMostKept);
}

}  // namespace
}  // namespace quorvelfs_fskit
