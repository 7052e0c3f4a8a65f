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

#include <expected>
#include <utility>

#define QV_TRY(expression)                                       \
  ({                                                             \
    auto&& qv_try_result_ = (expression);                        \
    if (!qv_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(qv_try_result_).error()); \
    std::move(qv_try_result_).value();                           \
  })

// The same for coroutines, which must leave with co_return.
#define QV_CO_TRY(expression)                                       \
  ({                                                                \
    auto&& qv_try_result_ = (expression);                           \
    if (!qv_try_result_) [[unlikely]]                               \
      co_return std::unexpected(std::move(qv_try_result_).error()); \
    std::move(qv_try_result_).value();                              \
  })
