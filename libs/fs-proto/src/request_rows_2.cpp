/*
 * Builds the codec rows of request alternatives 38 to 56 at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "request_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const RequestSlices::Rows<2> request_rows_2 = qv_ssz::wide_slice_rows<RequestSlices, 2>();

}  // namespace quorvelfs_proto::messages
