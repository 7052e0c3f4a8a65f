/*
 * Builds the codec rows of request alternatives 57 to 75 at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "request_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const RequestSlices::Rows<3> request_rows_3 = qv_ssz::wide_slice_rows<RequestSlices, 3>();

}  // namespace quorvelfs_proto::messages
