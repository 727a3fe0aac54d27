#include "modbus/FunctionTable.h"

namespace modbus {

namespace {

using L = TRequestLayout;
using A = TAnswerLayout;
using D = TDataArea;
using I = TItemKind;

// The limits are the protocol's: a request or an answer must fit one
// 256-byte frame, so a bit read carries at most 2000 bits, a register read 125
// registers, a coil write 1968 coils and a register write 123 registers.
constexpr TFunctionInfo Functions[] = {
    {fcReadCoils, false, L::Range, A::ByteCount, D::OutPuts, I::Bit, 2000},
    {fcReadDiscreteInputs, false, L::Range, A::ByteCount, D::Inputs, I::Bit, 2000},
    {fcReadHoldingRegisters, false, L::Range, A::ByteCount, D::Registers, I::Register, 125},
    {fcReadInputRegisters, false, L::Range, A::ByteCount, D::AnalogReg, I::Register, 125},
    {fcWriteSingleCoil, true, L::OneCoil, A::Echo, D::OutPuts, I::Bit, 0},
    {fcWriteSingleRegister, true, L::OneRegister, A::Echo, D::Registers, I::Register, 0},
    {fcReadExceptionStatus, false, L::Bare, A::StatusByte, D::Status07, I::None, 0},
    {fcDiagnostics, false, L::Diagnostic, A::Echo, D::None, I::None, 0},
    {fcWriteMultipleCoils, true, L::Coils, A::Echo, D::OutPuts, I::Bit, 1968},
    {fcWriteMultipleRegisters, true, L::Registers, A::Echo, D::Registers, I::Register, 123},
};

}  // namespace

const TFunctionInfo* FindFunction(std::int32_t Code) {
  for (const TFunctionInfo& F : Functions)
    if (F.Code == Code) return &F;
  return nullptr;
}

const TFunctionInfo* ReadFunctionOfArea(TDataArea Area) {
  for (const TFunctionInfo& F : Functions)
    if (!F.IsWrite && F.Request == TRequestLayout::Range && F.Area == Area) return &F;
  return nullptr;
}

std::int32_t AnswerDataBytes(const TFunctionInfo& F, std::int32_t Quantity) {
  if (F.Answer != TAnswerLayout::ByteCount) return 0;
  return F.Items == TItemKind::Bit ? (Quantity + 7) / 8 : 2 * Quantity;
}

std::int32_t AnswerLength(const TFunctionInfo& F, std::int32_t Quantity) {
  switch (F.Answer) {
    case TAnswerLayout::ByteCount:
      return 5 + AnswerDataBytes(F, Quantity);
    case TAnswerLayout::Echo:
      return 8;
    case TAnswerLayout::StatusByte:
      return 5;
  }
  return 0;
}

}  // namespace modbus
