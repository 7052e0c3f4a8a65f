/*
 * Builds the codec rows of response alternatives 0 to 28 at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "response_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const ResponseSlices::Rows<0> response_rows_0 =
    qv_ssz::wide_slice_rows<ResponseSlices, 0>();

}  // namespace quorvelfs_proto::messages
