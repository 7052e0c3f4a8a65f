#pragma once
// Structured logging: the facade every module logs through.
//
//   QV_INFO("qv_core::autostart", "Registered login item", {"label", label}, {"attempts", 2});
//   QV_WARN("qv_mux::tmux", "tmux exited: " + status_text);
//   QV_SPAN(span, qv_trace::Level::info, "qv_core::autostart", "install", {"unit", unit});
//
// The message and the fields are evaluated only when a subscriber is
// installed and enabled for the level and target (see subscriber.hpp), so a
// message may be built with string concatenation or fmt without cost in
// programs that record nothing. Targets are module paths.

#include <initializer_list>
#include <span>

#include "qv_trace/field.hpp"
#include "qv_trace/level.hpp"
#include "qv_trace/span.hpp"
#include "qv_trace/subscriber.hpp"

#define QV_EVENT(level, target, message, ...)                                          \
  do {                                                                                 \
    const ::qv_trace::Level qv_trace_level_ = (level);                                 \
    if (::qv_trace::enabled(qv_trace_level_, (target))) [[unlikely]] {                 \
      const std::initializer_list<::qv_trace::Field> qv_trace_fields_ = {__VA_ARGS__}; \
      ::qv_trace::emit(qv_trace_level_, (target), (message),                           \
                       std::span(qv_trace_fields_.begin(), qv_trace_fields_.size()));  \
    }                                                                                  \
  } while (false)

#define QV_ERROR(target, message, ...) \
  QV_EVENT(::qv_trace::Level::error, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_WARN(target, message, ...) \
  QV_EVENT(::qv_trace::Level::warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_INFO(target, message, ...) \
  QV_EVENT(::qv_trace::Level::info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_DEBUG(target, message, ...) \
  QV_EVENT(::qv_trace::Level::debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_TRACE(target, message, ...) \
  QV_EVENT(::qv_trace::Level::trace, target, message __VA_OPT__(, ) __VA_ARGS__)

// Declares `variable`, a span entered until the end of the enclosing scope.
#define QV_SPAN(variable, level, target, name, ...)                    \
  const ::qv_trace::Span variable =                                    \
      ::qv_trace::enabled((level), (target))                           \
          ? ::qv_trace::Span((level), (target), (name), {__VA_ARGS__}) \
          : ::qv_trace::Span()
