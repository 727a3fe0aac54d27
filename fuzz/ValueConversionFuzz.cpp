// Protocol words <-> tag values for every tag type, over registers and over
// coils: words decoded and encoded again are the same words, and values in
// a type's range encoded and decoded again are the same values.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "fuzz/FuzzInput.h"
#include "modbus/ModBusRTUDriver.h"
#include "platform/MainThread.h"
#include "tags/PLCTagNumber.h"

namespace {

// Bytes of one value of a type with a conversion; 0 for the others.
int Width(TTagType T) {
  switch (T) {
    case pttShortInt:
    case pttByte:
      return 1;
    case pttSmallInt:
    case pttWord:
      return 2;
    case pttLongInt:
    case pttDWord:
    case pttFloat:
      return 4;
    case pttDouble:
      return 8;
    default:
      return 0;
  }
}

// A value of the type made of the input's bits; NaN for a float type's NaN.
double ValueOf(TTagType T, std::uint64_t Bits) {
  switch (T) {
    case pttShortInt:
      return static_cast<std::int8_t>(Bits);
    case pttByte:
      return static_cast<std::uint8_t>(Bits);
    case pttSmallInt:
      return static_cast<std::int16_t>(Bits);
    case pttWord:
      return static_cast<std::uint16_t>(Bits);
    case pttLongInt:
      return static_cast<std::int32_t>(Bits);
    case pttDWord:
      return static_cast<std::uint32_t>(Bits);
    case pttFloat: {
      float F;
      const auto B = static_cast<std::uint32_t>(Bits);
      std::memcpy(&F, &B, sizeof F);
      return F;
    }
    case pttDouble: {
      double D;
      std::memcpy(&D, &Bits, sizeof D);
      return D;
    }
    default:
      return static_cast<std::uint16_t>(Bits);
  }
}

bool Same(const TArrayOfDouble& A, const TArrayOfDouble& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (!(A[I] == B[I] || (std::isnan(A[I]) && std::isnan(B[I])))) return false;
  return true;
}

bool AnyNaN(const TArrayOfDouble& V) {
  for (double D : V)
    if (std::isnan(D)) return true;
  return false;
}

TModBusRTUDriver* Driver = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetMainThread();
  Driver = new TModBusRTUDriver(nullptr);  // lives for the whole run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  fuzz::TFuzzInput In(Data, Size);
  const std::uint8_t Pick = In.Byte();
  const auto Type = static_cast<TTagType>(Pick % 11);
  const bool Coils = Pick & 0x10;
  const std::uint8_t Swaps = In.Byte();
  const int Groups = 1 + In.Byte() % 4;
  const std::uint32_t Offset = In.Byte() % 8;

  TPLCTagNumber Tag(nullptr);
  Tag.SetAutoRead(false);
  Tag.SetMemReadFunction(Coils ? 1 : 3);
  Tag.SetTagType(Type);
  Tag.SetSwapBytes(Swaps & 1);
  Tag.SetSwapWords(Swaps & 2);
  Tag.SetSwapDWords(Swaps & 4);
  Tag.SetProtocolDriver(Driver);
  const int P = Tag.GetProtocolWordSize();
  FUZZ_CHECK(P == (Coils ? 1 : 16));

  // Protocol words that hold whole tag values.
  const int W = Width(Type);
  const int PerGroup = W * 8 > P ? W * 8 / P : 1;
  TArrayOfDouble Words;
  for (int I = 0; I < Groups * PerGroup; ++I) Words.push_back(Coils ? In.Byte() & 1 : In.Word());
  Tag.HandleCommandResult(Words, 1.0, tcInternalUpdate, ioOk, 0);

  const TArrayOfDouble Values = Tag.DecodeProtocolValues(Words, 0);
  if (Type == pttInt64 || Type == pttQWord) {
    FUZZ_CHECK(Values.empty());  // no conversion for these
  } else {
    // A single whose bits are a signalling NaN comes back quiet: only its
    // NaN-ness is kept.
    const TArrayOfDouble Back = Tag.EncodeTagValues(Values, 0);
    if (!(Type == pttFloat && AnyNaN(Values)))
      FUZZ_CHECK(Same(Back, Words));
    else
      FUZZ_CHECK(Back.size() == Words.size());
  }

  // Values in the type's range, through the words and back.
  if (W > 0 && (Type != pttDefault)) {
    TArrayOfDouble Mine;
    for (std::size_t I = 0; I < Values.size(); ++I) {
      std::uint64_t Bits = 0;
      for (int B = 0; B < 8; ++B) Bits = Bits << 8 | In.Byte();
      Mine.push_back(ValueOf(Type, Bits));
    }
    const TArrayOfDouble Sent = Tag.EncodeTagValues(Mine, 0);
    FUZZ_CHECK(Sent.size() == Words.size());
    const TArrayOfDouble Got = Tag.DecodeProtocolValues(Sent, 0);
    if (!(Type == pttFloat && AnyNaN(Mine))) FUZZ_CHECK(Same(Got, Mine));
  }

  // Any offset and any word count: no fault, no read outside the buffers.
  TArrayOfDouble Odd(Words.begin(), Words.end() - (Words.size() > 1 ? 1 : 0));
  Tag.DecodeProtocolValues(Odd, Offset);
  Tag.EncodeTagValues(Values, Offset);
  Tag.SetProtocolDriver(nullptr);
  platform::CheckSynchronize(0);
  return 0;
}
