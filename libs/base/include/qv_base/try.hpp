#pragma once
// Early return for std::expected, in the spirit of `TRY` in other code bases:
//
//   std::expected<Config, ConfigError> load(const Path& path) {
//     std::string text = QV_TRY(read_file(path));
//     ...
//   }
//
// The error type of the failed expression must convert to the enclosing
// function's error type. Uses a GNU statement expression (g++ and clang).
//
// QV_TRY_CONTEXT also says what was being done when the expression failed:
// its failure, of whatever error type (as_error_chain), becomes the cause of
// `what` in an ErrorChain, the enclosing function's error type, so the message
// reads from the operation down to the call that failed and its path:
//
//   std::expected<Config, qv_base::ErrorChain> load(const Path& path) {
//     std::string text = QV_TRY_CONTEXT(read_file(path), "reading the configuration");
//     ...
//   }
//   // "reading the configuration: openat \"/etc/q/config.toml\": No such file
//   //  or directory (os error 2)"
//
// `what` is evaluated only on failure, so it may build its text freely.

#include <expected>
#include <utility>

#include "qv_base/error_chain.hpp"

#define QV_TRY(expression)                                       \
  ({                                                             \
    auto&& qv_try_result_ = (expression);                        \
    if (!qv_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(qv_try_result_).error()); \
    std::move(qv_try_result_).value();                           \
  })

#define QV_TRY_CONTEXT(expression, what)                                                 \
  ({                                                                                     \
    auto&& qv_try_result_ = (expression);                                                \
    if (!qv_try_result_) [[unlikely]]                                                    \
      return std::unexpected(                                                            \
          ::qv_base::as_error_chain(std::move(qv_try_result_).error()).context((what))); \
    std::move(qv_try_result_).value();                                                   \
  })

// The same for coroutines, which must leave with co_return.
#define QV_CO_TRY(expression)                                       \
  ({                                                                \
    auto&& qv_try_result_ = (expression);                           \
    if (!qv_try_result_) [[unlikely]]                               \
      co_return std::unexpected(std::move(qv_try_result_).error()); \
    std::move(qv_try_result_).value();                              \
  })

#define QV_CO_TRY_CONTEXT(expression, what)                                              \
  ({                                                                                     \
    auto&& qv_try_result_ = (expression);                                                \
    if (!qv_try_result_) [[unlikely]]                                                    \
      co_return std::unexpected(                                                         \
          ::qv_base::as_error_chain(std::move(qv_try_result_).error()).context((what))); \
    std::move(qv_try_result_).value();                                                   \
  })
