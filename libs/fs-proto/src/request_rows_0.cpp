/*
 * Builds the codec rows of request alternatives 0 to 18 at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "request_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const RequestSlices::Rows<0> request_rows_0 = qv_ssz::wide_slice_rows<RequestSlices, 0>();

}  // namespace quorvelfs_proto::messages
