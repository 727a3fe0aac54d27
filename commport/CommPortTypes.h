#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/Method.h"
#include "platform/Object.h"

// A dynamic byte array shared by reference: copying a BYTES shares the bytes.
// SetLength gives the array storage of its own when it is shared, as a
// dynamic array does; element writes are seen by every sharer. The bytes and
// their count live in one allocation, which an array of its own keeps when
// it shrinks, so that sizing it again for the next command costs nothing.
class BYTES {
 public:
  BYTES() = default;
  explicit BYTES(std::size_t Length) { SetLength(Length); }
  BYTES(std::initializer_list<std::uint8_t> Bytes) { Assign(Bytes.begin(), Bytes.size()); }
  explicit BYTES(const std::vector<std::uint8_t>& Bytes) { Assign(Bytes.data(), Bytes.size()); }

  std::size_t Length() const { return FLength; }
  std::size_t size() const { return FLength; }
  bool Empty() const { return FLength == 0; }
  void SetLength(std::size_t NewLength);

  std::uint8_t& operator[](std::size_t Index) const { return FData[Index]; }
  std::uint8_t* Data() const { return FData.get(); }
  std::vector<std::uint8_t> ToVector() const { return {FData.get(), FData.get() + FLength}; }
  bool SharesWith(const BYTES& Other) const { return FData && FData == Other.FData; }

  // Same bytes.
  friend bool operator==(const BYTES& A, const BYTES& B) {
    return A.FLength == B.FLength && std::equal(A.Data(), A.Data() + A.FLength, B.Data());
  }

 private:
  void Assign(const std::uint8_t* Bytes, std::size_t Count);

  std::shared_ptr<std::uint8_t[]> FData;
  std::size_t FLength = 0;
  std::size_t FCapacity = 0;
};

// A new array: the bytes of A followed by those of B.
BYTES JoinBytes(const BYTES& A, const BYTES& B);

enum TIOCommand { iocNone, iocRead, iocReadWrite, iocWrite, iocWriteRead };

enum TIOResult { iorOK, iorTimeOut, iorNotReady, iorNone, iorPortError };

struct TIOPacket {
  std::uint32_t PacketID = 0;
  TIOResult WriteIOResult = iorOK;
  std::uint32_t ToWrite = 0;
  std::uint32_t Written = 0;
  std::uint32_t WriteRetries = 0;
  BYTES BufferToWrite;
  std::int32_t DelayBetweenCommand = 0;
  TIOResult ReadIOResult = iorOK;
  std::uint32_t ToRead = 0;
  std::uint32_t Received = 0;
  std::uint32_t ReadRetries = 0;
  BYTES BufferToRead;
  // The whole answer the caller expects, 0 when it cannot tell. Set by the
  // caller before a read; a port may use it to wait for the answer in one
  // piece rather than for each of the reads it is taken in.
  std::uint32_t AnswerLength = 0;
  TObject* Res1 = nullptr;
  void* Res2 = nullptr;
};
using PIOPacket = TIOPacket*;

using TDriverCallBack = platform::TMethod<void(TIOPacket& Result)>;
using TCommPortErrorEvent = platform::TMethod<void(TIOResult Error)>;

enum TPortEventKind : unsigned { pekOpened = 1u << 0, pekClosed = 1u << 1, pekDisconnected = 1u << 2 };
using TPortEventKinds = unsigned;

inline constexpr char IID_IPortDriverEventNotification[] = "{26B0F551-5B46-49D9-BCA1-AD621B3775CF}";

// How a port tells its protocol drivers about its own life.
class IPortDriverEventNotification {
 public:
  virtual TNotifyEvent GetPortOpenedHandler() = 0;
  virtual TNotifyEvent GetPortClosedHandler() = 0;
  virtual TNotifyEvent GetPortDisconnectedHandler() = 0;
  virtual TPortEventKinds WantedPortEvents() = 0;
  virtual void HandlePortOpened(TObject* Sender) = 0;
  virtual void HandlePortClosed(TObject* Sender) = 0;
  virtual void HandlePortDisconnected(TObject* Sender) = 0;
  virtual void HandlePortRemoved(TObject* Sender) = 0;

 protected:
  ~IPortDriverEventNotification() = default;
};
