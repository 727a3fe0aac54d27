#pragma once

#include <atomic>
#include <type_traits>

namespace platform {

// Where a layer keeps the upcall hooks a layer above installs: a set of
// plain function pointers (T, all null by default). Readers on any thread
// take no lock and see one installed set whole, never half of two.
//
// Every set installed is kept until the process ends, so a set a reader
// holds stays valid through a later install, and the slot itself needs no
// destructor: a hook may still be read while statics are torn down. Installs
// are rare (once per process, a few times in tests), so what is kept is a
// handful of pointers.
template <class T>
class THookSlot {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "a hook set is plain function pointers");

 public:
  constexpr THookSlot() = default;
  THookSlot(const THookSlot&) = delete;
  THookSlot& operator=(const THookSlot&) = delete;

  void Install(const T& Hooks) {
    auto* Set = new TSet{Hooks, FCurrent.load(std::memory_order_relaxed)};
    // The older sets stay reachable from the newest, never freed.
    while (!FCurrent.compare_exchange_weak(Set->Older, Set, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
  }

  // The set installed last; all null before the first install.
  const T& Get() const {
    const TSet* Set = FCurrent.load(std::memory_order_acquire);
    return Set != nullptr ? Set->Hooks : None;
  }

 private:
  struct TSet {
    T Hooks;
    const TSet* Older;
  };
  static constexpr T None{};
  std::atomic<const TSet*> FCurrent{nullptr};
};

}  // namespace platform
