/*
 * Builds the codec rows of request alternatives 19 to 37 at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "request_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const RequestSlices::Rows<1> request_rows_1 = qv_ssz::wide_slice_rows<RequestSlices, 1>();

}  // namespace quorvelfs_proto::messages
