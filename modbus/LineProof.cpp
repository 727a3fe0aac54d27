/*
 * Searches runs of used addresses for a cheap read whose answer differs from two given shapes in
 * station, function or byte count. Shapes come from the function table, so no frame is built.
 */
#include "modbus/LineProof.h"

#include <algorithm>

#include "modbus/FunctionTable.h"

namespace modbus {

TAnswerShape ShapeOfProof(const TProofRead& Proof) {
  const TFunctionInfo* F = FindFunction(Proof.Function);
  return F == nullptr ? TAnswerShape{}
                      : TAnswerShape{Proof.Station, F->Code, AnswerDataBytes(*F, Proof.Quantity)};
}

std::optional<TProofRead> ChooseProof(const std::vector<TUsedArea>& Areas, const TAnswerShape& Failed,
                                      const TAnswerShape& Next) {
  std::optional<TProofRead> Best;
  std::int32_t BestBytes = 0;
  bool BestOnNext = false;
  for (const TUsedArea& A : Areas) {
    const TFunctionInfo* F = FindFunction(A.Function);
    if (F == nullptr || F->IsWrite || !HasQuantity(*F)) continue;
    const bool OnNext = A.Station == Next.Station;
    // Once a read on Next's station is found, no other station can replace it, however small its
    // answer.
    if (Best && BestOnNext && !OnNext) continue;
    const std::vector<std::int32_t>& Used = A.Addresses;
    for (std::size_t First = 0; First < Used.size(); ++First) {
      // Only a run of used addresses stays inside what the device has.
      std::int32_t Run = 1;
      while (First + static_cast<std::size_t>(Run) < Used.size() &&
             Used[First + static_cast<std::size_t>(Run)] == Used[First] + Run)
        ++Run;
      // Coil reads of 1 to 8 items share one byte count; if that shape is taken, the first fit is
      // 9.
      for (std::int32_t Q = 1; Q <= std::min(Run, F->MaxQuantity); ++Q) {
        const std::int32_t Bytes = AnswerDataBytes(*F, Q);
        const TAnswerShape S{A.Station, F->Code, Bytes};
        if (S == Failed || S == Next) continue;
        // Next's station wins even with a larger answer; a tie keeps the earlier find.
        if (!Best || (OnNext && !BestOnNext) || Bytes < BestBytes) {
          Best = TProofRead{A.Station, F->Code, Used[First], Q};
          BestBytes = Bytes;
          BestOnNext = OnNext;
        }
        // Byte counts never shrink as Q grows, so the first fit is this start's smallest.
        break;
      }
    }
  }
  return Best;
}

}  // namespace modbus
