/*
 * Checks the live data module against the device map and the motion model, then that assigning
 * values to tags puts no write on the line. The first test needs no controller: it builds the
 * program and walks the module's components by index, so it depends on the order they were created
 * in. The second opens the port on a simulator and judges by the requests in its log. Each test
 * builds its own TProgram, so no tag values carry over.
 */
#include <QtTest>
#include <chrono>

#include "app/device/DeviceMap.h"
#include "commport/SerialPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

class TDeviceModuleTest : public QObject {
  Q_OBJECT

 private slots:
  void ListsTheMapAsLiveObjects() {
    TProgram P;
    TDataModule1* DM = DataModule1();
    QCOMPARE(DM, P.Module.get());
    const auto& Map = devicemap::Values();
    // The port, the driver, the map's tags and the recording's six copies.
    QCOMPARE(DM->GetComponentCount(), 2 + static_cast<int>(Map.size()) + 6);
    // The copies read what their originals read, and nothing until a recording asks.
    const std::pair<TPLCTagNumber*, TPLCTagNumber*> Copies[] = {
        {DM->TraceCounter, DM->Impulse},  {DM->TraceLamps[0], DM->Input_1}, {DM->TraceLamps[1], DM->Input_2},
        {DM->TraceLamps[2], DM->Input_3}, {DM->TraceLamps[3], DM->Input_4}, {DM->TraceLamps[4], DM->Output}};
    for (const auto& [Copy, Of] : Copies) {
      QCOMPARE(Copy->GetMemAddress(), Of->GetMemAddress());
      QCOMPARE(Copy->GetMemReadFunction(), Of->GetMemReadFunction());
      QCOMPARE(Copy->GetPLCStation(), Of->GetPLCStation());
      QCOMPARE(Copy->GetUpdateTime(), TDataModule1::TraceUpdateMs);
      QVERIFY(!Copy->GetAutoRead());
    }

    auto* Port = dynamic_cast<TSerialPortDriver*>(DM->GetComponent(0));
    QVERIFY(Port != nullptr);
    QCOMPARE(Port->GetName(), std::string("SerialPortDriver1"));
    QCOMPARE(Port->GetTimeout(), 2000);
    QCOMPARE(Port->GetWriteReadDelay(), 100);
    QCOMPARE(Port->GetBaudRate(), br9600);
    QVERIFY(Port->GetCOMPort().empty());
    QVERIFY(!Port->GetActive());

    auto* Driver = dynamic_cast<TModBusRTUDriver*>(DM->GetComponent(1));
    QVERIFY(Driver != nullptr);
    QCOMPARE(Driver->GetName(), std::string("ModBusRTUDriver1"));
    QCOMPARE(Driver->GetCommunicationPort(), static_cast<TCommPortDriver*>(Port));
    // The driver counts no tags, although the loop below finds every mapped tag naming it: naming
    // a driver is not enough to be counted.
    QCOMPARE(Driver->GetTagCount(), 0);

    for (std::size_t I = 0; I < Map.size(); ++I) {
      // Components 0 and 1 are the port and the driver, so map row 0 is component 2.
      auto* T = dynamic_cast<TPLCTagNumber*>(DM->GetComponent(static_cast<int>(I) + 2));
      QVERIFY(T != nullptr);
      const devicemap::TDeviceValue& Row = Map[I];
      QCOMPARE(T->GetName(), std::string(Row.TagName));
      QCOMPARE(T, DM->Tags()[I]);
      QCOMPARE(T->GetProtocolDriver(), static_cast<TProtocolDriver*>(Driver));
      QCOMPARE(T->GetPLCStation(), 247u);
      QCOMPARE(T->GetMemAddress(), static_cast<std::uint32_t>(Row.MemAddress));
      QCOMPARE(T->GetMemReadFunction(), static_cast<std::uint32_t>(Row.MemReadFunction));
      QCOMPARE(T->GetMemWriteFunction(), static_cast<std::uint32_t>(Row.MemWriteFunction));
      QCOMPARE(T->GetTagType(), Row.TagType == devicemap::TValueType::SmallInt ? pttSmallInt : pttDefault);
      QCOMPARE(T->GetTagGUID(), std::string(Row.TagGUID));
      QVERIFY(!T->GetAutoRead());
      QVERIFY(!T->GetAutoWrite());
      QCOMPARE(T->GetValue(), 0.0);
    }

    // The motion program's tags, as the model names and places them.
    const std::vector<motion::TValue>& Program = motion::Values();
    // A mismatch leaves the test here, before the loop can index past the shorter list.
    QCOMPARE(DM->ProgramTags().size(), Program.size());
    for (std::size_t I = 0; I < Program.size(); ++I) {
      TPLCTagNumber* T = DM->ProgramTags()[I];
      QCOMPARE(T->GetName(), Program[I].TagName());
      QCOMPARE(T->GetMemAddress(), static_cast<std::uint32_t>(Program[I].Register()));
      // The mode belongs to no motion, so it is matched with InfLoop; the other values are found
      // by row and motion number.
      QCOMPARE(T, Program[I].IsMode ? DM->InfLoop : DM->MotionTag(Program[I].Row, Program[I].Motion));
    }
  }

  // Only Read and Write talk to the controller.
  void SettingValuesSendsNothing() {
    // Declared before the program, the simulator is destroyed after it and outlives the open port.
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.OpenPort(Sim.Port());
    QVERIFY(P.Module->SerialPortDriver1->GetActive());
    // A fresh tag holds 0, so 7 shows that the assignment took effect locally.
    for (TPLCTagNumber* T : P.Module->Tags()) T->SetValue(7);
    for (TPLCTagNumber* T : P.Module->Tags()) QCOMPARE(T->GetValue(), 7.0);
    QCOMPARE(P.Module->GetComponentCount(), 37);
    // Once the read's answer is logged, all before it is too: no write among it.
    P.Module->Version->Read();
    // The 7 assigned above is replaced by 12, so the value did come from the controller.
    QCOMPARE(P.Module->Version->GetValue(), 12.0);
    // The bytes are station 247 (F7), function 3, address 254 (00 FE) and a count of one register.
    QVERIFY(Sim.WaitForLine("request F7 03 00 FE 00 01", 10s));
    for (const std::string& L : Sim.Lines()) {
      // Codes 06 and 05 are the write functions the map uses, for registers and for the SaveEEPROM
      // coil.
      QVERIFY2(L.find("request F7 06") == std::string::npos, L.c_str());
      QVERIFY2(L.find("request F7 05") == std::string::npos, L.c_str());
    }
  }
};

int RunDeviceModuleTests(int argc, char** argv) {
  TDeviceModuleTest T;
  return RunTests(T, argc, argv);
}

#include "DeviceModuleTest.moc"
