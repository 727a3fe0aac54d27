/*
 * Keeps messages in one doubly linked list, priority ones in front and normal ones behind, each
 * group in order of arrival. NormalMsgs marks the border, so posting finds its place without a
 * walk. PostMessage links a new node in; PeekMessage copies a match out and, when asked, unlinks
 * and deletes it. Both hold the mutex in FCs throughout.
 */
#include "threads/MessageSpool.h"

#include <new>

#include "platform/Exception.h"

TMessageSpool::TMessageSpool() : FCs(std::make_unique<std::mutex>()) {}

// Frees the nodes alone; whatever wParam and lParam point to is left untouched.
TMessageSpool::~TMessageSpool() {
  {
    std::lock_guard<std::mutex> G(*FCs);
    PMsgPkg P = FirstMessage;
    while (P != nullptr) {
      PMsgPkg Next = P->NextMsg;
      delete P;
      P = Next;
    }
    FirstMessage = NormalMsgs = LastMsg = nullptr;
    FMsgCount = 0;
  }
  // The mutex must be unlocked before it is destroyed, hence the inner block above.
  FCs.reset();
}

void TMessageSpool::PostMessage(std::uint32_t MsgID, void* wParam, void* lParam, bool Priority) {
  std::lock_guard<std::mutex> G(*FCs);
  PMsgPkg Pkg = new (std::nothrow) TMsgPkg;
  if (Pkg == nullptr) throw Exception("Out of memory!");
  Pkg->Msg.MsgID = MsgID;
  Pkg->Msg.wParam = reinterpret_cast<std::uintptr_t>(wParam);
  Pkg->Msg.lParam = reinterpret_cast<std::uintptr_t>(lParam);
  Pkg->Msg.Priority = Priority;

  if (FirstMessage == nullptr) {
    FirstMessage = LastMsg = Pkg;
    if (!Priority) NormalMsgs = Pkg;
  } else if (Priority && NormalMsgs != nullptr) {
    // In front of the first normal message, behind the last priority one.
    Pkg->NextMsg = NormalMsgs;
    Pkg->PriorMsg = NormalMsgs->PriorMsg;
    if (NormalMsgs->PriorMsg != nullptr)
      NormalMsgs->PriorMsg->NextMsg = Pkg;
    else
      FirstMessage = Pkg;
    NormalMsgs->PriorMsg = Pkg;
  } else {
    // Tail case: a normal message, or a priority one while no normal one waits.
    Pkg->PriorMsg = LastMsg;
    LastMsg->NextMsg = Pkg;
    LastMsg = Pkg;
    if (!Priority && NormalMsgs == nullptr) NormalMsgs = Pkg;
  }
  ++FMsgCount;
}

bool TMessageSpool::PeekMessage(TMSMsg& Msg, std::uint32_t uFilterMinMsg, std::uint32_t uFilterMaxMsg,
                                bool Remove) {
  if (!FCs) return false;
  std::lock_guard<std::mutex> G(*FCs);
  const bool Filtered = uFilterMinMsg != 0 && uFilterMaxMsg != 0;
  PMsgPkg P = FirstMessage;
  while (P != nullptr && Filtered && (P->Msg.MsgID < uFilterMinMsg || P->Msg.MsgID > uFilterMaxMsg))
    P = P->NextMsg;
  if (P == nullptr) return false;

  Msg = P->Msg;
  if (Remove) {
    if (P == FirstMessage) FirstMessage = P->NextMsg;
    if (P == LastMsg) LastMsg = P->PriorMsg;
    // Whatever follows a normal message is normal too, so the border moves to the next node, or to
    // null after the last.
    if (P == NormalMsgs) NormalMsgs = P->NextMsg;
    if (P->PriorMsg != nullptr) P->PriorMsg->NextMsg = P->NextMsg;
    if (P->NextMsg != nullptr) P->NextMsg->PriorMsg = P->PriorMsg;
    delete P;
    --FMsgCount;
  }
  return true;
}

int TMessageSpool::Count() const {
  if (!FCs) return 0;
  std::lock_guard<std::mutex> G(*FCs);
  return FMsgCount;
}
