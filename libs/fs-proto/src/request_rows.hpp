#pragma once
// The rows of `Request`, built in slices so that no source file instantiates the
// codecs of more than one slice of its variants.

#include "quorvelfs_proto/request.hpp"

namespace quorvelfs_proto::messages {

// Slices of 19 keep each source file near half a minute under the sanitizers.
using RequestSlices = qv_ssz::WideSlices<RequestAlternatives, 19>;
static_assert(RequestSlices::count == 6);

extern const RequestSlices::Rows<0> request_rows_0;
extern const RequestSlices::Rows<1> request_rows_1;
extern const RequestSlices::Rows<2> request_rows_2;
extern const RequestSlices::Rows<3> request_rows_3;
extern const RequestSlices::Rows<4> request_rows_4;
extern const RequestSlices::Rows<5> request_rows_5;

}  // namespace quorvelfs_proto::messages
