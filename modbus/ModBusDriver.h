#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "commport/CommPortTypes.h"
#include "modbus/FunctionTable.h"
#include "modbus/LineProof.h"
#include "modbus/RTUFrames.h"
#include "protocol/PLCMemoryManager.h"
#include "protocol/ProtocolDriver.h"
#include "protocol/ProtocolTypes.h"

// One Modbus station with the cache of its four data areas.
struct TModBusPLC {
  std::int32_t Station = 0;
  std::unique_ptr<TPLCMemoryManager> Inputs;     // discrete inputs, function 2
  std::unique_ptr<TPLCMemoryManager> OutPuts;    // coils, functions 1, 5, 15
  std::unique_ptr<TPLCMemoryManager> Registers;  // holding registers, functions 3, 6, 16
  std::unique_ptr<TPLCMemoryManager> AnalogReg;  // input registers, function 4
  double Status07Value = 0;
  TDateTime Status07TimeStamp = 0;
  TProtocolIOResult Status07LastError = ioNone;
};

// The Modbus protocol driver: stations and their address maps, the scan
// planner, and every device exchange as one request/answer pair on the port.
// Building and decoding frames belong to a subclass; whether the start of an
// answer is its request's is judged by the frame rules (modbus/Frames.h).
class TModBusDriver : public TProtocolDriver {
 public:
  explicit TModBusDriver(TComponent* AOwner);
  ~TModBusDriver() override;

  // Wire format. Base versions: an empty frame, ioDriverError, 0.
  virtual BYTES EncodePkg(const TTagRec& TagRec, const TArrayOfDouble& Values, std::int32_t& ResultLen);
  virtual TProtocolIOResult DecodePkg(const TIOPacket& Pkg, TArrayOfDouble& Values);
  virtual std::int32_t RemainingBytes(const BYTES& Buffer);

  std::uint8_t SizeOfTag(TTag* Tag, bool isWrite, TProtocolTagType& ProtocolTagType) override;
  void OpenTagEditor(TComponent* OwnerOfNewTags, TAddTagInEditorHook InsertHook,
                     TCreateTagProc CreateProc) override;
  bool HasTabBuilderEditor() override;
  // A coil holds 0 or 1; a register the low 16 bits of the whole part.
  TArrayOfDouble HeldValues(const TTagRec& TagRec, const TArrayOfDouble& Values) override;
  // Until the next exchange.
  bool LastExchangeUnanswered() override { return FUnanswered; }

  // Station, address, size in protocol words, read function and update time
  // of a numeric PLC tag; false for any other kind of tag.
  bool GetTagInfo(TTag* Tag, std::int32_t& Station, std::int32_t& Address, std::int32_t& Size,
                  std::int32_t& ReadFunction, std::int32_t& UpdateTime);
  // A request for one block; no callback.
  void BuildTagRec(std::int32_t Station, std::int32_t Function, TTagRec& TagRec, std::int32_t Size,
                   std::int32_t Address);

  // Addresses the device is known to have, ascending per area: after a
  // fault the driver reads among them, or among the registered ones, to
  // prove the line in step before the next request.
  void SetProofAreas(std::vector<modbus::TUsedArea> Areas);
  // A snapshot of one station's function 7 status, taken under the read lock.
  bool GetStatus07(std::int32_t Station, double& Value, TDateTime& TimeStamp, TProtocolIOResult& LastError);

 protected:
  void DoAddTag(TTag* TagObj, bool TagValid) override;
  void DoDelTag(TTag* TagObj) override;
  void DoScanRead(TObject* Sender, std::int32_t& NeedSleep) override;
  void DoGetValue(const TTagRec& TagRec, TScanReadRec& Values) override;
  TProtocolIOResult DoWrite(const TTagRec& TagRec, const TArrayOfDouble& Values, bool Sync) override;
  TProtocolIOResult DoRead(const TTagRec& TagRec, TArrayOfDouble& Values, bool Sync) override;

  // The request of an exchange, built into Frame: the packet's own buffer,
  // used again from one exchange to the next under the write lock. EncodePkg
  // builds the same frame anew; each wire format supplies both.
  virtual void EncodeRequestInto(const TTagRec& TagRec, const TArrayOfDouble& Values, std::int32_t& ResultLen,
                                 BYTES& Frame) = 0;

  // Stores what the exchange of Request ended in, in the record of the
  // station it addressed (none: nothing stored): the values or the fault on
  // the items it asked for, or the station's status. Decoding and a failure
  // before any answer both store through here.
  void StoreOutcome(const BYTES& Request, const modbus::TAnswerEffect& Effect, const TArrayOfDouble& Values,
                    TProtocolIOResult Result);
  // The first record of Station, or null.
  TModBusPLC* FindStation(std::int32_t Station);
  // The map that function code Function (1 to 4) reads, or null.
  static TPLCMemoryManager* MapOfFunction(TModBusPLC& PLC, std::int32_t Function);
  // The map of a data area, or null (status, diagnostics).
  static TPLCMemoryManager* MapOfArea(TModBusPLC& PLC, modbus::TDataArea Area);

  // A block of a station's map as the scan walks them; Age in milliseconds
  // since its last update.
  struct TScanBlock {
    std::int32_t Station = 0;
    std::int32_t Function = 0;
    TRegisterRange* Block = nullptr;
    std::int64_t Age = 0;
  };
  // Calls Visit for every block in scan order: stations as registered, maps
  // by read function (1 to 4), blocks by address.
  template <class TVisit>
  void ForEachScanBlock(TVisit&& Visit);
  // The scan's plan: whether B is read in this cycle, given whether an
  // earlier block of the cycle was.
  static bool ReadNow(const TScanBlock& B, bool ReadSomething, bool Always);
  // One block read of the scan, in pieces of the per-request limit.
  void ReadScanBlock(const TScanBlock& B);
  // The pause until the first block falls due, at least Least ms.
  std::int32_t MillisecondsToNextDueBlock(std::int32_t Least = 1);

 private:
  // One request (ToWrite empty: a read) from its frame to its stored
  // outcome: frames it, reserves the port, runs it after any proof the line
  // needs, decodes the answer into Values and the maps, or records the
  // failure there. With FreeCache the read lock is given up while the line
  // is busy.
  TProtocolIOResult RunRequestAndStore(const TTagRec& TagRec, const TArrayOfDouble& ToWrite,
                                       TArrayOfDouble& Values, bool FreeCache);
  // Brings the whole answer to Frame into FPacket: ioOk when it is there to
  // be decoded, else why not.
  TProtocolIOResult FetchAnswer(TCommPortDriver* Port, const BYTES& Frame, std::int32_t AnswerLen);
  // How much of Request's answer is still to read once its start is in;
  // none when that start is no answer to Request.
  static std::optional<std::int32_t> RestOfAnswer(const BYTES& Request, const BYTES& Start);
  // Records a failure that no answer was decoded for on the items the
  // request frame asked for, as decoding would have.
  void RecordFault(const BYTES& Request, TProtocolIOResult Result);

  bool FMustReleaseResources = false;
  // Sends Frame and brings its whole answer into P.
  TProtocolIOResult SendAndTakeAnswer(TCommPortDriver* Port, const BYTES& Frame, std::int32_t AnswerLen,
                                      TIOPacket& P);
  // Sends Proof and takes what the line brings until Proof's own answer is
  // in: ioOk then, else why the line could not be proven (Proof's failure).
  TProtocolIOResult ProveInStep(TCommPortDriver* Port, const modbus::TProofRead& Proof);
  static constexpr int MaxProofLooks = 8;
  // The line is out of step after Request's exchange.
  void LostStep(const BYTES& Request);
  bool FProving = false;
  std::vector<modbus::TUsedArea> FProofAreas;
  // The read that proves the line before Next goes out, chosen among the
  // registered addresses; none when they allow no read unlike both.
  std::optional<modbus::TProofRead> ProofBefore(const BYTES& Next);
  // Whether a proof will be found for any request after this failure.
  bool ProvableWhateverFollows();
  std::vector<modbus::TUsedArea> UsedAreas();
  // Set after an exchange that ended without a clean answer: an answer may
  // still be on its way, so the line is proven before the next request.
  // The shape of that exchange's request is what a proof must not look
  // like. Changed only under the write lock, like everything below.
  bool FOutOfStep = false;
  modbus::TAnswerShape FFailedShape;
  // Where no proof can be chosen: the next request waits from the time-out
  // until a late answer can no longer begin, and a clean answer counts only
  // if the line then falls quiet.
  std::optional<std::chrono::steady_clock::time_point> FTimedOutAt;
  bool FWaitedOut = false;
  // Whether the last exchange got no answer at all.
  bool FUnanswered = false;
  // The proof's own packet, so that the request waiting in FPacket stays.
  TIOPacket FProofPacket;
  // Whether the scan found the port open last time (scan read thread only).
  bool FScanPortOpen = false;
  // The packet of every exchange, used again so that its buffer is; under
  // the write lock like the exchanges.
  TIOPacket FPacket;

 protected:
  std::int32_t PFirstRequestLen = 0;
  std::int32_t PFuncByteOffset = 0;
  std::uint32_t POutputMaxHole = 50;
  std::uint32_t PInputMaxHole = 50;
  std::uint32_t PRegistersMaxHole = 10;
  std::uint32_t PInternalDelayBetweenCmds = 5;
  std::vector<TModBusPLC> PModbusPLC;
};
