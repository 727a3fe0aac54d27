#pragma once

#include <utility>

namespace platform {

// Runs its action when the scope ends, however it ends.
template <class F>
class TScopeGuard {
 public:
  explicit TScopeGuard(F Action) : FAction(std::move(Action)) {}
  ~TScopeGuard() { FAction(); }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;

 private:
  F FAction;
};

}  // namespace platform
