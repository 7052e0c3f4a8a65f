#pragma once
// Fills any session-event record, field by field through its SSZ field table,
// with random values of a chosen shape.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <type_traits>
#include <vector>

#include <qv_ssz/ssz.hpp>

namespace qv_rest_api_contract::testing {

enum class Shape {
  random,  // each optional, byte string and list drawn at random
  empty,   // optionals absent, byte strings and lists empty
  full,    // optionals present, byte strings and lists non-empty
};

class RandomFiller {
 public:
  RandomFiller(std::uint64_t seed, Shape shape) : rng_(seed), shape_(shape) {}

  template <class T>
  void fill(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      value = (rng_() & 1) != 0;
    } else if constexpr (std::is_enum_v<T>) {
      value = static_cast<T>(rng_() % ssz_enum_count(T{}));
    } else if constexpr (std::is_integral_v<T>) {
      value = static_cast<T>(rng_() >> (rng_() % 64));
    } else if constexpr (std::is_same_v<T, qv_ssz::Bytes>) {
      value.resize(count(8));
      for (auto& byte : value) {
        byte = static_cast<std::uint8_t>(rng_());
      }
    } else if constexpr (requires { typename T::element_type; }) {  // shared record
      using Element = std::remove_const_t<typename T::element_type>;
      value.reset();
      if (present()) {
        Element element{};
        fill(element);
        value = std::make_shared<const Element>(std::move(element));
      }
    } else if constexpr (requires { value.has_value(); }) {  // std::optional
      value.reset();
      if (present()) {
        fill(value.emplace());
      }
    } else if constexpr (requires { value.emplace_back(); }) {  // list
      value.clear();
      for (std::size_t n = count(3); n > 0; --n) {
        fill(value.emplace_back());
      }
    } else {
      std::apply([&](const auto&... fields) { (fill(value.*(fields.member)), ...); },
                 T::ssz_fields);
    }
  }

  template <class T>
  T make() {
    T value{};
    fill(value);
    return value;
  }

 private:
  bool present() {
    switch (shape_) {
      case Shape::empty:
        return false;
      case Shape::full:
        return true;
      case Shape::random:
        break;
    }
    return (rng_() & 1) != 0;
  }
  std::size_t count(std::size_t most) {
    switch (shape_) {
      case Shape::empty:
        return 0;
      case Shape::full:
        return 1 + rng_() % most;
      case Shape::random:
        break;
    }
    return rng_() % (most + 1);
  }

  std::mt19937_64 rng_;
  Shape shape_;
};

}  // namespace qv_rest_api_contract::testing
