#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

struct TMessage {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};

// A hidden message window: messages posted to it from any thread are handled
// later on the main thread, in posting order. Messages still pending when the
// sink is destroyed are never handled; they go to the drop handler instead so
// that whatever they carry can be freed.
class TMessageSink {
 public:
  using THandler = std::function<void(TMessage&)>;
  using TDropHandler = std::function<void(const TMessage&)>;

  explicit TMessageSink(THandler Handler, TDropHandler OnDrop = {});
  ~TMessageSink();
  TMessageSink(const TMessageSink&) = delete;
  TMessageSink& operator=(const TMessageSink&) = delete;

  void PostMessage(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
  // A non-zero value identifying the sink.
  std::uintptr_t Handle() const { return reinterpret_cast<std::uintptr_t>(FState.get()); }

 private:
  struct TState;
  std::shared_ptr<TState> FState;
};

}  // namespace platform
