/*
 * Runs the RTU driver against a line in memory and checks what it sends, what it concludes from
 * the answers and what it keeps. Tags registered with the driver form address blocks per station;
 * foreground reads and writes and explicit scan cycles then become frames, which the scripted
 * slave answers while they are being written. The tests compare the port's event list, the tags'
 * status and value, and the blocks that cache scanned values. Since a scan cycle does its work
 * only when the test calls for it, the order of events is exact. Driver state lasts through a
 * test, so the order of steps and table rows often matters.
 */
#include <gtest/gtest.h>

#include <future>

#include "modbus/ModBusRTUDriver.h"
#include "platform/Exception.h"
#include "tests/common/WireCRC.h"
#include "tests/modbus/DriverFixture.h"

using namespace mbtest;

namespace {

using Events = std::vector<std::string>;

// Gives each test its own open port and driver, already joined, so that no suspicion about the
// line or registered tag passes from one test to the next.
class ModBusDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Port.SetActive(true);
    Driver.SetCommunicationPort(&Port);
  }
  // Makes a tag on the driver and keeps it in Tags. The reference survives growth of the vector,
  // because the tag itself lives behind a unique_ptr; it ends when the entry is popped.
  TPLCTagNumber& Tag(const TTagSetup& S) {
    Tags.push_back(MakeTag(&Driver, S));
    return *Tags.back();
  }
  // Gives the record of a station for looking at its blocks. A registered tag must have made that
  // station first, since FindStation returns null for an unknown one.
  TModBusPLC& Station(int Number) {
    TModBusPLC* P = Driver.FindStation(Number);
    EXPECT_NE(P, nullptr);
    return *P;
  }

  // Members are destroyed in reverse order: the tags go first, then the driver they are registered
  // with, and the port last. Reordering them would let the driver outlive its port.
  TLinePort Port;
  TTestDriver Driver;
  std::vector<std::unique_ptr<TPLCTagNumber>> Tags;
};

// Registration ---------------------------------------------------------------

TEST_F(ModBusDriverTest, RegistrationDecidesValidityAndStations) {
  // Stations 0 and 256 are refused without leaving a record, while read function 5 on station 247
  // makes the record but an invalid tag. That row comes before 247 with function 3, so it shows
  // that the invalid tag alone makes the station.
  const struct {
    int Station;
    int ReadFunction;
    bool Valid;
    bool StationMade;
  } Cases[] = {
      {0, 3, false, false}, {256, 3, false, false}, {247, 5, false, true}, {247, 3, true, true},
      {12, 1, true, true},  {13, 2, true, true},    {14, 4, true, true},
  };
  for (const auto& C : Cases) {
    TPLCTagNumber& T =
        Tag({.Station = C.Station, .Address = 40, .ReadFunction = C.ReadFunction, .AutoRead = true});
    EXPECT_TRUE(Driver.IsMyTag(&T)) << C.Station << "/" << C.ReadFunction;
    EXPECT_EQ(T.GetValidTag(), C.Valid) << C.Station << "/" << C.ReadFunction;
    EXPECT_EQ(Driver.FindStation(C.Station) != nullptr, C.StationMade) << C.Station;
  }
  // Each read function fills its own map; function 5 registers no address.
  EXPECT_TRUE(Station(247).OutPuts->Blocks.empty());
  EXPECT_EQ(BlocksOf(*Station(247).Registers), Events{"[40..40]"});
  EXPECT_EQ(BlocksOf(*Station(12).OutPuts), Events{"[40..40]"});
  EXPECT_EQ(BlocksOf(*Station(13).Inputs), Events{"[40..40]"});
  EXPECT_EQ(BlocksOf(*Station(14).AnalogReg), Events{"[40..40]"});
  // Seven registrations leave four stations, 12, 13, 14 and 247: the refused numbers add none and
  // the two tags on 247 share one.
  EXPECT_EQ(Driver.PModbusPLC.size(), 4u);
}

TEST_F(ModBusDriverTest, TagsShareAStationAndItsBlocks) {
  TPLCTagNumber& A = Tag({.Address = 8, .AutoRead = true});
  Tag({.Address = 10, .AutoRead = true});
  // Covers registers 20 and 21. Nine unused registers, 11 to 19, lie between it and the tag at 10,
  // which is within the hole limit of 10, so one block spans 8..21.
  TPLCTagNumber& Wide = Tag({.Address = 20, .Type = pttLongInt, .AutoRead = true});  // two registers
  ASSERT_EQ(Driver.PModbusPLC.size(), 1u);
  EXPECT_EQ(BlocksOf(*Station(247).Registers), Events{"[8..21]"});
  EXPECT_EQ(Station(247).Registers->GetMaxHole(), 10);
  EXPECT_EQ(Station(247).Registers->GetMaxBlockItems(), 125);
  EXPECT_EQ(Station(247).OutPuts->GetMaxHole(), 50);
  EXPECT_EQ(Station(247).Inputs->GetMaxBlockItems(), 2000);

  // Removal shrinks the block to the addresses still in use, here from its end and below from its
  // start.
  Driver.RemoveTag(&Wide);
  EXPECT_EQ(BlocksOf(*Station(247).Registers), Events{"[8..10]"});
  Driver.RemoveTag(&A);
  EXPECT_EQ(BlocksOf(*Station(247).Registers), Events{"[10..10]"});
  EXPECT_NE(Driver.FindStation(247), nullptr) << "a station record stays";
}

TEST_F(ModBusDriverTest, RegisteringTwiceOrRemovingAStrangerKeepsTheCounts) {
  TPLCTagNumber& A = Tag({.Address = 8, .AutoRead = true});
  // The refused second registration must not count the address again, or the single removal at the
  // end would leave a block behind.
  EXPECT_THROW(Driver.AddTag(&A), Exception);
  EXPECT_EQ(Driver.GetTagCount(), 1);

  // A tag at the same address that the driver does not know.
  TPLCTagNumber& Stranger = Tag({.Address = 8});
  // The stranger shares address 8 with A, but without AutoRead it was never counted in the block.
  // Removing it must not use up the count that A holds.
  Driver.RemoveTag(&Stranger);
  EXPECT_EQ(BlocksOf(*Station(247).Registers), Events{"[8..8]"});

  Driver.RemoveTag(&A);
  EXPECT_TRUE(Station(247).Registers->Blocks.empty()) << "one registration, one removal";
}

// The size is in bits for one item: 1 for the coil and input functions, 16 for the register
// functions and also for functions without a word type, such as 7 and 0, which leave Type as it
// came in.
TEST_F(ModBusDriverTest, SizeOfTagFollowsTheFunction) {
  const struct {
    int Function;
    int Size;
    TProtocolTagType Type;
  } Cases[] = {{1, 1, ptBit},   {2, 1, ptBit},   {5, 1, ptBit},    {15, 1, ptBit},    {3, 16, ptWord},
               {4, 16, ptWord}, {6, 16, ptWord}, {16, 16, ptWord}, {7, 16, ptDouble}, {0, 16, ptDouble}};
  TPLCTagNumber& T = Tag({});
  for (const auto& C : Cases) {
    T.SetMemReadFunction(static_cast<std::uint32_t>(C.Function));
    T.SetMemWriteFunction(static_cast<std::uint32_t>(C.Function));
    for (bool IsWrite : {false, true}) {
      TProtocolTagType Type = ptDouble;  // unchanged unless the function has a word type
      EXPECT_EQ(Driver.SizeOfTag(&T, IsWrite, Type), C.Size) << C.Function;
      EXPECT_EQ(Type, C.Type) << C.Function;
    }
  }
  // Different functions for the two directions show that IsWrite picks which one decides.
  T.SetMemReadFunction(3);
  T.SetMemWriteFunction(5);
  TProtocolTagType Type = ptDouble;
  EXPECT_EQ(Driver.SizeOfTag(&T, false, Type), 16);
  EXPECT_EQ(Type, ptWord);
  EXPECT_EQ(Driver.SizeOfTag(&T, true, Type), 1);
  EXPECT_EQ(Type, ptBit);
  EXPECT_EQ(Driver.SizeOfTag(nullptr, false, Type), 16);
}

// The limit counts the unused addresses between two used ones. From 8 to 24 there are 15 (9..23),
// from 0 to 60 there are 59, so the settings below are the smallest that join each pair. The
// register setting covers both register maps and leaves the coils alone.
TEST_F(ModBusDriverTest, HoleSettingsRegroupEveryStation) {
  Tag({.Address = 8, .AutoRead = true});
  Tag({.Address = 24, .AutoRead = true});
  Tag({.Address = 8, .ReadFunction = 4, .AutoRead = true});
  Tag({.Address = 24, .ReadFunction = 4, .AutoRead = true});
  Tag({.ReadFunction = 1, .AutoRead = true});
  Tag({.Address = 60, .ReadFunction = 1, .AutoRead = true});
  EXPECT_EQ(BlocksOf(*Station(247).Registers), (Events{"[8..8]", "[24..24]"}));
  Driver.SetRegisterMaxHole(15);
  EXPECT_EQ(BlocksOf(*Station(247).Registers), Events{"[8..24]"});
  EXPECT_EQ(BlocksOf(*Station(247).AnalogReg), Events{"[8..24]"});
  EXPECT_EQ(BlocksOf(*Station(247).OutPuts), (Events{"[0..0]", "[60..60]"}));
  Driver.SetOutputMaxHole(59);
  EXPECT_EQ(BlocksOf(*Station(247).OutPuts), Events{"[0..60]"});

  // A station that appears later takes the current settings.
  Driver.SetInputMaxHole(3);
  Tag({.Station = 9, .ReadFunction = 2, .AutoRead = true});
  EXPECT_EQ(Station(9).Inputs->GetMaxHole(), 3);
  EXPECT_EQ(Station(9).Registers->GetMaxHole(), 15);
}

// Exchanges ------------------------------------------------------------------

TEST_F(ModBusDriverTest, ReadAsksForThreeBytesThenTheRest) {
  // The first three bytes of an answer tell how long the rest is. One register makes 7 bytes, read
  // as 3 and 4; the echo of a write makes 8, read as 3 and 5. The value 132 is the model slave's
  // register content, the address plus 100.
  TPLCTagNumber& T = Tag({.Address = 32, .WriteFunction = 6});
  T.Read();
  EXPECT_EQ(T.GetLastSyncReadStatus(), ioOk);
  EXPECT_EQ(T.GetValue(), 132);
  EXPECT_EQ(Port.Events, (Events{"W F7 03 00 20 00 01 91 56", "R 3", "R 4"}));
  EXPECT_EQ(Port.Delays, std::vector<std::uint32_t>{5}) << "the internal delay goes with the first command";
  EXPECT_EQ(Port.GetLockedBy(), 0u) << "the reservation is released";

  Port.Events.clear();
  // -2 goes out as the word FF FE, 65536 - 2.
  T.Write(-2.0);
  EXPECT_EQ(T.GetLastSyncWriteStatus(), ioOk);
  EXPECT_EQ(Port.Events, (Events{"W F7 06 00 20 FF FE 5C E6", "R 3", "R 5"}));
}

// The rows form a sequence on one driver. What a row leaves behind, a time-out or a wrong answer,
// decides whether the next row discards input before its request and checks for quiet after its
// answer. Moving a row changes the events expected of its neighbour.
TEST_F(ModBusDriverTest, OutcomesOfOneExchange) {
  const struct {
    const char* Name;
    std::function<TFrame(const TFrame&)> Slave;
    TProtocolIOResult Result;
    Events Expected;
  } Cases[] = {
      // After a failure the line is suspect: an answer counts only when the
      // line stays quiet after it. After a time-out the next request also
      // waits first, until the late answer can no longer begin.
      {"silent", [](const TFrame&) { return TFrame{}; }, ioEmptyPacket, {"W F7 03 00 20 00 01 91 56", "R 3"}},
      {"exception after a time-out",
       [](const TFrame&) {
         // Five bytes in all: three show the exception and two finish its CRC. The quiet line
         // found afterwards ends the suspicion, so the next row starts without a discard.
         return TPtyPeer::WithCRC({0xF7, 0x83, 0x02});
       },
       ioIllegalRegAddress,
       {"D 0", "W F7 03 00 20 00 01 91 56", "R 3", "R 2", "D 0"}},
      {"other station drained",
       [](const TFrame&) {
         // The station is wrong within the first three bytes, so the other four of the seven are
         // discarded rather than read as an answer.
         return TPtyPeer::WithCRC({0x01, 0x03, 0x02, 0x00, 0x0C});
       },
       ioCommError,
       {"W F7 03 00 20 00 01 91 56", "R 3", "D 4"}},
      {"byte count of another request drained",
       [](const TFrame&) {
         // A byte count of 4 where one register needs 2 makes a frame of 9 bytes; three are read
         // and six discarded.
         return TPtyPeer::WithCRC({0xF7, 0x03, 0x04, 0, 1, 0, 2});
       },
       ioCommError,
       {"W F7 03 00 20 00 01 91 56", "R 3", "D 6"}},
      {"good answer after a garbled one",
       [](const TFrame& Req) { return TPtyPeer::GoodAnswer(Req); },
       ioOk,
       {"W F7 03 00 20 00 01 91 56", "R 3", "R 4", "D 0"}},
      {"truncated",
       [](const TFrame&) {
         // Four bytes of seven: the second read wants four and gets one. An answer that began and
         // broke off is ioTimeOut, while no byte at all is ioEmptyPacket.
         return TFrame{0xF7, 0x03, 0x02, 0x00};
       },
       ioTimeOut,
       {"W F7 03 00 20 00 01 91 56", "R 3", "R 4"}},
      {"good answer after the rest timed out",
       [](const TFrame& Req) { return TPtyPeer::GoodAnswer(Req); },
       ioOk,
       {"D 0", "W F7 03 00 20 00 01 91 56", "R 3", "R 4", "D 0"}},
      {"good answer on a trusted line",
       [](const TFrame& Req) { return TPtyPeer::GoodAnswer(Req); },
       ioOk,
       {"W F7 03 00 20 00 01 91 56", "R 3", "R 4"}},
  };
  TPLCTagNumber& T = Tag({.Address = 32, .WriteFunction = 6});
  for (const auto& C : Cases) {
    Port.Events.clear();
    // Resets only the port between rows; what the driver believes about the line carries over on
    // purpose.
    Port.Line.clear();
    Port.Slave = C.Slave;
    T.Read();
    EXPECT_EQ(T.GetLastSyncReadStatus(), C.Result) << C.Name;
    EXPECT_EQ(Port.Events, C.Expected) << C.Name;
    EXPECT_TRUE(Port.Line.empty()) << C.Name;
  }
}

// Answers that are not exactly the answer to the request never change a
// value: neither the tag's nor the cache's.
TEST_F(ModBusDriverTest, AnswersAreCheckedAgainstTheirRequest) {
  // Makes a slave that ignores the request and sends fixed bytes. Their CRC is correct, so a row
  // can fail only by its content and not by a damaged frame.
  const auto Frame = [](std::initializer_list<std::uint8_t> Bytes) {
    return [F = TPtyPeer::WithCRC(Bytes)](const TFrame&) { return F; };
  };
  const struct {
    const char* Name;
    bool Write;
    int WriteFunction;
    std::function<TFrame(const TFrame&)> Slave;
    TProtocolIOResult Result;
  } Cases[] = {
      {"short register answer", false, 6, Frame({0xF7, 0x03, 0x02, 0x00, 0x07}), ioCommError},
      {"long register answer", false, 6, Frame({0xF7, 0x03, 0x06, 0, 7, 0, 8, 0, 9}), ioCommError},
      {"answer of another function", false, 6, Frame({0xF7, 0x04, 0x04, 0, 7, 0, 8}), ioCommError},
      {"echo of another register", true, 6, Frame({0xF7, 0x06, 0x00, 0x21, 0x00, 0x05}), ioCommError},
      {"echo of another value", true, 6, Frame({0xF7, 0x06, 0x00, 0x20, 0x00, 0x06}), ioCommError},
      {"multiple write echo of another quantity", true, 16, Frame({0xF7, 0x10, 0x00, 0x20, 0x00, 0x01}),
       ioCommError},
      {"multiple write echo of another address", true, 16, Frame({0xF7, 0x10, 0x00, 0x22, 0x00, 0x02}),
       ioCommError},
      {"exception to function 15", true, 15, Frame({0xF7, 0x8F, 0x02}), ioIllegalRegAddress},
      {"exception to function 16", true, 16, Frame({0xF7, 0x90, 0x03}), ioIllegalValue},
      {"exception code without a name", false, 6, Frame({0xF7, 0x83, 0x0B}), ioPLCError},
      {"exception code 0", false, 6, Frame({0xF7, 0x83, 0x00}), ioPLCError},
  };
  // A scanned tag whose block holds the cached value, and the tag under test
  // (two registers, so that function 16 has a quantity of its own).
  Tag({.Address = 32, .WriteFunction = 6, .Type = pttLongInt, .AutoRead = true});
  // The block made by the scanned tag above. It stays valid through the loop because that tag
  // remains registered while the tags under test come and go.
  TRegisterRange& Block = *Station(247).Registers->Blocks.at(0);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPLCTagNumber& T = Tag({.Address = 32, .WriteFunction = C.WriteFunction, .Type = pttLongInt});
    // Function 15 writes coils, so this tag must read coils too; the reading before the bad answer
    // then uses function 1.
    if (C.WriteFunction == 15) T.SetMemReadFunction(1);
    // A good reading comes first, so that each row starts from a known value that a wrongly
    // accepted answer would change.
    Port.Slave = [](const TFrame& Req) { return TPtyPeer::GoodAnswer(Req); };
    T.Read();
    ASSERT_EQ(T.GetLastSyncReadStatus(), ioOk);
    const double Before = T.GetValue();
    const std::vector<double> Cached = Block.FValues;

    Port.Line.clear();
    Port.Slave = C.Slave;
    if (C.Write) {
      T.Write(5.0);
      EXPECT_EQ(T.GetLastSyncWriteStatus(), C.Result);
    } else {
      T.Read();
      EXPECT_EQ(T.GetLastSyncReadStatus(), C.Result);
    }
    EXPECT_EQ(T.GetValue(), Before);
    EXPECT_EQ(Block.FValues, Cached);
    // Destroys the tag under test and ends the reference T; only the scanned tag at the front
    // stays for the next row.
    Tags.pop_back();
  }
}

// A write frame has room for 246 data bytes: 123 registers of two bytes, or 1968 coils at eight to
// a byte. One item more is refused before anything is sent.
TEST_F(ModBusDriverTest, RequestsPastTheProtocolLimitsNeverReachTheLine) {
  struct TOutcome : TObject {
    std::vector<TProtocolIOResult> Results;
    // Keeps only the result of each command; the rest of the callback's arguments does not matter
    // here.
    void Got(const TArrayOfDouble&, TDateTime, TTagCommand, TProtocolIOResult R, std::int32_t) {
      Results.push_back(R);
    }
  } Outcome;
  const struct {
    int Function;
    int Size;
    TProtocolIOResult Result;
  } Cases[] = {{16, 124, ioDriverError},
               {16, 200, ioDriverError},
               {15, 1969, ioDriverError},
               {16, 123, ioOk},
               {15, 1968, ioOk}};
  for (const auto& C : Cases) {
    TTagRec Rec;
    Rec.Station = 247;
    Rec.Address = 0;
    Rec.Size = C.Size;
    Rec.ReadFunction = C.Function == 15 ? 1 : 3;
    Rec.WriteFunction = C.Function;
    Rec.CallBack = TTagCommandCallBack(&Outcome, &TOutcome::Got);
    Port.Events.clear();
    // Gives one value for each item, so that a refusal comes from the quantity and not from
    // missing values. The result is checked right after the call, which means the callback has to
    // run before Write returns.
    Driver.Write(Rec, TArrayOfDouble(static_cast<std::size_t>(C.Size), 1.0));
    ASSERT_FALSE(Outcome.Results.empty());
    EXPECT_EQ(Outcome.Results.back(), C.Result) << C.Function << "/" << C.Size;
    // The line must stay untouched exactly when the request is refused.
    EXPECT_EQ(Port.Events.empty(), C.Result != ioOk) << C.Function << "/" << C.Size;
  }
}

// Three reasons for sending nothing are told apart from a silent device: no frame exists for the
// function, the port is closed, or the driver has no port. The last has a result of its own,
// ioNullDriver.
TEST_F(ModBusDriverTest, RequestsThatCannotGoOnTheLine) {
  TPLCTagNumber& T = Tag({.Address = 32, .ReadFunction = 9});  // function 9 has no frame
  T.Read();
  EXPECT_EQ(T.GetLastSyncReadStatus(), ioDriverError);
  EXPECT_TRUE(Port.Events.empty());

  // A closed port is not a silent controller: nothing was sent at all.
  Port.SetActive(false);
  T.SetMemReadFunction(3);
  T.Read();
  EXPECT_EQ(T.GetLastSyncReadStatus(), ioDriverError);
  T.SetMemWriteFunction(6);
  T.Write(5.0);
  EXPECT_EQ(T.GetLastSyncWriteStatus(), ioDriverError);
  // The refused write must not show in the tag, which has never had a good reading.
  EXPECT_EQ(T.GetValue(), 0);

  Driver.SetCommunicationPort(nullptr);
  T.Read();
  EXPECT_EQ(T.GetLastSyncReadStatus(), ioNullDriver);
  EXPECT_TRUE(Port.Events.empty());
}

// The line is found silent while its last exchange went unanswered, and no
// longer once one is answered; a refusal is an answer.
TEST_F(ModBusDriverTest, LineFoundSilentUntilAnAnswer) {
  TPLCTagNumber& T = Tag({.Address = 32});
  EXPECT_FALSE(Driver.LineFoundSilent());
  // The steps build on each other: the driver remembers only the last exchange, so silence has to
  // be found again after a good answer.
  const struct {
    std::function<TFrame(const TFrame&)> Slave;
    bool Silent;
  } Steps[] = {
      {[](const TFrame&) { return TFrame{}; }, true},
      {[](const TFrame& Req) { return TPtyPeer::GoodAnswer(Req); }, false},
      {[](const TFrame&) { return TFrame{}; }, true},
      {[](const TFrame&) {
         return testsupport::WithWireCRC({0xF7, 0x83, 0x02});
       },
       false},
  };
  for (const auto& Step : Steps) {
    Port.Slave = Step.Slave;
    T.Read();
    EXPECT_EQ(Driver.LineFoundSilent(), Step.Silent) << T.GetLastSyncReadStatus();
  }
}

// What the controller keeps of a value: a register the low 16 bits of its
// whole part, read back by the tag's type; a coil 0 or 1. Asking sends nothing.
TEST_F(ModBusDriverTest, HeldValueFollowsTheWordAndTheTagType) {
  // Worked values: 70000 - 65536 = 4464, and 40000 read back as a signed word is 40000 - 65536 =
  // -25536. For a register 1.5 loses its fraction, but a coil is set by anything other than zero,
  // so -0.5 gives 1.
  const struct {
    int ReadFunction, WriteFunction;
    TTagType Type;
    double Value, Held;
  } Cases[] = {
      {3, 6, pttDefault, 70000, 4464}, {3, 16, pttDefault, 70000, 4464}, {3, 6, pttDefault, 65535, 65535},
      {3, 6, pttDefault, -1, 65535},   {3, 6, pttDefault, 1.5, 1},       {3, 6, pttSmallInt, 40000, -25536},
      {3, 6, pttSmallInt, -250, -250}, {1, 5, pttDefault, 5, 1},         {1, 15, pttDefault, -0.5, 1},
      {1, 5, pttDefault, 0, 0},
  };
  for (const auto& C : Cases) {
    TPLCTagNumber& T = Tag(
        {.Address = 32, .ReadFunction = C.ReadFunction, .WriteFunction = C.WriteFunction, .Type = C.Type});
    EXPECT_EQ(T.HeldValue(C.Value), C.Held) << C.WriteFunction << ": " << C.Value;
  }
  EXPECT_TRUE(Port.Events.empty());
}

TEST_F(ModBusDriverTest, ConfirmedWritesAndFaultsReachTheCache) {
  // This scanned tag makes the block. The writer has no AutoRead and adds nothing to it, yet its
  // results must reach the block by address.
  Tag({.Address = 32, .WriteFunction = 6, .AutoRead = true});
  TPLCTagNumber& Writer = Tag({.Address = 32, .WriteFunction = 6});
  TRegisterRange& Block = *Station(247).Registers->Blocks.at(0);

  Writer.Write(4321.0);
  // The acknowledged write puts the new value in the cache without a reading in between.
  EXPECT_EQ(Block.FValues.at(0), 4321);
  EXPECT_EQ(Block.LastError, ioOk);

  Port.Slave = [](const TFrame&) { return TPtyPeer::WithCRC({0xF7, 0x86, 0x04}); };
  Writer.Write(5.0);
  EXPECT_EQ(Writer.GetLastSyncWriteStatus(), ioPLCError);
  EXPECT_EQ(Block.FValues.at(0), 4321) << "a refused write leaves the cache";

  // A failed foreground read marks the block with its error and counts a fault but keeps the last
  // value, so readers of the cache see both.
  Port.Slave = [](const TFrame&) { return TPtyPeer::WithCRC({0xF7, 0x83, 0x02}); };
  Writer.Read();
  EXPECT_EQ(Block.LastError, ioIllegalRegAddress);
  EXPECT_EQ(Block.GetReadFaults(), 1u);
  EXPECT_EQ(Block.FValues.at(0), 4321);

  // Function 7 keeps the station's status.
  TPLCTagNumber& Status = Tag({.ReadFunction = 7});
  Port.Slave = [](const TFrame& Req) { return TPtyPeer::GoodAnswer(Req); };
  Status.Read();
  // The three start with values a good answer cannot give, so the checks below show that
  // GetStatus07 filled them in.
  double Value = 0;
  TDateTime Stamp = 0;
  TProtocolIOResult Last = ioNone;
  ASSERT_TRUE(Driver.GetStatus07(247, Value, Stamp, Last));
  EXPECT_EQ(Value, 5);
  EXPECT_EQ(Last, ioOk);
  EXPECT_GT(Stamp, 0);
}

TEST_F(ModBusDriverTest, CachedValuesByStationAndFunction) {
  // No tag has made station 99 yet. The query fails with one fault and no values, instead of
  // giving zeros that could pass for a reading.
  TTagRec Rec;
  Rec.Station = 99;
  Rec.Address = 32;
  Rec.Size = 2;
  Rec.ReadFunction = 3;
  TScanReadRec Values;
  EXPECT_EQ(Driver.GetValue(Rec, Values), ioDriverError);
  EXPECT_TRUE(Values.Values.empty());
  EXPECT_EQ(Values.ReadFaults, 1u);
  EXPECT_EQ(Values.ReadsOK, 0u);

  Tag({.Address = 32, .Type = pttLongInt, .AutoRead = true});
  Rec.Station = 247;
  // A fresh record for each query, so that no count or value from the one before can satisfy the
  // checks.
  Values = TScanReadRec();
  EXPECT_EQ(Driver.GetValue(Rec, Values), ioNone) << "registered but never read";
  EXPECT_EQ(Values.ReadFaults, 1u);

  Driver.Scan();
  Values = TScanReadRec();
  EXPECT_EQ(Driver.GetValue(Rec, Values), ioOk);
  // One scan reads both registers of the block; 32 and 33 hold 132 and 133 in the model slave.
  EXPECT_EQ(Values.Values, (TArrayOfDouble{132, 133}));
  EXPECT_EQ(Values.ReadsOK, 1u);
  EXPECT_EQ(Values.ReadFaults, 0u);
}

// Scan planner ---------------------------------------------------------------

TEST_F(ModBusDriverTest, ScanWithNothingToReadSleepsUntilWoken) {
  // With nothing to read, both cycles ask for a sleep that only a wake-up ends, rather than a
  // short one that would keep the thread turning.
  EXPECT_EQ(Driver.Scan(), ScanSleepUntilWoken);
  Tag({.ReadFunction = 5, .AutoRead = true});  // a station without blocks
  EXPECT_EQ(Driver.Scan(), ScanSleepUntilWoken);
  EXPECT_TRUE(Port.Events.empty());
  EXPECT_TRUE(Driver.GetProtocolReady());
}

TEST_F(ModBusDriverTest, ScanReadsDueBlocksThenTheStalest) {
  // Addresses 10 and 100 are too far apart to share a block, so Regs[0] and Regs[1] below are
  // separate blocks with ages of their own.
  Tag({.Address = 10, .AutoRead = true});
  Tag({.Address = 100, .AutoRead = true});
  Tag({.ReadFunction = 1, .AutoRead = true});
  auto& Regs = Station(247).Registers->Blocks;
  auto& Coils = Station(247).OutPuts->Blocks;
  // TDateTime counts days, and a day has 86400000 ms.
  const TDateTime Ms = 1.0 / 86400000.0;
  const TDateTime Now = CurrentDateTime();

  // Due blocks are read in map order (coils first); then the cycle sleeps 1 ms.
  Regs[1]->SetLastUpdate(0);
  Coils[0]->SetLastUpdate(0);
  Regs[0]->SetLastUpdate(Now);
  EXPECT_EQ(Driver.Scan(), 1);
  // The lone coil answers with one data byte, 6 bytes read as 3 and 3; the register answers with
  // 7, read as 3 and 4.
  EXPECT_EQ(Port.Events,
            (Events{"W F7 01 00 00 00 01 E9 5C", "R 3", "R 3", "W F7 03 00 64 00 01 D1 43", "R 3", "R 4"}));

  // Nothing due: the stalest block is read anyway and the scan goes on at once.
  Port.Events.clear();
  // Ages of 400, 300 and 100 ms are all below the update time of 1000 ms, so nothing is due and
  // the register at 10 is the stalest.
  Regs[0]->SetLastUpdate(Now - 400 * Ms);
  Regs[1]->SetLastUpdate(Now - 300 * Ms);
  Coils[0]->SetLastUpdate(Now - 100 * Ms);
  EXPECT_EQ(Driver.Scan(), 0);
  ASSERT_FALSE(Port.Events.empty());
  EXPECT_EQ(Port.Events[0], "W F7 03 00 0A 00 01 B0 9E");

  // Without ReadSomethingAlways it sleeps until the first block falls due.
  Port.Events.clear();
  Driver.SetReadSomethingAlways(false);
  Regs[0]->SetLastUpdate(CurrentDateTime() - 400 * Ms);
  Regs[1]->SetLastUpdate(CurrentDateTime());
  Coils[0]->SetLastUpdate(CurrentDateTime());
  const std::int32_t Sleep = Driver.Scan();
  EXPECT_TRUE(Port.Events.empty());
  // The block read 400 ms ago falls due in 1000 - 400 = 600 ms; the lower bound leaves room for
  // the time the test itself takes.
  EXPECT_GT(Sleep, 500);
  EXPECT_LE(Sleep, 600);

  // A block falling due within DueTogetherMs is read with the due one, and
  // the cycle then sleeps until the next block falls due, not 1 ms.
  Regs[0]->SetLastUpdate(CurrentDateTime() - (1000 - DueTogetherMs / 2) * Ms);
  Regs[1]->SetLastUpdate(0);
  Coils[0]->SetLastUpdate(CurrentDateTime());
  const std::int32_t Next = Driver.Scan();
  EXPECT_EQ(Port.Events,
            (Events{"W F7 03 00 0A 00 01 B0 9E", "R 3", "R 4", "W F7 03 00 64 00 01 D1 43", "R 3", "R 4"}));
  // The coil, updated just now, is the next to fall due, in about 1000 ms.
  EXPECT_GT(Next, 500);
  EXPECT_LE(Next, 1000);
}

TEST_F(ModBusDriverTest, ScanOfAClosedPortLooksAgainLater) {
  Tag({.Address = 10, .AutoRead = true});
  // Makes the block due, so that the long sleep can come only from the port and not from a lack of
  // work.
  Station(247).Registers->Blocks[0]->SetLastUpdate(0);
  Port.SetActive(false);
  EXPECT_EQ(Driver.Scan(), ScanSleepUntilWoken);
  Driver.SetCommunicationPort(nullptr);
  EXPECT_EQ(Driver.Scan(), ScanSleepUntilWoken);
  EXPECT_TRUE(Port.Events.empty());
}

// While a scan waits for the device, other threads must still be able to read cached values, so
// the driver lets go of FReadCS around the exchange. A foreground command holds it throughout.
TEST_F(ModBusDriverTest, ScanFreesTheCacheWhileOnTheLine) {
  Tag({.Address = 10, .AutoRead = true});
  Station(247).Registers->Blocks[0]->SetLastUpdate(0);
  // Whether another thread could take the read lock during each read half.
  std::vector<bool> Free;
  Port.DuringRead = [&] {
    // The lock is tried from another thread, because DuringRead runs on the thread of the command,
    // which may hold it itself. Waiting for the result keeps the attempt inside the read half.
    Free.push_back(std::async(std::launch::async, [&] {
                     const bool Got = Driver.FReadCS.try_lock();
                     if (Got) Driver.FReadCS.unlock();
                     return Got;
                   }).get());
  };
  Driver.Scan();
  // One entry for each read half, the first three bytes and the rest.
  EXPECT_EQ(Free, (std::vector<bool>{true, true}));

  Free.clear();
  Tags[0]->Read();
  EXPECT_EQ(Free, (std::vector<bool>{false, false})) << "a foreground read keeps its locks";
}

// The block limit of 125 counts used registers, so with holes a block can span more than one
// request may ask for. The scan splits it: 1241 addresses make nine pieces of 125 and one of 116.
TEST_F(ModBusDriverTest, WideBlockIsReadInPiecesARequestCanCarry) {
  // 125 used registers ten apart: one block spanning 1241 addresses.
  for (int a = 0; a <= 1240; a += 10) Tag({.Address = a, .AutoRead = true});
  ASSERT_EQ(BlocksOf(*Station(247).Registers), Events{"[0..1240]"});
  TRegisterRange& Block = *Station(247).Registers->Blocks[0];
  Block.SetLastUpdate(0);
  std::vector<std::string> Requests;
  Port.Slave = [&](const TFrame& Req) {
    // Bytes 2 to 5 of a request are the address and the quantity: 04 65 is 1125 and 00 74 is 116.
    Requests.push_back(ToHex(BYTES(TFrame(Req.begin() + 2, Req.begin() + 6))));
    return TPtyPeer::GoodAnswer(Req);
  };
  Driver.Scan();
  ASSERT_EQ(Requests.size(), 10u);
  EXPECT_EQ(Requests[0], "00 00 00 7D");
  EXPECT_EQ(Requests[1], "00 7D 00 7D");
  EXPECT_EQ(Requests[9], "04 65 00 74") << "the rest: 1125..1240";
  EXPECT_EQ(Block.FValues.at(1240), 1340);
  EXPECT_FALSE(Block.NeedRefresh());

  // A piece that fails ends the read; the block stays due.
  Requests.clear();
  Block.SetLastUpdate(0);
  Port.Slave = [&](const TFrame& Req) {
    Requests.push_back(ToHex(BYTES(TFrame(Req.begin() + 2, Req.begin() + 6))));
    // The request has already been counted here, so the second one is refused while the first
    // piece succeeds.
    return Requests.size() == 2 ? TPtyPeer::WithCRC({0xF7, 0x83, 0x03}) : TPtyPeer::GoodAnswer(Req);
  };
  Driver.Scan();
  EXPECT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Block.LastError, ioIllegalValue);
  // The first piece did arrive, but the block counts as read only when every piece has, so the
  // next scan takes it up again.
  EXPECT_TRUE(Block.NeedRefresh());
}

TEST_F(ModBusDriverTest, FailedBlockReadStaysDue) {
  Tag({.Address = 10, .AutoRead = true});
  TRegisterRange* Block = Station(247).Registers->Blocks[0].get();
  Block->SetLastUpdate(0);
  Port.Slave = [](const TFrame&) { return TFrame{}; };
  Driver.Scan();
  EXPECT_TRUE(Block->NeedRefresh());
  EXPECT_EQ(Block->GetReadFaults(), 1u) << "the tags of the block learn of the failure";
  EXPECT_EQ(Block->LastError, ioEmptyPacket);
  EXPECT_EQ(Block->FValues.at(0), 0) << "and nothing else is stored";

  // The last update is not reset before this scan: the block is read again only because the
  // failure left it due.
  Port.Slave = [](const TFrame& Req) { return TPtyPeer::GoodAnswer(Req); };
  Driver.Scan();
  EXPECT_FALSE(Block->NeedRefresh());
  EXPECT_EQ(Block->FValues.at(0), 110);
}

TEST_F(ModBusDriverTest, DestroyingTheDriverReleasesItsTags) {
  // A driver of its own, because it has to be destroyed inside the test while the tag lives on.
  auto Own = std::make_unique<TTestDriver>();
  Own->SetCommunicationPort(&Port);
  auto T = MakeTag(Own.get(), {.Address = 10, .AutoRead = true});
  EXPECT_TRUE(Own->IsMyTag(T.get()));
  Own.reset();
  // The driver must clear the tag's pointer as it goes; otherwise the tag, destroyed later, would
  // reach for a driver that no longer exists.
  EXPECT_EQ(T->GetProtocolDriver(), nullptr);
}

}  // namespace
