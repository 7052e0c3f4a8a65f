/*
 * Finds the codec row of a request alternative by slice and position: index 94 is row 18 of slice
 * 4.
 */
#include <span>

#include "request_rows.hpp"

namespace quorvelfs_proto::messages {

const qv_ssz::WideRow& RequestFamily::row(std::size_t index) {
  static constexpr std::array<std::span<const qv_ssz::WideRow>, RequestSlices::count> slices{
      request_rows_0, request_rows_1, request_rows_2,
      request_rows_3, request_rows_4, request_rows_5};
  return slices[index / RequestSlices::size][index % RequestSlices::size];
}

}  // namespace quorvelfs_proto::messages
