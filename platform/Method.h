#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/Object.h"

namespace platform {

// An object plus one of its member functions, comparable by value, so that
// "unassigned" and "is this callback bound to that object" can be asked.
template <class Sig>
class TMethod;

template <class R, class... A>
class TMethod<R(A...)> {
  struct Probe {
    void F();
  };
  using Thunk = R (*)(void*, const unsigned char*, A...);
  static constexpr std::size_t CodeSize = sizeof(void(Probe::*)()) * 2;

 public:
  TMethod() = default;
  TMethod(std::nullptr_t) {}

  template <class C>
  TMethod(C* Obj, R (C::*M)(A...)) {
    Bind<C, R (C::*)(A...)>(Obj, M);
  }
  template <class C>
  TMethod(const C* Obj, R (C::*M)(A...) const) {
    Bind<const C, R (C::*)(A...) const>(Obj, M);
  }

  bool Assigned() const { return FThunk != nullptr; }
  explicit operator bool() const { return Assigned(); }

  // The object the method is bound to, as passed when binding.
  void* GetData() const { return FData; }
  template <class C>
  bool IsBoundTo(const C* Obj) const {
    return Assigned() && FData == static_cast<const void*>(Obj);
  }

  R operator()(A... Args) const { return FThunk(FData, FCode, std::forward<A>(Args)...); }

  friend bool operator==(const TMethod& L, const TMethod& R2) {
    return L.FData == R2.FData && L.FThunk == R2.FThunk && std::memcmp(L.FCode, R2.FCode, CodeSize) == 0;
  }
  friend bool operator!=(const TMethod& L, const TMethod& R2) { return !(L == R2); }

 private:
  template <class C, class M>
  void Bind(C* Obj, M Member) {
    static_assert(sizeof(M) <= CodeSize, "member function pointer too large");
    if (Obj == nullptr || Member == nullptr) return;
    FData = const_cast<void*>(static_cast<const void*>(Obj));
    std::memcpy(FCode, &Member, sizeof(M));
    FThunk = [](void* Data, const unsigned char* Code, A... Args) -> R {
      M Fn;
      std::memcpy(&Fn, Code, sizeof(M));
      return (static_cast<C*>(Data)->*Fn)(std::forward<A>(Args)...);
    };
  }

  void* FData = nullptr;
  Thunk FThunk = nullptr;
  alignas(void*) unsigned char FCode[CodeSize] = {};
};

}  // namespace platform

// A callback that takes the sender.
using TNotifyEvent = platform::TMethod<void(TObject*)>;
