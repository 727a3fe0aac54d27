#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/MessageSink.h"
#include "platform/Method.h"
#include "protocol/ProtocolTypes.h"
#include "tags/TagInterfaces.h"
#include "tags/TagTypes.h"

// Called later on the main thread with a copy of a changed value.
using TASyncValueChangeNotify = platform::TMethod<void(TObject* Sender, const TArrayOfDouble& Value)>;

// Root of every tag: counters, address fields, listeners, and the change
// notification, synchronous and (through the tag's message sink) deferred.
class TTag : public TComponent {
 public:
  // Message that carries a captured value to the tag's sink.
  static constexpr std::uint32_t AsyncValueMessage = 0x0523;

  explicit TTag(TComponent* AOwner);
  ~TTag() override;

  // Registers a listener; a listener added twice is told twice. A null
  // listener raises "Invalid interface!".
  void AddCallBacks(IHMITagInterface* ITag);
  // Unregisters the first registration of ITag; the last listener takes its place.
  void RemoveCallBacks(IHMITagInterface* ITag);

  std::uintptr_t GetHandle() const;

 protected:
  virtual void HiddenWindowProc(platform::TMessage& Message);
  virtual void DeliverAsyncValue(void* Captured);
  virtual void* CaptureAsyncValue();
  virtual void ReleaseAsyncValue(void* Captured);

  void SignalValueChange();
  void SignalReadSuccess();
  void SignalReadFailure();
  void SignalWriteSuccess();
  void SignalWriteFailure();
  void SignalUpdate();

  void AddReadOkCount(std::uint32_t N);
  void AddReadErrorCount(std::uint32_t N);
  void AddWriteOkCount(std::uint32_t N);
  void AddWriteErrorCount(std::uint32_t N);

  // Tells the listeners that the tag goes and drops its undelivered values.
  // Runs once; the most derived destructor calls it first, while the whole
  // object (and so ReleaseAsyncValue) is still intact.
  void AnnounceDestroying();

  std::unique_ptr<platform::TMessageSink> fHandle;
  bool PAutoRead = true;
  bool PAutoWrite = true;
  std::uint32_t PCommReadErrors = 0;
  std::uint32_t PCommReadOK = 0;
  std::uint32_t PCommWriteErrors = 0;
  std::uint32_t PCommWriteOk = 0;
  std::uint32_t PRack = 0;
  std::uint32_t PSlot = 0;
  std::uint32_t PStation = 0;
  std::uint32_t PFile_DB = 0;
  std::uint32_t PAddress = 0;
  std::uint32_t PSubElement = 0;
  std::uint32_t PSize = 1;
  std::string PPath;
  std::uint32_t PReadFunction = 0;
  std::uint32_t PWriteFunction = 0;
  // Stored without re-registering, so a driver thread may read it meanwhile.
  std::atomic<std::uint32_t> PRetries{1};
  // Atomic: it may be set on a tag out of its driver's scan while the
  // driver, not yet having carried out the tag's leaving, still reads it.
  std::atomic<TRefreshTime> PUpdateTime{1000};
  TNotifyEvent POnReadOk;
  TNotifyEvent POnReadFail;
  TNotifyEvent POnWriteOk;
  TNotifyEvent POnWriteFail;
  TNotifyEvent POnValueChangeFirst;
  TNotifyEvent POnValueChangeLast;
  TASyncValueChangeNotify POnAsyncValueChange;
  TNotifyEvent POnUpdate;
  std::vector<IHMITagInterface*> PNotificationInterfaces;
  std::int32_t PNotificationInterfacesCount = 0;
  std::string PGUID;

 private:
  template <class Fn>
  void ForEachListenerGuarded(Fn&& Call);
  bool FAnnouncedDestroying = false;
};
