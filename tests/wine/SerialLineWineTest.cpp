#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commport/SerialPortDriver.h"

// The Windows serial line's read rules, through the port, under Wine: a COM
// name mapped to a pseudo-terminal whose far end is tests/wine/line_peer.py
// (line_rules.sh sets it up). The request's first byte tells the peer how to
// answer; the answer's length is known, as a Modbus frame's is.
namespace {

using Bytes = std::vector<std::uint8_t>;

enum : std::uint8_t { InPieces = 1, WithTrailing = 2, Silent = 3 };

// What the peer sends for each kind: the 7 bytes the port is to read.
const Bytes Answer{0xF7, 0x03, 0x02, 0x00, 0x0C, 0x70, 0x54};

class WineLine : public testing::Test {
 protected:
  void SetUp() override {
    const char* Com = std::getenv("TARNVIK_WINE_PEER_COM");
    if (Com == nullptr) GTEST_SKIP() << "runs from tests/wine/line_rules.sh, which maps the peer's COM name";
    Port = std::make_unique<TSerialPortDriver>(nullptr);
    Port->SetCOMPort(Com);
    // Time-outs far beyond the peer's pauses: a loaded machine stays inside.
    Port->SetTimeout(2000);
    Port->SetWriteReadDelay(0);
    Port->SetActive(true);
    ASSERT_TRUE(Port->GetActive()) << Port->GetLastOSErrorMessage();
  }

  TIOPacket Ask(std::uint8_t Kind) {
    const BYTES Request{Kind, 3, 0, 0, 0, 1, 0, 0};
    TIOPacket P;
    EXPECT_NE(Port->IOCommandSync(iocWriteRead, static_cast<std::uint32_t>(Request.Length()), Request,
                                  static_cast<std::uint32_t>(Answer.size()), 0, 0, &P, nullptr, nullptr),
              0u);
    return P;
  }

  std::unique_ptr<TSerialPortDriver> Port;
};

TEST_F(WineLine, ReadRules) {
  struct TCase {
    const char* Name;
    std::uint8_t Kind;
    TIOResult Result;
    Bytes Received;
  } Cases[] = {
      // Five bytes, a pause, the last two: one answer.
      {"frame in pieces", InPieces, iorOK, Answer},
      // Three more bytes behind the frame: the frame alone is the answer.
      {"trailing bytes", WithTrailing, iorOK, Answer},
      // The trailing bytes are stale by now, not the next answer's start.
      {"after trailing bytes", InPieces, iorOK, Answer},
      {"silence", Silent, iorTimeOut, {}},
      {"after silence", InPieces, iorOK, Answer},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TIOPacket P = Ask(C.Kind);
    EXPECT_EQ(P.WriteIOResult, iorOK);
    EXPECT_EQ(P.ReadIOResult, C.Result);
    const Bytes Got = P.BufferToRead.ToVector();
    EXPECT_EQ(Bytes(Got.begin(), Got.begin() + P.Received), C.Received);
  }
  EXPECT_TRUE(Port->GetActive());
}

}  // namespace
