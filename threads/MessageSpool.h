#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

struct TMSMsg {
  std::uint32_t MsgID = 0;
  std::uintptr_t lParam = 0;
  std::uintptr_t wParam = 0;
  bool Priority = false;
};

struct TMsgPkg;
using PMsgPkg = TMsgPkg*;
struct TMsgPkg {
  TMSMsg Msg;
  PMsgPkg NextMsg = nullptr;
  PMsgPkg PriorMsg = nullptr;
};

// A thread-safe message queue with two classes: priority messages overtake
// every waiting normal message but never each other. The spool does no
// signalling; posters wake the receiving thread themselves.
class TMessageSpool {
 public:
  TMessageSpool();
  ~TMessageSpool();
  TMessageSpool(const TMessageSpool&) = delete;
  TMessageSpool& operator=(const TMessageSpool&) = delete;

  void PostMessage(std::uint32_t MsgID, void* wParam, void* lParam, bool Priority);
  // Copies the first message (within [uFilterMinMsg, uFilterMaxMsg] when both
  // bounds are non-zero) into Msg; Msg is untouched when nothing matches.
  bool PeekMessage(TMSMsg& Msg, std::uint32_t uFilterMinMsg, std::uint32_t uFilterMaxMsg, bool Remove);
  int Count() const;

 private:
  std::unique_ptr<std::mutex> FCs;
  PMsgPkg FirstMessage = nullptr;
  PMsgPkg NormalMsgs = nullptr;
  PMsgPkg LastMsg = nullptr;
  int FMsgCount = 0;
};
