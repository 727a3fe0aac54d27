// Which read proves the line in step after a fault: never one whose answer
// could be taken for the late answer of the request that failed, nor for the
// answer of the request to come.

#include <gtest/gtest.h>

#include <optional>

#include "modbus/LineProof.h"
#include "modbus/RTUFrames.h"

using modbus::TAnswerShape;
using modbus::TProofRead;
using modbus::TUsedArea;

namespace {

// The controller's layout: coils 0..5, motion registers in runs of four,
// the mode, the counter and the version.
const std::vector<TUsedArea> Controller = {
    {247, 1, {0, 1, 2, 3, 4, 5}},
    {247, 3, {32, 33, 34, 35, 40, 41, 42, 43, 100, 224, 254}},
};

const TAnswerShape OneRegister{247, 3, 2};
const TAnswerShape FiveCoils{247, 1, 1};
const TAnswerShape WriteRegister{247, 6, -1};

TEST(LineProof, ChoosesAReadUnlikeTheFailedAndTheNextRequest) {
  const struct {
    const char* Name;
    std::vector<TUsedArea> Areas;
    TAnswerShape Failed, Next;
    std::optional<TProofRead> Proof;
  } Cases[] = {
      {"register reads on both sides: one coil", Controller, OneRegister, OneRegister,
       TProofRead{247, 1, 0, 1}},
      {"a coil read failed, a register read next: two registers of a run", Controller, FiveCoils, OneRegister,
       TProofRead{247, 3, 32, 2}},
      {"a write failed: the smallest read unlike the next", Controller, WriteRegister, FiveCoils,
       TProofRead{247, 3, 32, 1}},
      {"addresses apart make no run of two", {{247, 3, {224, 254}}}, OneRegister, OneRegister, std::nullopt},
      {"a run lets the quantity differ",
       {{247, 3, {224, 254, 255}}},
       OneRegister,
       OneRegister,
       TProofRead{247, 3, 254, 2}},
      {"nine coils answer with two bytes",
       {{247, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}}},
       FiveCoils,
       FiveCoils,
       TProofRead{247, 1, 0, 9}},
      {"the next request's station first",
       {{1, 1, {0}}, {247, 3, {32, 33}}},
       OneRegister,
       OneRegister,
       TProofRead{247, 3, 32, 2}},
      {"another station when the next one's has nothing",
       {{1, 3, {7}}, {247, 3, {32}}},
       OneRegister,
       OneRegister,
       TProofRead{1, 3, 7, 1}},
      {"writes never prove", {{247, 6, {32, 33}}, {247, 5, {0}}}, OneRegister, OneRegister, std::nullopt},
      {"nothing known", {}, OneRegister, OneRegister, std::nullopt},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(modbus::ChooseProof(C.Areas, C.Failed, C.Next), C.Proof);
  }
}

TEST(LineProof, ShapeOfARequestIsWhatItsAnswerStartsWith) {
  const struct {
    const char* Name;
    BYTES Request;
    TAnswerShape Shape;
  } Cases[] = {
      {"one register", BYTES{0xF7, 0x03, 0x00, 0x20, 0x00, 0x01}, {247, 3, 2}},
      {"four registers", BYTES{0xF7, 0x03, 0x00, 0x20, 0x00, 0x04}, {247, 3, 8}},
      {"five coils", BYTES{0xF7, 0x01, 0x00, 0x01, 0x00, 0x05}, {247, 1, 1}},
      {"nine inputs", BYTES{0x01, 0x02, 0x00, 0x00, 0x00, 0x09}, {1, 2, 2}},
      {"a register write", BYTES{0xF7, 0x06, 0x00, 0x20, 0x00, 0x05}, {247, 6, -1}},
      {"an unknown function", BYTES{0xF7, 0x41, 0x00}, {}},
      {"too short", BYTES{0xF7}, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(modbus::ShapeOfRequest(modbus::View(C.Request)), C.Shape);
  }
  // A proof's answer looks as the answer to its request does.
  EXPECT_EQ(modbus::ShapeOfProof({247, 3, 32, 4}), (TAnswerShape{247, 3, 8}));
  EXPECT_EQ(modbus::ShapeOfProof({247, 1, 1, 5}), (TAnswerShape{247, 1, 1}));
}

}  // namespace
