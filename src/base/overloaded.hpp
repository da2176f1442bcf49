#pragma once
// One visitor out of several lambdas, for std::visit over a variant.

namespace ovindra::base {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace ovindra::base
