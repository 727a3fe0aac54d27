#include "app/ParamFile.h"

#include <QFile>
#include <QFileDialog>
#include <cerrno>
#include <cstring>

#include "app/DataModule1.h"
#include "commport/SerialPortDriver.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

int MovementType = 0;

namespace {

constexpr const char* Filter = "Kestrum Motion Controller Data (*.kvx)";

// The "Program" keys in file order, with their tags.
std::vector<std::pair<std::string, TPLCTagNumber*>> ProgramKeys(const TDataModule1& DM) {
  std::vector<std::pair<std::string, TPLCTagNumber*>> Keys;
  for (int N = 0; N < 4; ++N) {
    const std::string Motion = std::to_string(N + 1);
    Keys.emplace_back("Move_" + Motion, DM.Move[N]);
    Keys.emplace_back("Vel_" + Motion, DM.Vel[N]);
    Keys.emplace_back("Acc_" + Motion, DM.Acc[N]);
    Keys.emplace_back("Dcc_" + Motion, DM.Dcc[N]);
    Keys.emplace_back("Time_" + Motion, DM.Time[N]);
  }
  Keys.emplace_back("MotionType", DM.InfLoop);
  return Keys;
}

QString RunDialog(QFileDialog& Dialog) {
  // An empty selection yields an empty string too, which the callers treat as a cancel.
  return Dialog.exec() == QDialog::Accepted ? Dialog.selectedFiles().value(0) : QString();
}

}  // namespace

void SaveParamFile(const std::string& FileName) {
  const TDataModule1& DM = *DataModule1();
  // Keys and sections of the old file that are not ours stay where they were.
  TIniFile Ini(FileName);
  Ini.WriteString("Settings", "Port", DM.SerialPortDriver1->GetCOMPort());
  Ini.WriteString("Settings", "Type", std::to_string(MovementType));
  for (const auto& [Key, Tag] : ProgramKeys(DM))
    Ini.WriteString("Program", Key, tags::FormatGeneral(Tag->GetValue()));
  Ini.UpdateFile();
}

void LoadParamFile(const std::string& FileName) {
  const TDataModule1& DM = *DataModule1();
  const TIniFile Ini(FileName);
  // What cannot be a parameter set changes nothing, the port included: read
  // as a file without keys it would load defaults or blame the port name.
  std::string Failure = Ini.ReadFailure();
  if (Failure.empty() && !Ini.Exists()) Failure = std::strerror(ENOENT);
  if (Failure.empty() && Ini.Binary()) Failure = "Not a text file";
  if (!Failure.empty()) throw Exception("Unable to read " + FileName + ": " + Failure);
  DM.SerialPortDriver1->SetActive(false);
  DM.SerialPortDriver1->SetCOMPort(Ini.ReadString("Settings", "Port", "COM1"));
  MovementType = tags::StrToInt(Ini.ReadString("Settings", "Type", "0"));
  for (const auto& [Key, Tag] : ProgramKeys(DM))
    Tag->SetValue(tags::StrToFloat(Ini.ReadString("Program", Key, "0")));
}

TParamFile::TParamFile(QWidget* Parent) : QObject(Parent), Choose(RunDialog) {
  setObjectName("ParamFile");
  SaveDialog1 = new QFileDialog(Parent);
  SaveDialog1->setObjectName("SaveDialog1");
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setNameFilter(Filter);
  SaveDialog1->setDefaultSuffix("kvx");
  // Saving keeps what else the file holds, so an existing file is no cause for alarm.
  SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);

  OpenDialog1 = new QFileDialog(Parent);
  OpenDialog1->setObjectName("OpenDialog1");
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  // A file that does not exist loads as one without keys.
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  OpenDialog1->setNameFilter(Filter);
  OpenDialog1->selectFile("*.kvx");
}

void TParamFile::Save_ParamExecute() {
  SaveDialog1->selectFile(QString());
  const QString FileName = Choose(*SaveDialog1);
  if (FileName.isEmpty()) return;
  SaveParamFile(QFile::encodeName(FileName).toStdString());
}

void TParamFile::Load_ParamExecute() {
  const QString FileName = Choose(*OpenDialog1);
  if (!FileName.isEmpty()) LoadChosen(FileName);
}

void TParamFile::LoadChosen(const QString& FileName) {
  // Leaves the open dialog on this file even when the name did not come from the dialog.
  OpenDialog1->selectFile(FileName);
  LoadParamFile(QFile::encodeName(FileName).toStdString());
}
