#include "app/device/DataModule1.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "app/device/DeviceMap.h"
#include "app/device/DevicePort.h"
#include "platform/Exception.h"
#include "tags/PLCTagNumber.h"

namespace {

TDataModule1* Instance = nullptr;

// The map names the rate in baud; the port takes the enumeration, whose
// values run in this order.
TSerialBaudRate BaudRateOf(std::uint32_t Baud) {
  static constexpr std::uint32_t Rates[] = {110,  300,   600,   1200,  2400,  4800,
                                            9600, 19200, 38400, 57600, 115200};
  for (std::size_t I = 0; I < std::size(Rates); ++I)
    if (Rates[I] == Baud) return static_cast<TSerialBaudRate>(I);
  throw Exception("Invalid mode!");
}

// A good read or scan of one program value tells what the controller holds.
// The tag counts the read once its value is in, so the value is the new one.
class TReadWatch final : public IHMITagInterface {
 public:
  TReadWatch(TPLCTagNumber* Tag, motion::TKnownValues& Known, std::size_t Index)
      : FTag(Tag), FKnown(Known), FIndex(Index) {}
  void HandleReadSuccess() override { FKnown.SetInController(FIndex, FTag->GetValue()); }
  void HandleReadFailure() override {}
  // A write counts before its value is in, and a value merely set counts too.
  void HandleWriteSuccess() override {}
  void HandleWriteFailure() override {}
  void HandleValueChange(TTag*) override {}
  void HandleTagDestroying(TTag*) override {}

 private:
  TPLCTagNumber* FTag;
  motion::TKnownValues& FKnown;
  std::size_t FIndex;
};

}  // namespace

TDataModule1* DataModule1() { return Instance; }

std::vector<modbus::TUsedArea> DeviceProofAreas() {
  // Every address the map reads, by station and read function: the
  // controller has them, so a read among them is answered, and changes
  // nothing.
  std::map<std::pair<std::int32_t, std::int32_t>, std::set<std::int32_t>> Used;
  for (const devicemap::TDeviceValue& V : devicemap::Values())
    Used[{V.PLCStation, V.MemReadFunction}].insert(V.MemAddress);
  std::vector<modbus::TUsedArea> Areas;
  for (const auto& [Key, Addresses] : Used)
    Areas.push_back({Key.first, Key.second, std::vector<std::int32_t>(Addresses.begin(), Addresses.end())});
  return Areas;
}

TDataModule1::TDataModule1(TComponent* AOwner) : TComponent(AOwner) {
  if (Instance != nullptr) throw Exception("There is already a device module!");
  SetName("DataModule1");

  // 1. The port, its settings applied as stored settings.
  const devicemap::TSerialLineSettings& Line = devicemap::SerialLine();
  SerialPortDriver1 = new TDevicePortDriver(this);
  SerialPortDriver1->BeginLoading();
  SerialPortDriver1->SetName(Line.PortName);
  SerialPortDriver1->SetTimeout(static_cast<std::int32_t>(Line.Timeout));
  SerialPortDriver1->SetWriteReadDelay(static_cast<std::int32_t>(Line.WriteReadDelay));
  SerialPortDriver1->SetBaudRate(BaudRateOf(Line.BaudRate));

  // 2. The driver; its worker threads start once it is whole.
  ModBusRTUDriver1 = new TModBusRTUDriver(this);
  ModBusRTUDriver1->AfterConstruction();
  ModBusRTUDriver1->BeginLoading();
  ModBusRTUDriver1->SetName(devicemap::Driver().DriverName);
  // Background reads at the tags' update time, not back to back: version and
  // counter are scanned whenever the port is open, and the controller should
  // see them once a second, as when the status bar read them itself.
  ModBusRTUDriver1->SetReadSomethingAlways(false);

  // 3. The tags in table order, with the settings common to all of them.
  for (const devicemap::TDeviceValue& V : devicemap::Values()) {
    auto* T = new TPLCTagNumber(this);
    T->BeginLoading();
    T->SetName(V.TagName);
    T->SetPLCStation(static_cast<std::uint32_t>(V.PLCStation));
    T->SetPLCRack(0);
    T->SetPLCSlot(0);
    T->SetMemFile_DB(0);
    T->SetMemSubElement(0);
    T->SetLongAddress("");
    T->SetMemAddress(static_cast<std::uint32_t>(V.MemAddress));
    T->SetMemReadFunction(static_cast<std::uint32_t>(V.MemReadFunction));
    T->SetMemWriteFunction(static_cast<std::uint32_t>(V.MemWriteFunction));
    T->SetTagType(V.TagType == devicemap::TValueType::SmallInt ? pttSmallInt : pttDefault);
    T->SetTagGUID(V.TagGUID);
    T->SetAutoRead(false);
    T->SetAutoWrite(false);
    T->SetEnableMaxValue(false);
    T->SetEnableMinValue(false);
    FTags.push_back(T);
  }

  // 4. References, once every component exists.
  ModBusRTUDriver1->SetProofAreas(DeviceProofAreas());
  ModBusRTUDriver1->SetCommunicationPort(SerialPortDriver1);
  for (TPLCTagNumber* T : FTags) T->SetProtocolDriver(ModBusRTUDriver1);

  // 5. After-loading hooks in creation order.
  SerialPortDriver1->Loaded();
  ModBusRTUDriver1->Loaded();
  for (TPLCTagNumber* T : FTags) T->Loaded();

  Input_1 = Tag("Input_1");
  Input_2 = Tag("Input_2");
  Input_3 = Tag("Input_3");
  Input_4 = Tag("Input_4");
  Output = Tag("Output");
  InfLoop = Tag(motion::Mode().TagName);
  Version = Tag("Version");
  Impulse = Tag("Impulse");
  SaveEEPROM = Tag("SaveEEPROM");
  // Built like their originals, once the driver is whole; they only read.
  const auto TraceCopy = [this](const TPLCTagNumber* Of) {
    auto* T = new TPLCTagNumber(this);
    T->SetName("Trace_" + Of->GetName());
    T->SetAutoRead(false);
    T->SetAutoWrite(false);
    T->SetPLCStation(Of->GetPLCStation());
    T->SetMemAddress(Of->GetMemAddress());
    T->SetMemReadFunction(Of->GetMemReadFunction());
    T->SetTagType(Of->GetTagType());
    T->SetUpdateTime(TraceUpdateMs);
    T->SetProtocolDriver(ModBusRTUDriver1);
    return T;
  };
  TraceCounter = TraceCopy(Impulse);
  for (int I = 0; I < 4; ++I)
    TraceLamps[static_cast<std::size_t>(I)] = TraceCopy(Tag("Input_" + std::to_string(I + 1)));
  TraceLamps[4] = TraceCopy(Output);
  for (const motion::TValue& V : motion::Values()) {
    TPLCTagNumber* T = Tag(V.TagName());
    FReadWatches.push_back(std::make_unique<TReadWatch>(T, FKnown, FProgram.size()));
    T->AddCallBacks(FReadWatches.back().get());
    FProgram.push_back(T);
  }
  Instance = this;
}

TDataModule1::~TDataModule1() {
  if (Instance == this) Instance = nullptr;
  // Tags, then the driver (its threads end), then the port (it closes).
  Destroying();
  DestroyComponents();
}

TPLCTagNumber* TDataModule1::Tag(const std::string& Name) const {
  for (TPLCTagNumber* T : FTags)
    if (T->GetName() == Name) return T;
  throw Exception("No device value named " + Name + "!");
}

TPLCTagNumber* TDataModule1::MotionTag(motion::TRow Row, int Motion) const {
  return FProgram.at(motion::IndexOf(Row, Motion));
}

void TDataModule1::NoteWrite(TPLCTagNumber* Tag) {
  const auto It = std::find(FProgram.begin(), FProgram.end(), Tag);
  if (It == FProgram.end() || Tag->GetLastSyncWriteStatus() != ioOk) return;
  FKnown.SetWritten(static_cast<std::size_t>(It - FProgram.begin()), Tag->GetValue());
}
