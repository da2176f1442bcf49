#pragma once
// One visitor of several lambdas, for std::visit.

namespace ovindra::utils {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace ovindra::utils
