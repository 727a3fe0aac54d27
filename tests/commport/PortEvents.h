/*
 * Turns a port's callbacks into strings a test can wait for and compare. Attach binds the
 * handlers, and they all go through Add, which appends on whichever thread raised the event. Tests
 * poll Count or read Events directly.
 */
#pragma once

// What the port tests on either system share: the bytes, the clock and the
// log of a port's events.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commport/CommPortDriver.h"
#include "platform/MainThread.h"
#include "tests/common/Pump.h"

namespace porttest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

using testsupport::PumpUntil;

// Counts port events and remembers the thread and sender of the last one.
struct TEventLog : TObject {
  // Held inside Add and Count; reading the fields directly takes no lock.
  std::mutex Lock;
  std::vector<std::string> Events;
  std::thread::id LastThread;
  // Null after a read or write error, whose handlers pass no sender.
  TObject* LastSender = nullptr;

  void Add(const std::string& What, TObject* Sender = nullptr) {
    std::lock_guard<std::mutex> G(Lock);
    Events.push_back(What);
    LastThread = std::this_thread::get_id();
    LastSender = Sender;
  }
  std::size_t Count(const std::string& What) {
    std::lock_guard<std::mutex> G(Lock);
    std::size_t N = 0;
    for (const auto& E : Events) N += E == What;
    return N;
  }
  // The result follows as its number: a time-out logs "read:1".
  void ReadError(TIOResult E) { Add(std::string("read:") + std::to_string(E)); }
  void WriteError(TIOResult E) { Add(std::string("write:") + std::to_string(E)); }
  void Opened(TObject* S) { Add("opened", S); }
  void OpenError(TObject* S) { Add("openerror", S); }
  void Closed(TObject* S) { Add("closed", S); }
  void Disconnected(TObject* S) { Add("disconnected", S); }

  // The events are bound to this log's address, so it must outlive the port's use of them; the
  // fixtures declare it before the port.
  void Attach(TCommPortDriver& Port) {
    Port.SetOnCommErrorReading(TCommPortErrorEvent(this, &TEventLog::ReadError));
    Port.SetOnCommErrorWriting(TCommPortErrorEvent(this, &TEventLog::WriteError));
    Port.SetOnCommPortOpened(TNotifyEvent(this, &TEventLog::Opened));
    Port.SetOnCommPortOpenError(TNotifyEvent(this, &TEventLog::OpenError));
    Port.SetOnCommPortClosed(TNotifyEvent(this, &TEventLog::Closed));
    Port.SetOnCommPortDisconnected(TNotifyEvent(this, &TEventLog::Disconnected));
  }
};

}  // namespace porttest
