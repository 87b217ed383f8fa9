#pragma once
// Sets of enumeration values as bit masks, bit n for value n.
#include <bit>
#include <cstdint>
#include <initializer_list>

namespace ovik {

template <class M = uint32_t, class E>
constexpr M SetBit(E v) noexcept {
  return M(1) << unsigned(v);
}
template <class M = uint32_t, class E>
constexpr M SetOf(std::initializer_list<E> values) noexcept {
  M m = 0;
  for (E v : values) m |= SetBit<M>(v);
  return m;
}
template <class M, class E>
constexpr bool InSet(M set, E v) noexcept {
  return (set >> unsigned(v)) & 1;
}
template <class M, class E>
constexpr void Include(M& set, E v) noexcept {
  set |= SetBit<M>(v);
}
template <class M, class E>
constexpr void Exclude(M& set, E v) noexcept {
  set &= ~SetBit<M>(v);
}
template <class M>
constexpr int SetCount(M set) noexcept {
  return std::popcount(set);
}
// Union, intersection and difference are |, & and & ~.
template <class M>
constexpr bool SetIsSubset(M sub, M super) noexcept {
  return (sub & ~super) == 0;
}

}  // namespace ovik
