/*
 * Feeds a telnet client scripted byte sequences and compares what it separates out: data for the
 * caller, answers owed to the far side, and com-port replies it keeps. A client is started first,
 * since the way it treats an incoming DO or WILL depends on what Start already asked for. Received
 * bytes then go in through Feed, which carries half-finished commands over to the next call. The
 * outgoing direction, escaping and line settings, is checked against literal bytes, and port names
 * are parsed from a table of good and bad texts.
 */
#include <gtest/gtest.h>

#include "commport/NetworkName.h"
#include "commport/Telnet.h"

using namespace commport;
using namespace commport::telnet;

namespace {

// The received bytes in the pieces the socket gave them; what came out.
struct TFeedCase {
  const char* Name;
  // Each inner list becomes one Feed call, so a break between lists is a read boundary.
  std::vector<TBytes> Pieces;
  // Data and Reply are totals over all the pieces, not what a single Feed gave.
  TBytes Data;
  TBytes Reply;
};

TEST(Telnet, ReceivedBytesGiveDataAndTheAnswersOwed) {
  // A reply is owed when an option is refused or changes state; repeating a settled state earns
  // silence, which keeps two ends from answering each other forever. In the split 0xFF row, the
  // first Feed ends on a lone IAC and must hold it back: the next byte decides between a data byte
  // and a command.
  const TFeedCase Cases[] = {
      {"plain data", {{1, 3, 0, 7}}, {1, 3, 0, 7}, {}},
      {"a doubled 0xFF is one data byte", {{1, IAC, IAC, 2}}, {1, 0xFF, 2}, {}},
      {"a doubled 0xFF split between reads", {{1, IAC}, {IAC, 2}}, {1, 0xFF, 2}, {}},
      {"no-operation and go-ahead carry nothing", {{1, IAC, 241, 2, IAC, 249}}, {1, 2}, {}},
      {"an option we refuse, asked of us", {{IAC, DO, 24}}, {}, {IAC, WONT, 24}},
      {"an option we refuse, offered", {{IAC, WILL, 1}}, {}, {IAC, DONT, 1}},
      {"a command split three ways", {{5, IAC}, {DO}, {24, 6}}, {5, 6}, {IAC, WONT, 24}},
      {"answers to what we asked are not answered", {{IAC, DO, OptComPort, IAC, WILL, OptBinary}}, {}, {}},
      {"agreement said again is not answered",
       {{IAC, WILL, OptSuppressGoAhead, IAC, WILL, OptSuppressGoAhead, IAC, DO, OptBinary, IAC, DO,
         OptBinary}},
       {},
       {}},
      {"the far side turning off what it had on",
       {{IAC, WILL, OptBinary, IAC, WONT, OptBinary}},
       {},
       {IAC, DONT, OptBinary}},
      {"a refusal of what is off is not answered", {{IAC, WONT, 24, IAC, DONT, 24}}, {}, {}},
      {"another option's subnegotiation is skipped",
       {{7, IAC, SB, 24, 1, IAC, IAC, 2, IAC}, {SE, 8}},
       {7, 8},
       {}},
      {"a subnegotiation cut short by a command", {{IAC, SB, 24, 1, IAC, DO, 24, 9}}, {9}, {IAC, WONT, 24}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Option states persist inside a client, so a shared one would let an earlier row's agreement
    // change a later row's replies.
    TTelnetClient Client;
    Client.Start();
    TBytes Data, Reply;
    // Feed appends to both outputs: {5, IAC}, {DO}, {24, 6} leaves 5 and 6 in Data.
    for (const auto& Piece : C.Pieces) Client.Feed(Piece.data(), Piece.size(), Data, Reply);
    EXPECT_EQ(Data, C.Data);
    EXPECT_EQ(Reply, C.Reply);
  }
}

TEST(Telnet, ComPortOptionIsAskedForAndItsAnswersKept) {
  TTelnetClient Client;
  const TBytes Start = Client.Start();
  // Only the first three bytes are pinned, so the other requests may change order freely.
  EXPECT_EQ(TBytes(Start.begin(), Start.begin() + 3), (TBytes{IAC, WILL, OptComPort}));
  EXPECT_EQ(Client.ComPort(), TAnswer::Pending);

  TBytes Data, Reply;
  // The server's answer to a rate of 0x0000FFFF, its 0xFF bytes doubled,
  // split inside the value.
  const TBytes First{IAC, DO, OptComPort, IAC, SB, OptComPort, ServerOffset + SetBaudRate, 0, 0, IAC};
  // The IAC that ended First pairs with the first one here, giving 0xFF; the next two give the
  // second 0xFF; the fourth with SE closes the block, and 4 is plain data again.
  const TBytes Second{IAC, IAC, IAC, IAC, SE, 4};
  Client.Feed(First.data(), First.size(), Data, Reply);
  Client.Feed(Second.data(), Second.size(), Data, Reply);
  EXPECT_EQ(Client.ComPort(), TAnswer::Accepted);
  ASSERT_EQ(Client.ComPortReplies().size(), 1u);
  // The kept reply starts at the command code: framing and option byte are gone, doubling undone.
  EXPECT_EQ(Client.ComPortReplies()[0], (TBytes{ServerOffset + SetBaudRate, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(Data, TBytes{4});
  EXPECT_TRUE(Reply.empty());

  TTelnetClient Refused;
  Refused.Start();
  const TBytes No{IAC, DONT, OptComPort};
  Refused.Feed(No.data(), No.size(), Data, Reply);
  EXPECT_EQ(Refused.ComPort(), TAnswer::Refused);
  // DONT settles our own pending WILL, so no WONT goes back.
  EXPECT_TRUE(Reply.empty());
}

TEST(Telnet, DataAndSettingsGoOutEscaped) {
  TBytes Out;
  const TBytes In{0xFF, 1, 0xFF, 0xFF};
  Escape(In.data(), In.size(), Out);
  EXPECT_EQ(Out, (TBytes{0xFF, 0xFF, 1, 0xFF, 0xFF, 0xFF, 0xFF}));

  TLineSettings S;
  S.Rate = 9600;
  S.DataBits = 7;
  S.Parity = TParity::Even;
  S.StopBits = 2;
  // 9600 is 0x2580, sent as four bytes with the highest first; even parity is coded 3.
  EXPECT_EQ(ComPortSettings(S), (TBytes{IAC, SB, OptComPort, SetBaudRate, 0, 0,   0x25, 0x80, IAC, SE,  //
                                        IAC, SB, OptComPort, SetDataSize, 7, IAC, SE,                   //
                                        IAC, SB, OptComPort, SetParity,   3, IAC, SE,                   //
                                        IAC, SB, OptComPort, SetStopSize, 2, IAC, SE}));
}

TEST(NetworkName, GoodAndBadNames) {
  struct Case {
    const char* Text;
    bool Good;
    // Left default in the bad rows, where it is not compared.
    TNetworkName Name;
  };
  const Case Cases[] = {
      {"tcp://127.0.0.1:4001", true, {TNetworkScheme::Raw, "127.0.0.1", 4001}},
      {"rfc2217://server.local:2217", true, {TNetworkScheme::ComPort, "server.local", 2217}},
      {"TCP://moxa-1:1", true, {TNetworkScheme::Raw, "moxa-1", 1}},
      {"tcp://[::1]:65535", true, {TNetworkScheme::Raw, "::1", 65535}},
      {"rfc2217://[fe80::1]:23", true, {TNetworkScheme::ComPort, "fe80::1", 23}},
      {"tcp://host", false, {}},
      {"tcp://host:", false, {}},
      {"tcp://host:0", false, {}},
      {"tcp://host:65536", false, {}},
      {"tcp://host:123456", false, {}},
      {"tcp://host:-1", false, {}},
      {"tcp://:4001", false, {}},
      {"tcp://ho st:4001", false, {}},
      {"tcp://host: 4001", false, {}},
      {"tcp://host:4001 ", false, {}},
      {"tcp://1.2.3.256:4001", false, {}},
      {"tcp://::1:4001", false, {}},
      {"tcp://[::1:4001", false, {}},
      {"tcp://[nothost]:4001", false, {}},
      {"tcp://[::1]4001", false, {}},
      {"udp://host:4001", false, {}},
      {"telnet://host:23", false, {}},
      {"/dev/ttyUSB0", false, {}},
      {"", false, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    std::string Error;
    const auto Name = ParseNetworkName(C.Text, &Error);
    // Must be an ASSERT: the dereference below needs a value.
    ASSERT_EQ(Name.has_value(), C.Good);
    if (C.Good) {
      EXPECT_EQ(*Name, C.Name);
      EXPECT_TRUE(Error.empty());
    } else {
      EXPECT_NE(Error.find(C.Text), std::string::npos) << Error;
    }
  }
  // The scheme alone tells a network port from a serial one, before the
  // rest is checked.
  EXPECT_TRUE(HasNetworkScheme("RFC2217://host:0"));
  EXPECT_FALSE(HasNetworkScheme("ttyUSB0"));
  // The explicit length 13 keeps the zero byte; built from the bare literal, the string would end
  // before it and read as a good name.
  EXPECT_FALSE(ParseNetworkName(std::string("tcp://host:1\0", 13)).has_value());
  EXPECT_FALSE(ParseNetworkName(std::string("tcp://ho\0st:1", 13)).has_value());
}

}  // namespace
