// The real stack on a real pseudo-terminal whose far end misbehaves on purpose.

#include <gtest/gtest.h>

#include <chrono>

#include "commport/SerialPortDriver.h"
#include "tests/modbus/DriverFixture.h"

using namespace mbtest;

namespace {

class NoisyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Port.SetCOMPort(Peer.GetPortName());
    Port.SetBaudRate(br9600);
    Port.SetTimeout(200);
    Port.SetWriteReadDelay(0);
    // The driver alone must resynchronise: no purge behind its back.
    Port.SetClearBuffersOnCommErrors(false);
    Port.SetActive(true);
    ASSERT_TRUE(Port.GetActive()) << Port.GetLastOSErrorMessage();
    Driver.SetCommunicationPort(&Port);
    Tag = MakeTag(&Driver, {247, 32, 3, 16, false});
  }

  TPtyPeer Peer;
  TSerialPortDriver Port{nullptr};
  TModBusRTUDriver Driver{nullptr};
  std::unique_ptr<TPLCTagNumber> Tag;
};

TPtyPeer::TFrame Answer(const TPtyPeer::TFrame& Req) { return TPtyPeer::GoodAnswer(Req); }

TEST_F(NoisyLineTest, EachFaultEndsCleanlyAndTheNextExchangeSucceeds) {
  const struct {
    const char* Name;
    bool Write;
    TPtyPeer::TScript Script;
    TProtocolIOResult Result;
  } Cases[] = {
      {"wrong station", false,
       [](const TPtyPeer::TFrame& Req) {
         auto A = Answer(Req);
         A[0] = 0x01;
         return TPtyPeer::WithCRC(TPtyPeer::TFrame(A.begin(), A.end() - 2));
       },
       ioCommError},
      {"bad CRC", false,
       [](const TPtyPeer::TFrame& Req) {
         auto A = Answer(Req);
         A.back() ^= 0x01;
         return A;
       },
       ioCommError},
      {"garbage in front", false,
       [](const TPtyPeer::TFrame& Req) {
         TPtyPeer::TFrame A{0x00, 0xFF, 0x13};
         const auto Good = Answer(Req);
         A.insert(A.end(), Good.begin(), Good.end());
         return A;
       },
       ioCommError},
      {"truncated answer", false,
       [](const TPtyPeer::TFrame& Req) {
         auto A = Answer(Req);
         A.resize(4);
         return A;
       },
       ioTimeOut},
      {"silent", false, [](const TPtyPeer::TFrame&) { return TPtyPeer::TFrame{}; }, ioEmptyPacket},
      {"exception to a multiple write", true,
       [](const TPtyPeer::TFrame&) { return TPtyPeer::WithCRC({0xF7, 0x90, 0x02}); }, ioCommError},
      {"exception to a read", false,
       [](const TPtyPeer::TFrame&) { return TPtyPeer::WithCRC({0xF7, 0x83, 0x02}); }, ioIllegalRegAddress},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Peer.Push(C.Script);
    const auto Start = std::chrono::steady_clock::now();
    if (C.Write) {
      Tag->Write(7.0);
      EXPECT_EQ(Tag->GetLastSyncWriteStatus(), C.Result);
    } else {
      Tag->Read();
      EXPECT_EQ(Tag->GetLastSyncReadStatus(), C.Result);
    }
    // Bounded by the port's timeouts (3 tries of 2 ms a byte + 50 ms, per read).
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
    EXPECT_EQ(Peer.PendingAtPort(), 0) << "the line is drained";

    Tag->Read();
    EXPECT_EQ(Tag->GetLastSyncReadStatus(), ioOk);
    EXPECT_EQ(Tag->GetValue(), 132);
  }
  EXPECT_EQ(Port.GetLockedBy(), 0u);
}

}  // namespace
