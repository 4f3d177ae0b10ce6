// A vector of readings for a library to fill: growing it (resize) leaves the
// new numbers unset instead of zeroing them, so a buffer made the size a
// download may reach and then written by the library is written once.
// Everything else is std::vector's; a value given to resize or assign is
// still stored.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel {

template <typename T>
class UnsetAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() noexcept = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}  // NOLINT: rebinding, as std::allocator

  // A new element without a value is left as it is (default-initialised).
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using ReadingBuffer = std::vector<T, UnsetAllocator<T>>;

}  // namespace quorvel
