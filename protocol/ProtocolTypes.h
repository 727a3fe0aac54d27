#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/Method.h"
#include "platform/Object.h"
#include "threads/ThreadUtils.h"

class TTag;
class TComponent;

// One element per protocol word or tag value.
using TArrayOfDouble = std::vector<double>;

enum TTagCommand { tcScanRead, tcScanWrite, tcRead, tcWrite, tcInternalUpdate };

enum TProtocolIOResult {
  ioNone,
  ioDriverError,
  ioCommError,
  ioOk,
  ioTimeOut,
  ioIllegalFunction,
  ioIllegalRegAddress,
  ioIllegalValue,
  ioPLCError,
  ioTagError,
  ioNullDriver,
  ioIllegalRequest,
  ioIllegalStationAddress,
  ioObjectNotExists,
  ioIllegalMemoryAddress,
  ioUnknownError,
  ioEmptyPacket,
  ioPartialOk
};

enum TProtocolTagType {
  ptBit,
  ptShortInt,
  ptByte,
  ptSmallInt,
  ptWord,
  ptLongInt,
  ptDWord,
  ptFloat,
  ptInt64,
  ptQWord,
  ptDouble
};

using TTagCommandCallBack =
    platform::TMethod<void(const TArrayOfDouble& Values, TDateTime ValuesTimeStamp, TTagCommand TagCommand,
                           TProtocolIOResult LastResult, std::int32_t OffSet)>;

struct TTagRec {
  std::int32_t Rack = 0;
  std::int32_t Slot = 0;
  std::int32_t Station = 0;
  std::int32_t File_DB = 0;
  std::int32_t Address = 0;
  std::int32_t SubElement = 0;
  std::int32_t Size = 0;
  std::int32_t OffSet = 0;
  std::int32_t RealOffset = 0;
  std::string Path;
  std::int32_t ReadFunction = 0;
  std::int32_t WriteFunction = 0;
  std::int32_t Retries = 0;
  std::int32_t UpdateTime = 0;
  TTagCommandCallBack CallBack;
};
using PTagRec = TTagRec*;

struct TScanReadRec {
  TArrayOfDouble Values;
  TDateTime ValuesTimestamp = 0;
  std::uint32_t ReadsOK = 0;
  std::uint32_t ReadFaults = 0;
  TProtocolIOResult LastQueryResult = ioNone;
  std::int32_t Offset = 0;
  std::int32_t RealOffset = 0;
};

struct TScanWriteRec {
  std::uint32_t SWID = 0;
  TTagRec Tag;
  TArrayOfDouble ValuesToWrite;
  TProtocolIOResult WriteResult = ioNone;
  TDateTime ValueTimeStamp = 0;
};
using PScanWriteRec = TScanWriteRec*;

// Jobs of the scan threads; each owns its record. The scan write thread
// receives writes; the update thread receives scan read requests (its own
// copy of the tag's record) and write outcomes.
using TScanWriteJob = std::unique_ptr<TScanWriteRec>;
using TScanUpdateJob = std::variant<std::unique_ptr<TTagRec>, TScanWriteJob>;

// A NeedSleep (or an answer of OnScanTags) that asks a scan thread to sleep
// until it is woken (new work, the port opening, or termination) instead of
// for a number of milliseconds.
constexpr std::int32_t ScanSleepUntilWoken = std::numeric_limits<std::int32_t>::max();

struct TScanUpdateRec {
  TTag* Owner = nullptr;
  TTagCommandCallBack CallBack;
  TDateTime ValueTimeStamp = 0;
  TProtocolIOResult LastResult = ioNone;
  TArrayOfDouble Values;
};
using TArrayOfScanUpdateRec = std::vector<TScanUpdateRec>;

using TScanReadProc = platform::TMethod<void(TObject* Sender, std::int32_t& NeedSleep)>;
using TScanWriteProc = platform::TMethod<TProtocolIOResult(const TTagRec& Tag, const TArrayOfDouble& values)>;
using TGetValues = platform::TMethod<void(const TTagRec& Tag, TScanReadRec& values)>;
using TGetMultipleValues = platform::TMethod<std::int32_t(TArrayOfScanUpdateRec& MultiValues)>;
using TUserUpdateTimeProc = platform::TMethod<void(double usertime)>;
using TAddTagInEditorHook = platform::TMethod<void(TTag* Tag)>;
// tagclass: the class name of the component to create.
using TCreateTagProc = platform::TMethod<TComponent*(const std::string& tagclass)>;
