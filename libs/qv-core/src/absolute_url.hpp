#pragma once
// Decides whether a text is an absolute URL by the WHATWG URL Standard's basic
// parser (no base URL). Only the verdict matters to callers, so the parser
// validates scheme, authority, host and port and builds no URL record.

#include <qv_base/error_chain.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace qv_core::detail {

// Succeeds when `text` parses as an absolute URL; otherwise returns a short
// description of why the parser failed ("relative URL without a base",
// "empty host", "invalid port number", ...).
std::expected<void, qv_base::ErrorChain> check_absolute_url(std::string_view text);

}  // namespace qv_core::detail
