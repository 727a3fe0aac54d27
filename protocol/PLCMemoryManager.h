#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Object.h"
#include "protocol/ProtocolTypes.h"
#include "protocol/RegisterRange.h"

// One used device address.
struct TMemoryRec {
  std::int32_t Address = 0;
  // How many registrations use it.
  std::int32_t Count = 0;
  // Smallest scan period (ms) asked for it so far; never raised again.
  std::uint32_t MinScan = 0;
};

// Ordered by address; the manager owns the blocks.
using TRegisterRangeArray = std::vector<std::unique_ptr<TRegisterRange>>;

// Cache of one address space of a device: which addresses registered tags
// use, grouped into blocks that one request each can fetch, with the last
// values read. No lock of its own: the owning driver serialises all access.
// Every change of the used addresses, MaxHole or MaxBlockItems replaces all
// block objects, so pointers into Blocks do not survive a registration.
class TPLCMemoryManager : public TObject {
 public:
  // Empty, MaxHole 5, MaxBlockItems 0 (no limit).
  TPLCMemoryManager();
  ~TPLCMemoryManager() override;

  TPLCMemoryManager(const TPLCMemoryManager&) = delete;
  TPLCMemoryManager& operator=(const TPLCMemoryManager&) = delete;

  // Registers Address .. Address + Size * RegSize - 1 with scan period Scan.
  // Raises "The size must be at least 1!" when Size or RegSize is 0 and
  // "Out of bounds!" when the range passes the last Integer address; either
  // way nothing changes.
  virtual void AddAddress(std::uint32_t Address, std::uint32_t Size, std::uint32_t RegSize,
                          std::uint32_t Scan);
  // Unregisters the same range once; addresses not registered are ignored.
  virtual void RemoveAddress(std::uint32_t Address, std::uint32_t Size, std::uint32_t RegSize);
  // Stores Values at AdrStart .. AdrStart + Values.size() - 1 (Len and RegSize
  // are not consulted). 0 when every value found its block, -1 otherwise.
  virtual std::int32_t SetValues(std::uint32_t AdrStart, std::uint32_t Len, std::uint32_t RegSize,
                                 const TArrayOfDouble& Values, TProtocolIOResult LastResult);
  // Copies cached values of AdrStart .. AdrStart + Values.size() - 1 into
  // Values (the caller sizes it); LastResult and ValueTimeStamp come from the
  // last block visited. Addresses in no block keep the caller's values.
  virtual std::int32_t GetValues(std::uint32_t AdrStart, std::uint32_t Len, std::uint32_t RegSize,
                                 TArrayOfDouble& Values, TProtocolIOResult& LastResult,
                                 TDateTime& ValueTimeStamp);
  // Records a failed operation on every block overlapping
  // AdrStart .. AdrStart + Len * RegSize - 1; values and LastUpdate stay.
  virtual void SetFault(std::uint32_t AdrStart, std::uint32_t Len, std::uint32_t RegSize,
                        TProtocolIOResult Fault);

  std::int32_t GetMaxHole() const { return FMaxHole; }
  void SetMaxHole(std::int32_t Value);
  std::int32_t GetMaxBlockItems() const { return FMaxBlockSize; }
  void SetMaxBlockItems(std::int32_t Value);

  // Sum of the sizes of all blocks.
  std::int32_t GetSize() const;

  // The used addresses, ascending.
  const std::vector<TMemoryRec>& GetAddresses() const { return FAddress; }

 private:
  // Index of Address in FAddress; when absent, false and the insertion point.
  bool FindAddress(std::int32_t Address, std::size_t& Index) const;
  void AddOneAddress(std::int32_t Address, std::uint32_t Scan);
  void RemoveOneAddress(std::int32_t Address);
  void RebuildBlocks();
  std::unique_ptr<TRegisterRange> CreateBlock(std::int32_t AdrStart, std::int32_t AdrEnd, std::uint32_t Scan,
                                              TDateTime Now, platform::TMonoTime MonoNow) const;
  // First block whose end is not below Address.
  std::size_t FirstBlockFrom(std::int64_t Address) const;
  // Calls Fn(Block, Lo, Hi) for the part [Lo, Hi] of every block that holds
  // addresses of [Start, Start + Count); answers 0 when all Count addresses
  // were found in blocks, -1 otherwise.
  template <class F>
  std::int32_t ForEachPart(std::int64_t Start, std::int64_t Count, F Fn) const;

  std::vector<TMemoryRec> FAddress;
  std::int32_t FMaxHole = 5;
  std::int32_t FMaxBlockSize = 0;

 public:
  TRegisterRangeArray Blocks;
};
