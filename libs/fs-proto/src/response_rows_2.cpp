/*
 * Builds the codec rows of response alternatives 58 to 86 at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "response_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const ResponseSlices::Rows<2> response_rows_2 =
    qv_ssz::wide_slice_rows<ResponseSlices, 2>();

}  // namespace quorvelfs_proto::messages
