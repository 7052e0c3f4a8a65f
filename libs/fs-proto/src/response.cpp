/*
 * Finds the codec row of a response alternative by slice and position: index 92 is row 5 of slice
 * 3.
 */
#include <span>

#include "response_rows.hpp"

namespace quorvelfs_proto::messages {

const qv_ssz::WideRow& ResponseFamily::row(std::size_t index) {
  static constexpr std::array<std::span<const qv_ssz::WideRow>, ResponseSlices::count> slices{
      response_rows_0, response_rows_1, response_rows_2, response_rows_3};
  return slices[index / ResponseSlices::size][index % ResponseSlices::size];
}

}  // namespace quorvelfs_proto::messages
