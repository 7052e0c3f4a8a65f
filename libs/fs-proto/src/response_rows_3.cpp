/*
 * Builds the codec rows of the last response alternatives, from 87 on, at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "response_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const ResponseSlices::Rows<3> response_rows_3 =
    qv_ssz::wide_slice_rows<ResponseSlices, 3>();

}  // namespace quorvelfs_proto::messages
