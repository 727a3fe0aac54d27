// The RTU answer path: the fuzz input is what the device puts on the line,
// handed to the Modbus driver in pieces as it asks for them. A tag read with
// a function, address and type picked by the first bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "modbus/ModBusRTUDriver.h"
#include "platform/MainThread.h"
#include "tags/PLCTagNumber.h"
#include "tests/common/NoDevicePort.h"
#include "tests/common/WireAnswer.h"
#include "tests/common/WireCRC.h"

namespace {

using TFrame = std::vector<std::uint8_t>;

// The line: the device's bytes go on it once the next request is written;
// every read then takes the next of them, and a read that finds too few
// times out, as the serial port does. Requests are kept.
class TReplayPort : public testsupport::TNoDevicePort {
 public:
  // The bytes the reads after the next request take, from the start.
  void Load(const std::uint8_t* Data, std::size_t Size) {
    FData = Data;
    FSize = Size;
    FPos = 0;
    FOnLine = false;
    Requests.clear();
  }

  std::vector<TFrame> Requests;

 protected:
  void WritePacket(TIOPacket& Packet) override {
    Requests.emplace_back(Packet.BufferToWrite.Data(), Packet.BufferToWrite.Data() + Packet.ToWrite);
    Packet.Written = Packet.ToWrite;
    Packet.WriteIOResult = iorOK;
    FOnLine = true;
  }
  void ReadPacket(TIOPacket& Packet) override {
    while (Packet.Received < Packet.ToRead && FOnLine && FPos < FSize)
      Packet.BufferToRead[Packet.Received++] = FData[FPos++];
    Packet.ReadIOResult = Packet.Received < Packet.ToRead ? iorTimeOut : iorOK;
  }
  std::int32_t DiscardInputUntilQuiet() override {
    if (!FOnLine) return 0;
    const auto N = static_cast<std::int32_t>(FSize - FPos);
    FPos = FSize;
    return N;
  }

 private:
  const std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
  std::size_t FPos = 0;
  bool FOnLine = false;
};

std::uint32_t Word(const TFrame& F, std::size_t I) { return F[I] * 256u + F[I + 1]; }

// Whether Line holds, anywhere, the well-formed answer to Req with a valid
// CRC whose items from the tag's address on are Raw.
bool LineCarries(const std::uint8_t* Line, std::size_t Size, const TFrame& Req, std::uint32_t TagAddress,
                 const TArrayOfDouble& Raw) {
  if (Req.size() < 8 || Req[1] < 1 || Req[1] > 4) return false;
  const std::uint32_t Start = Word(Req, 2), Quantity = Word(Req, 4);
  if (TagAddress < Start || TagAddress - Start + Raw.size() > Quantity) return false;
  const auto Len = static_cast<std::size_t>(testsupport::WireAnswerLength(Req[1], Quantity));
  const int DataBytes = testsupport::WireAnswerDataBytes(Req[1], Quantity);
  const bool Bits = Req[1] <= 2;
  for (std::size_t At = 0; At + Len <= Size; ++At) {
    const std::uint8_t* A = Line + At;
    if (A[0] != Req[0] || A[1] != Req[1] || A[2] != DataBytes) continue;
    const std::uint16_t Crc = testsupport::WireCRC(A, Len - 2);
    if (A[Len - 2] != (Crc & 0xFF) || A[Len - 1] != (Crc >> 8)) continue;
    bool Same = true;
    for (std::size_t I = 0; I < Raw.size() && Same; ++I) {
      const std::size_t K = TagAddress - Start + I;
      const double V = Bits ? (A[3 + K / 8] >> (K % 8)) & 1u : A[3 + 2 * K] * 256.0 + A[4 + 2 * K];
      Same = V == Raw[I];
    }
    if (Same) return true;
  }
  return false;
}

const TTagType Types[] = {pttDefault, pttLongInt, pttFloat, pttByte, pttDouble};

// One driver for the whole run: its threads cost more than a read. A good
// exchange before each input leaves the line trusted, so that an input finds
// the driver as every other one did.
TReplayPort* Port = nullptr;
TModBusRTUDriver* Driver = nullptr;
TPLCTagNumber* Primer = nullptr;
const std::uint8_t PrimerAnswer[] = {0xF7, 0x03, 0x02, 0x00, 0x00};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetMainThread();
  Port = new TReplayPort;
  Port->SetActive(true);
  Driver = new TModBusRTUDriver(nullptr);
  Driver->SetCommunicationPort(Port);
  Primer = new TPLCTagNumber(nullptr);
  Primer->SetAutoRead(false);
  Primer->SetPLCStation(247);
  Primer->SetMemReadFunction(3);
  Primer->SetProtocolDriver(Driver);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  fuzz::TFuzzInput In(Data, Size);
  const std::uint8_t Pick = In.Byte();
  const std::uint32_t Function = 1u + (Pick & 3u);
  const TTagType Type = Types[(Pick >> 2) % (sizeof Types / sizeof Types[0])];
  const std::uint32_t Station = (Pick & 0x80) ? 1u + In.Byte() % 247u : 247u;
  const std::uint32_t Address = In.Word();

  static const std::vector<std::uint8_t> Good =
      testsupport::WithWireCRC(std::vector<std::uint8_t>(std::begin(PrimerAnswer), std::end(PrimerAnswer)));
  Port->Load(Good.data(), Good.size());
  Primer->Read();
  FUZZ_CHECK(Primer->GetLastSyncReadStatus() == ioOk);

  Port->Load(In.Rest(), In.RestSize());
  {
    TPLCTagNumber Tag(nullptr);
    Tag.SetAutoRead(false);
    Tag.SetPLCStation(Station);
    Tag.SetMemAddress(Address);
    Tag.SetMemReadFunction(Function);
    Tag.SetTagType(Type);
    Tag.SetProtocolDriver(Driver);

    const TArrayOfDouble Before = Tag.GetRawProtocolValues();
    Tag.Read();
    const TArrayOfDouble& Raw = Tag.GetRawProtocolValues();
    if (Tag.GetLastSyncReadStatus() == ioOk) {
      // Every value stored came from a well-formed answer on the line.
      bool Carried = false;
      for (const TFrame& Req : Port->Requests)
        Carried = Carried || LineCarries(In.Rest(), In.RestSize(), Req, Address, Raw);
      FUZZ_CHECK(Carried);
    } else {
      FUZZ_CHECK(Raw == Before);
    }
    Tag.SetProtocolDriver(nullptr);
  }
  platform::CheckSynchronize(0);
  return 0;
}
