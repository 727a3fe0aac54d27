#include "tags/Tag.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/Guid.h"
#include "protocol/ProtocolDriver.h"
#include "tags/PLCTag.h"

namespace {

// Lets the protocol drivers, a layer below, reach the tags they hold.
void InstallDriverHooks() {
  static const bool Installed = [] {
    protocol::TTagHooks Hooks;
    Hooks.AsComponent = [](TTag* Tag) -> TComponent* { return Tag; };
    Hooks.RemoveDriver = [](TTag* Tag) {
      if (auto* P = dynamic_cast<TPLCTag*>(Tag)) P->RemoveDriver();
    };
    protocol::TagHooks.Install(Hooks);
    return true;
  }();
  (void)Installed;
}

}  // namespace

TTag::TTag(TComponent* AOwner) : TComponent(AOwner) {
  InstallDriverHooks();
  // The first function handles delivered messages; the second frees the captured value of a
  // message that is dropped undelivered.
  fHandle = std::make_unique<platform::TMessageSink>(
      [this](platform::TMessage& Message) { HiddenWindowProc(Message); },
      [this](const platform::TMessage& Message) {
        if (Message.Msg == AsyncValueMessage) ReleaseAsyncValue(reinterpret_cast<void*>(Message.WParam));
      });
  // A tag that is being loaded or read gets no identity here.
  if (!IsLoading() && !IsReading()) PGUID = platform::CreateGUIDString();
}

TTag::~TTag() { AnnounceDestroying(); }

void TTag::AnnounceDestroying() {
  // The flag is set before any listener runs, so a repeated call, even from within a listener,
  // does nothing.
  if (FAnnouncedDestroying) return;
  FAnnouncedDestroying = true;
  // A destructor cannot pass an exception on: a listener that raises here
  // must not keep the others from hearing of the end.
  for (std::size_t I = 0; I < PNotificationInterfaces.size(); ++I) {
    try {
      PNotificationInterfaces[I]->HandleTagDestroying(this);
    } catch (...) {
    }
  }
  // Undelivered values are dropped (and freed) with the sink.
  fHandle.reset();
}

void TTag::AddCallBacks(IHMITagInterface* ITag) {
  if (ITag == nullptr) throw Exception("Invalid interface!");
  PNotificationInterfaces.push_back(ITag);
  PNotificationInterfacesCount = static_cast<std::int32_t>(PNotificationInterfaces.size());
}

void TTag::RemoveCallBacks(IHMITagInterface* ITag) {
  auto It = std::find(PNotificationInterfaces.begin(), PNotificationInterfaces.end(), ITag);
  if (It == PNotificationInterfaces.end()) return;
  *It = PNotificationInterfaces.back();
  PNotificationInterfaces.pop_back();
  PNotificationInterfacesCount = static_cast<std::int32_t>(PNotificationInterfaces.size());
}

std::uintptr_t TTag::GetHandle() const { return fHandle ? fHandle->Handle() : 0; }

void TTag::HiddenWindowProc(platform::TMessage& Message) {
  if (Message.Msg != AsyncValueMessage) return;
  void* Captured = reinterpret_cast<void*>(Message.WParam);
  try {
    DeliverAsyncValue(Captured);
  } catch (...) {
    // The captured value is released on both paths, exactly once, and the exception still reaches
    // the caller.
    ReleaseAsyncValue(Captured);
    throw;
  }
  ReleaseAsyncValue(Captured);
  Message.Result = 0;
}

void TTag::DeliverAsyncValue(void*) {}

// Capture, deliver and release belong together: a subclass that allocates in one must free in
// ReleaseAsyncValue, since the base versions do nothing.
void* TTag::CaptureAsyncValue() { return nullptr; }

void TTag::ReleaseAsyncValue(void*) {}

template <class Fn>
void TTag::ForEachListenerGuarded(Fn&& Call) {
  // Indexed: a listener may register or unregister others while it runs.
  for (std::size_t I = 0; I < PNotificationInterfaces.size(); ++I) {
    try {
      Call(PNotificationInterfaces[I]);
    } catch (...) {
    }
  }
}

void TTag::SignalValueChange() {
  if (POnValueChangeFirst) {
    try {
      POnValueChangeFirst(this);
    } catch (...) {
    }
  }
  ForEachListenerGuarded([this](IHMITagInterface* L) { L->HandleValueChange(this); });
  if (POnValueChangeLast) {
    try {
      POnValueChangeLast(this);
    } catch (...) {
    }
  }
  // The sink is gone after AnnounceDestroying. Leaving before the capture means no value is
  // allocated that nobody would free.
  if (!fHandle) return;
  // Captured after the handlers above, so if one of them changes the tag, the message is built
  // from the later state.
  void* Captured = CaptureAsyncValue();
  fHandle->PostMessage(AsyncValueMessage, reinterpret_cast<std::uintptr_t>(Captured), 0);
}

void TTag::SignalReadSuccess() {
  ForEachListenerGuarded([](IHMITagInterface* L) { L->HandleReadSuccess(); });
  // Exceptions from listeners are swallowed, but one from this event passes to the caller; the
  // other three result signals work alike.
  if (POnReadOk) POnReadOk(this);
}

void TTag::SignalReadFailure() {
  ForEachListenerGuarded([](IHMITagInterface* L) { L->HandleReadFailure(); });
  if (POnReadFail) POnReadFail(this);
}

void TTag::SignalWriteSuccess() {
  ForEachListenerGuarded([](IHMITagInterface* L) { L->HandleWriteSuccess(); });
  if (POnWriteOk) POnWriteOk(this);
}

void TTag::SignalWriteFailure() {
  ForEachListenerGuarded([](IHMITagInterface* L) { L->HandleWriteFailure(); });
  if (POnWriteFail) POnWriteFail(this);
}

void TTag::SignalUpdate() {
  if (POnUpdate) POnUpdate(this);
}

void TTag::AddReadOkCount(std::uint32_t N) {
  PCommReadOK += N;
  // The total is raised first, so listeners see it updated. N of 3 signals once, N of 0 not at
  // all.
  if (N != 0) SignalReadSuccess();
}

void TTag::AddReadErrorCount(std::uint32_t N) {
  PCommReadErrors += N;
  if (N != 0) SignalReadFailure();
}

void TTag::AddWriteOkCount(std::uint32_t N) {
  PCommWriteOk += N;
  if (N != 0) SignalWriteSuccess();
}

void TTag::AddWriteErrorCount(std::uint32_t N) {
  PCommWriteErrors += N;
  if (N != 0) SignalWriteFailure();
}
