// The real stack on a real pseudo-terminal whose far end misbehaves on purpose.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "commport/SerialPortDriver.h"
#include "tests/modbus/DriverFixture.h"

using namespace mbtest;

namespace {

// The serial port, telling the test when it starts to wait for the line to
// fall quiet for as long as an answer takes to begin.
class TWatchedPort : public TSerialPortDriver {
 public:
  using TSerialPortDriver::TSerialPortDriver;
  std::function<void()> OnWaitForNoAnswer;

 protected:
  std::int32_t DiscardInputUntilNoAnswer(std::chrono::steady_clock::time_point QuietSince) override {
    if (OnWaitForNoAnswer) OnWaitForNoAnswer();
    return TSerialPortDriver::DiscardInputUntilNoAnswer(QuietSince);
  }
};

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
    Tag = MakeTag(&Driver, {.Address = 32, .WriteFunction = 16});
  }

  // The next request gets no answer; the one after gets that answer first,
  // then its own.
  void PushLateAnswer() {
    auto Held = std::make_shared<TPtyPeer::TFrame>();
    Peer.Push([Held](const TPtyPeer::TFrame& Req) {
      *Held = TPtyPeer::GoodAnswer(Req);
      return TPtyPeer::TFrame{};
    });
    Peer.Push([Held](const TPtyPeer::TFrame& Req) {
      TPtyPeer::TFrame Both = *Held;
      const auto Own = TPtyPeer::GoodAnswer(Req);
      Both.insert(Both.end(), Own.begin(), Own.end());
      return Both;
    });
  }

  TPtyPeer Peer;
  TWatchedPort Port{nullptr};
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
       [](const TPtyPeer::TFrame&) {
         return TPtyPeer::WithCRC({0xF7, 0x90, 0x02});
       },
       ioIllegalRegAddress},
      {"exception to a read", false,
       [](const TPtyPeer::TFrame&) {
         return TPtyPeer::WithCRC({0xF7, 0x83, 0x02});
       },
       ioIllegalRegAddress},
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
    // Bounded by the port's timeouts (3 tries of 2 ms a byte + 50 ms, per
    // read): well under a second, far under this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
    EXPECT_EQ(Peer.PendingAtPort(), 0) << "the line is drained";

    Tag->Read();
    EXPECT_EQ(Tag->GetLastSyncReadStatus(), ioOk);
    EXPECT_EQ(Tag->GetValue(), 132);
  }
  EXPECT_EQ(Port.GetLockedBy(), 0u);
}

// The slave answers one request only after the next one has come: the late
// answer lands in the next request's window, right before that one's own.
TEST_F(NoisyLineTest, ALateAnswerIsNeverTakenForTheNextOne) {
  std::vector<std::unique_ptr<TPLCTagNumber>> Tags;
  for (int Address : {254, 40, 41, 42})
    Tags.push_back(MakeTag(&Driver, {.Address = Address, .WriteFunction = 16}));
  PushLateAnswer();

  Tag->Read();  // register 32: its answer comes late
  EXPECT_EQ(Tag->GetLastSyncReadStatus(), ioEmptyPacket);
  Tags[0]->Read();
  EXPECT_NE(Tags[0]->GetLastSyncReadStatus(), ioOk) << "the answer to register 32 passed for register 254's";
  EXPECT_EQ(Tags[0]->GetValue(), 0);
  for (int Round = 0; Round < 2; ++Round)
    for (auto& T : Tags) {
      T->Read();
      EXPECT_EQ(T->GetLastSyncReadStatus(), ioOk);
      EXPECT_EQ(T->GetValue(), 100 + T->GetMemAddress());
    }
  Tag->Read();
  EXPECT_EQ(Tag->GetValue(), 132);
}

// The same, but the slave's own answer comes a moment after the late one, as
// a slave answers after a moment's work: longer than a frame gap, well within
// the time the port waits for an answer to begin.
TEST_F(NoisyLineTest, ALateAnswerIsNotTakenWhenTheOwnOneFollowsAfterAPause) {
  // Room for the pause on a loaded machine: an answer may begin 3 x 252 ms on.
  Port.SetActive(false);
  Port.SetTimeout(1000);
  Port.SetActive(true);
  ASSERT_TRUE(Port.GetActive());
  auto Other = MakeTag(&Driver, {.Address = 40, .WriteFunction = 16});
  PushLateAnswer();

  Tag->Read();  // register 32: its answer comes late
  EXPECT_EQ(Tag->GetLastSyncReadStatus(), ioEmptyPacket);
  // Bytes 10 ms apart: the late answer, then a pause, then register 40's.
  Peer.SetPace(10);
  Other->Read();
  EXPECT_NE(Other->GetLastSyncReadStatus(), ioOk) << "the answer to register 32 passed for register 40's";
  EXPECT_EQ(Other->GetValue(), 0);
  ASSERT_TRUE(Peer.WaitAnswered(2, 60000));
  Peer.SetPace(0);
  Other->Read();
  EXPECT_EQ(Other->GetLastSyncReadStatus(), ioOk);
  EXPECT_EQ(Other->GetValue(), 140);
}

// The slave answers a request only after the port has given up on it, and
// ignores the next request: the late answer comes while the port waits for
// the line to stay quiet, or, should it not wait, once the next request is
// on the line. Either way it is not the next request's answer.
TEST_F(NoisyLineTest, ALateAnswerAfterATimeOutIsNotTakenForAnIgnoredRequest) {
  auto Other = MakeTag(&Driver, {.Address = 40, .WriteFunction = 16});
  // The answer to the read of register 32.
  const TPtyPeer::TFrame Late = TPtyPeer::GoodAnswer(TPtyPeer::WithCRC({0xF7, 0x03, 0x00, 0x20, 0x00, 0x01}));
  std::atomic<bool> Sent{false};
  Peer.Push([](const TPtyPeer::TFrame&) { return TPtyPeer::TFrame{}; });
  Peer.Push([&](const TPtyPeer::TFrame&) { return Sent.exchange(true) ? TPtyPeer::TFrame{} : Late; });
  Port.OnWaitForNoAnswer = [&] {
    if (!Sent.exchange(true)) {
      EXPECT_TRUE(Peer.Send(Late));
    }
  };

  Tag->Read();  // register 32: nothing in time
  EXPECT_EQ(Tag->GetLastSyncReadStatus(), ioEmptyPacket);
  Other->Read();  // register 40: the slave says nothing to it
  EXPECT_TRUE(Sent.load());
  EXPECT_NE(Other->GetLastSyncReadStatus(), ioOk) << "the answer to register 32 passed for register 40's";
  EXPECT_EQ(Other->GetValue(), 0);

  Other->Read();
  EXPECT_EQ(Other->GetLastSyncReadStatus(), ioOk);
  EXPECT_EQ(Other->GetValue(), 140);
  EXPECT_EQ(Peer.PendingAtPort(), 0);
}

// Noise, then the slave's answer a moment later: the answer must not be left
// for the next request to find in place of its own.
TEST_F(NoisyLineTest, AnAnswerBehindNoiseIsNotLeftForTheNextRequest) {
  // Room for the pauses on a loaded machine: an answer may begin 3 x 252 ms on.
  Port.SetActive(false);
  Port.SetTimeout(1000);
  Port.SetActive(true);
  ASSERT_TRUE(Port.GetActive());
  auto Other = MakeTag(&Driver, {.Address = 40, .WriteFunction = 16});
  Peer.Push([](const TPtyPeer::TFrame& Req) {
    TPtyPeer::TFrame A{0x00, 0xFF, 0x13};
    const auto Good = Answer(Req);
    A.insert(A.end(), Good.begin(), Good.end());
    return A;
  });
  // Bytes 10 ms apart: longer than a frame gap, well within an answer's wait.
  Peer.SetPace(10);
  Tag->Read();
  EXPECT_EQ(Tag->GetLastSyncReadStatus(), ioCommError);
  Other->Read();
  EXPECT_EQ(Other->GetLastSyncReadStatus(), ioOk);
  EXPECT_EQ(Other->GetValue(), 140) << "register 40 read register 32's answer";
}

// A line that keeps talking after a garbled start holds a read no longer
// than the port's Timeout, however long it goes on.
TEST_F(NoisyLineTest, ADrippingLineDoesNotHoldARead) {
  Peer.SetPace(1);
  Peer.Push([](const TPtyPeer::TFrame&) { return TPtyPeer::TFrame(4000, 0x55); });
  Tag->Read();
  EXPECT_EQ(Tag->GetLastSyncReadStatus(), ioCommError);
  // 3 bytes, then discarding for at most an answer's wait and Timeout
  // (3 x 52 + 200 ms); the drip lasts over 4 s, and longer on a loaded machine.
  EXPECT_FALSE(Peer.WaitAnswered(1, 0)) << "the read lasted as long as the drip";

  Peer.SetPace(0);
  ASSERT_TRUE(Peer.WaitAnswered(1, 60000));
  Tag->Read();
  EXPECT_EQ(Tag->GetLastSyncReadStatus(), ioOk);
  EXPECT_EQ(Tag->GetValue(), 132);
}

}  // namespace

// A slave that answers a read only after every wait of the master is over,
// then ignores the next request on the line, for lateness up to three times
// the port's Timeout. The driver knows the controller's layout (a run of
// coils, a run of registers), so it can prove the line in step: the read
// after the late one never takes the late answer for its own, whatever the
// lateness, and the line recovers.
TEST_F(NoisyLineTest, AnAnswerLaterThanAnyWaitIsNeverTakenForAnother) {
  Driver.SetProofAreas({{247, 1, {1, 2, 3, 4, 5}}, {247, 3, {32, 33, 34, 35}}});
  auto Next = MakeTag(&Driver, {.Address = 33});  // read as register 32 is
  const TPtyPeer::TFrame Late = TPtyPeer::GoodAnswer(TPtyPeer::WithCRC({0xF7, 0x03, 0x00, 0x20, 0x00, 0x01}));
  const auto Ignore = [](const TPtyPeer::TFrame&) { return TPtyPeer::TFrame{}; };
  for (const double Times : {1.5, 2.0, 3.0}) {
    SCOPED_TRACE(Times);
    const auto Lateness = std::chrono::milliseconds(static_cast<int>(Times * Port.GetTimeout()));
    const std::size_t Seen = Peer.Requests().size();
    Peer.Push(Ignore);
    Peer.Push(Ignore);
    std::thread Slave([&] {
      // The answer to register 32, long after the request came.
      while (Peer.Requests().size() <= Seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(Lateness);
      EXPECT_TRUE(Peer.Send(Late));
    });
    Tag->Read();
    if (Tag->GetLastSyncReadStatus() == ioOk) {
      EXPECT_EQ(Tag->GetValue(), 132);
    }
    Next->Read();
    EXPECT_FALSE(Next->GetLastSyncReadStatus() == ioOk && Next->GetValue() == 132)
        << "the answer to register 32 passed for register 33's";
    Slave.join();
    Next->Read();
    EXPECT_EQ(Next->GetLastSyncReadStatus(), ioOk);
    EXPECT_EQ(Next->GetValue(), 133);
  }
}
