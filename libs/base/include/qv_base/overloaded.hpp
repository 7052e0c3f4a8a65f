#pragma once
// One visitor made of several lambdas, for std::visit over a variant whose
// alternatives each want their own handling:
//
//   std::visit(qv_base::Overloaded{
//                  [](const Io& e) { return "IO error: " + e.message; },
//                  [](const Other& e) { return e.message; },
//              },
//              error);

namespace qv_base {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace qv_base
