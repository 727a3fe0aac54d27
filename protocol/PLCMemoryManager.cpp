/*
 * Keeps a reference-counted, ascending list of used device addresses and groups it into blocks
 * that hold the last known values. Registering or unregistering edits the list one address at a
 * time, then rebuilds the blocks once if the set of addresses changed. Stores, lookups and faults
 * start with a binary search for the first block they can touch and walk forward from there. All
 * of this depends on both the list and the blocks staying sorted, and on a rebuild carrying old
 * values into the new blocks.
 */
#include "protocol/PLCMemoryManager.h"

#include <algorithm>
#include <limits>

#include "platform/Exception.h"

namespace {

constexpr std::int64_t LastAddress = std::numeric_limits<std::int32_t>::max();

void CheckSize(std::uint32_t Size, std::uint32_t RegSize) {
  if (Size == 0 || RegSize == 0) throw Exception("The size must be at least 1!");
}

// Last address of Address .. Address + Size * RegSize - 1, without wrapping.
std::int64_t RangeEnd(std::uint32_t Address, std::uint32_t Size, std::uint32_t RegSize) {
  // Address 10, Size 3 and RegSize 2 give 15. A zero Size or RegSize gives Address - 1, an end
  // below the start, which SetFault tests for.
  return static_cast<std::int64_t>(Address) + static_cast<std::int64_t>(Size) * RegSize - 1;
}

}  // namespace

TPLCMemoryManager::TPLCMemoryManager() = default;

TPLCMemoryManager::~TPLCMemoryManager() = default;

void TPLCMemoryManager::AddAddress(std::uint32_t Address, std::uint32_t Size, std::uint32_t RegSize,
                                   std::uint32_t Scan) {
  CheckSize(Size, RegSize);
  // Addresses are Integers: a range past the last one would wrap around and
  // corrupt the ordering, so it is refused before anything changes.
  const std::int64_t End = RangeEnd(Address, Size, RegSize);
  if (End > LastAddress) throw Exception("Out of bounds!");
  const std::size_t Before = FAddress.size();
  for (std::int64_t A = Address; A <= End; ++A) AddOneAddress(static_cast<std::int32_t>(A), Scan);
  // Raising the count of an address already in use leaves the list length alone, so the blocks
  // stay. Adding 10..14 when 10..12 are known inserts two records and costs one rebuild, not one
  // per address.
  if (FAddress.size() != Before) RebuildBlocks();
}

void TPLCMemoryManager::RemoveAddress(std::uint32_t Address, std::uint32_t Size, std::uint32_t RegSize) {
  CheckSize(Size, RegSize);
  // Nothing past the last address can be registered, so there is nothing to remove.
  const std::int64_t End = std::min(RangeEnd(Address, Size, RegSize), LastAddress);
  const std::size_t Before = FAddress.size();
  for (std::int64_t A = Address; A <= End && !FAddress.empty(); ++A)
    RemoveOneAddress(static_cast<std::int32_t>(A));
  // An address that another registration still uses only loses one count, so the blocks are
  // replaced only if some record was really erased.
  if (FAddress.size() != Before) RebuildBlocks();
}

// Clips the request to each block in turn. With blocks 8..12 and 15..30, Start 10 and Count 10, Fn
// gets [10, 12] and [15, 19]; that covers 8 of 10 addresses, so the answer is -1 although both
// parts were processed. Count must be positive, which the callers ensure by returning early on
// empty Values.
template <class F>
std::int32_t TPLCMemoryManager::ForEachPart(std::int64_t Start, std::int64_t Count, F Fn) const {
  const std::int64_t End = Start + Count - 1;
  std::int64_t Total = 0;
  for (std::size_t I = FirstBlockFrom(Start); I < Blocks.size() && Blocks[I]->GetAddressStart() <= End; ++I) {
    TRegisterRange& Block = *Blocks[I];
    const std::int64_t Lo = std::max<std::int64_t>(Start, Block.GetAddressStart());
    const std::int64_t Hi = std::min<std::int64_t>(End, Block.GetAddressEnd());
    Fn(Block, Lo, Hi);
    Total += Hi - Lo + 1;
    if (Total >= Count) return 0;
  }
  return -1;
}

std::int32_t TPLCMemoryManager::SetValues(std::uint32_t AdrStart, std::uint32_t /*Len*/,
                                          std::uint32_t /*RegSize*/, const TArrayOfDouble& Values,
                                          TProtocolIOResult LastResult) {
  const auto Count = static_cast<std::int64_t>(Values.size());
  if (Count == 0) return 0;
  const std::int64_t Start = AdrStart;
  return ForEachPart(Start, Count, [&](TRegisterRange& Block, std::int64_t Lo, std::int64_t Hi) {
    // Values is indexed from the request's start and FValues from the block's own start, so the
    // same address has a different index in each.
    for (std::int64_t A = Lo; A <= Hi; ++A)
      Block.FValues[static_cast<std::size_t>(A - Block.GetAddressStart())] =
          Values[static_cast<std::size_t>(A - Start)];
    Block.Updated();
    Block.LastError = LastResult;
    // Counted once per block touched, however many values it received.
    Block.SetReadSuccess(Block.GetReadSuccess() + 1);
  });
}

std::int32_t TPLCMemoryManager::GetValues(std::uint32_t AdrStart, std::uint32_t /*Len*/,
                                          std::uint32_t /*RegSize*/, TArrayOfDouble& Values,
                                          TProtocolIOResult& LastResult, TDateTime& ValueTimeStamp) {
  const auto Count = static_cast<std::int64_t>(Values.size());
  if (Count == 0) return 0;
  const std::int64_t Start = AdrStart;
  return ForEachPart(Start, Count, [&](const TRegisterRange& Block, std::int64_t Lo, std::int64_t Hi) {
    for (std::int64_t A = Lo; A <= Hi; ++A)
      Values[static_cast<std::size_t>(A - Start)] =
          Block.FValues[static_cast<std::size_t>(A - Block.GetAddressStart())];
    // When no block overlaps the request, this never runs and the caller's LastResult and
    // ValueTimeStamp stay as they were.
    LastResult = Block.LastError;
    ValueTimeStamp = Block.GetLastUpdate();
  });
}

void TPLCMemoryManager::SetFault(std::uint32_t AdrStart, std::uint32_t Len, std::uint32_t RegSize,
                                 TProtocolIOResult Fault) {
  const std::int64_t Start = AdrStart;
  const std::int64_t End = RangeEnd(AdrStart, Len, RegSize);
  // Without this test an empty range at 10, whose End is 9, would still mark a block 8..12 as
  // faulty, because that block starts at or below End.
  if (End < Start) return;
  for (std::size_t I = FirstBlockFrom(Start); I < Blocks.size() && Blocks[I]->GetAddressStart() <= End; ++I) {
    Blocks[I]->SetReadFaults(Blocks[I]->GetReadFaults() + 1);
    Blocks[I]->LastError = Fault;
  }
}

void TPLCMemoryManager::SetMaxHole(std::int32_t Value) {
  // Setting the same value again keeps the present block objects, and pointers to them, alive.
  if (Value == FMaxHole) return;
  FMaxHole = Value;
  RebuildBlocks();
}

void TPLCMemoryManager::SetMaxBlockItems(std::int32_t Value) {
  if (Value == FMaxBlockSize) return;
  FMaxBlockSize = Value;
  RebuildBlocks();
}

std::int32_t TPLCMemoryManager::GetSize() const {
  std::int32_t Sum = 0;
  for (const auto& Block : Blocks) Sum += Block->GetSize();
  return Sum;
}

bool TPLCMemoryManager::FindAddress(std::int32_t Address, std::size_t& Index) const {
  // With addresses 10 and 20, looking for 15 gives Index 1 and false; inserting there keeps the
  // order this search needs.
  auto It = std::lower_bound(FAddress.begin(), FAddress.end(), Address,
                             [](const TMemoryRec& Rec, std::int32_t A) { return Rec.Address < A; });
  Index = static_cast<std::size_t>(It - FAddress.begin());
  return It != FAddress.end() && It->Address == Address;
}

void TPLCMemoryManager::AddOneAddress(std::int32_t Address, std::uint32_t Scan) {
  std::size_t Index;
  if (FindAddress(Address, Index)) {
    TMemoryRec& Rec = FAddress[Index];
    ++Rec.Count;
    Rec.MinScan = std::min(Rec.MinScan, Scan);
  } else {
    FAddress.insert(FAddress.begin() + static_cast<std::ptrdiff_t>(Index), TMemoryRec{Address, 1, Scan});
  }
}

void TPLCMemoryManager::RemoveOneAddress(std::int32_t Address) {
  std::size_t Index;
  if (!FindAddress(Address, Index)) return;
  // The record goes only with its last registration, and erasing it keeps the others in order.
  if (--FAddress[Index].Count <= 0) FAddress.erase(FAddress.begin() + static_cast<std::ptrdiff_t>(Index));
}

std::unique_ptr<TRegisterRange> TPLCMemoryManager::CreateBlock(std::int32_t AdrStart, std::int32_t AdrEnd,
                                                               std::uint32_t Scan, TDateTime Now,
                                                               platform::TMonoTime MonoNow) const {
  auto Block = std::make_unique<TRegisterRange>(static_cast<std::uint32_t>(AdrStart),
                                                static_cast<std::uint32_t>(AdrEnd));
  Block->SetLastUpdate(Now, MonoNow);
  Block->SetScanTime(Scan);
  return Block;
}

void TPLCMemoryManager::RebuildBlocks() {
  TRegisterRangeArray NewBlocks;
  const TDateTime Now = CurrentDateTime();
  // Both clocks are read once so that all new blocks start with the same stamp, which the
  // carry-over below compares with the old ones.
  const platform::TMonoTime MonoNow = platform::MonotonicNow();
  if (!FAddress.empty()) {
    std::int32_t Start = FAddress.front().Address;
    std::int32_t End = Start;
    std::uint32_t Period = FAddress.front().MinScan;
    std::int64_t Items = 1;
    // Highest address that may still join the block: after 10 with a hole of 5 it is 16, so 16
    // joins and 17 opens a new block. The 64-bit sum cannot overflow near the last address.
    std::int64_t Limit = static_cast<std::int64_t>(Start) + FMaxHole + 1;
    for (std::size_t I = 1; I < FAddress.size(); ++I) {
      const TMemoryRec& Rec = FAddress[I];
      // Items counts used addresses, not the span with its holes. With a limit of 2, addresses 1,
      // 2 and 3 become blocks 1..2 and 3..3.
      if (Rec.Address > Limit || (FMaxBlockSize != 0 && Items >= FMaxBlockSize)) {
        NewBlocks.push_back(CreateBlock(Start, End, Period, Now, MonoNow));
        Start = End = Rec.Address;
        Period = Rec.MinScan;
        Items = 1;
      } else {
        End = Rec.Address;
        // A block is scanned as a whole, so it takes the shortest period among its members.
        Period = std::min(Period, Rec.MinScan);
        ++Items;
      }
      // Measured from the latest address, so each gap is judged alone and a block may grow far
      // beyond FMaxHole.
      Limit = static_cast<std::int64_t>(Rec.Address) + FMaxHole + 1;
    }
    // The loop stores a block only when the next one opens, so the last is still pending here.
    NewBlocks.push_back(CreateBlock(Start, End, Period, Now, MonoNow));

    // Carry the cache over: both block lists and the used addresses are
    // ordered, so one walk pairs each address with its old and new block.
    std::size_t Old = 0, New = 0;
    for (const TMemoryRec& Rec : FAddress) {
      const std::int32_t A = Rec.Address;
      while (Old < Blocks.size() && Blocks[Old]->GetAddressEnd() < A) ++Old;
      if (Old == Blocks.size()) break;
      // The address lies between two old blocks and has no cached value. Old stays put, as a later
      // address may fall in that block.
      if (Blocks[Old]->GetAddressStart() > A) continue;
      while (NewBlocks[New]->GetAddressEnd() < A) ++New;
      // New needs no bounds check, since every used address was just placed in a new block.
      TRegisterRange& From = *Blocks[Old];
      TRegisterRange& To = *NewBlocks[New];
      To.FValues[static_cast<std::size_t>(A - To.GetAddressStart())] =
          From.FValues[static_cast<std::size_t>(A - From.GetAddressStart())];
      // The older store is the one that aged longer; its time stamp goes with it.
      if (From.GetLastUpdateMonotonic() < To.GetLastUpdateMonotonic())
        To.SetLastUpdate(From.GetLastUpdate(), From.GetLastUpdateMonotonic());
    }
  }
  // The old blocks are destroyed on return, after their values were copied. With no addresses
  // left, this empties Blocks.
  Blocks.swap(NewBlocks);
}

std::size_t TPLCMemoryManager::FirstBlockFrom(std::int64_t Address) const {
  // Searching by end address works because blocks are ascending and do not overlap. With blocks
  // 1..5 and 10..12, address 7 gives index 1, and 13 gives 2, the block count, so callers must
  // check the index before using it.
  auto It = std::lower_bound(
      Blocks.begin(), Blocks.end(), Address,
      [](const std::unique_ptr<TRegisterRange>& B, std::int64_t A) { return B->GetAddressEnd() < A; });
  return static_cast<std::size_t>(It - Blocks.begin());
}
