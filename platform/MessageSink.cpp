/*
 * Each post stores its message in the sink's own queue, then queues one main-thread call.
 * Whichever call runs first takes the oldest message, which keeps posting order. The calls hold
 * the state weakly, so they do nothing once the sink is gone.
 */
#include "platform/MessageSink.h"

#include <deque>
#include <mutex>

#include "platform/MainThread.h"

namespace platform {

struct TMessageSink::TState {
  std::mutex Lock;
  bool Alive = true;
  std::deque<TMessage> Pending;
  THandler Handler;
  TDropHandler OnDrop;
};

TMessageSink::TMessageSink(THandler Handler, TDropHandler OnDrop) : FState(std::make_shared<TState>()) {
  FState->Handler = std::move(Handler);
  FState->OnDrop = std::move(OnDrop);
}

TMessageSink::~TMessageSink() {
  std::deque<TMessage> Dropped;
  {
    std::lock_guard<std::mutex> G(FState->Lock);
    FState->Alive = false;
    Dropped.swap(FState->Pending);
  }
  if (FState->OnDrop)
    for (const TMessage& M : Dropped) FState->OnDrop(M);
}

void TMessageSink::PostMessage(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  {
    std::lock_guard<std::mutex> G(FState->Lock);
    FState->Pending.push_back(TMessage{Msg, WParam, LParam, 0});
  }
  std::weak_ptr<TState> Weak = FState;
  Queue([Weak] {
    std::shared_ptr<TState> S = Weak.lock();
    if (!S) return;
    TMessage M;
    {
      std::lock_guard<std::mutex> G(S->Lock);
      if (!S->Alive || S->Pending.empty()) return;
      M = S->Pending.front();
      S->Pending.pop_front();
    }
    // Runs without the lock, so the handler may post again; S keeps the state alive meanwhile.
    S->Handler(M);
  });
}

}  // namespace platform
