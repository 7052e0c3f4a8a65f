/*
 * Builds the codec rows of the last request alternatives, from 95 on, at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "request_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const RequestSlices::Rows<5> request_rows_5 = qv_ssz::wide_slice_rows<RequestSlices, 5>();

}  // namespace quorvelfs_proto::messages
