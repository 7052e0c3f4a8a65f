/*
 * Builds the codec rows of request alternatives 76 to 94 at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "request_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const RequestSlices::Rows<4> request_rows_4 = qv_ssz::wide_slice_rows<RequestSlices, 4>();

}  // namespace quorvelfs_proto::messages
