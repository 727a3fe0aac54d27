#include "app/commands/ParamFile.h"

#include <QFile>
#include <QFileDialog>
#include <QScopeGuard>
#include <QTimer>
#include <optional>
#include <string>

#include "app/commands/FileFailure.h"
#include "app/device/DataModule1.h"
#include "app/device/DeviceMap.h"
#include "app/device/ParamSet.h"
#include "app/model/Units.h"
#include "app/shell/ErrorGuard.h"
#include "app/windows/Program_Fr.h"
#include "app/windows/Question.h"
#include "platform/Exception.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

int MovementType = 0;

namespace {

constexpr const char* Filter = "Kestrum Motion Controller Data (*.kvx)";

std::vector<double> TagValues() {
  std::vector<double> Values;
  for (TPLCTagNumber* T : DataModule1()->ProgramTags()) Values.push_back(T->GetValue());
  return Values;
}

// One sentence per name, saying which of its two lines was taken.
QString TwiceText(const QString& FileName, const std::vector<TIniFile::TDuplicate>& Twice) {
  QStringList Lines;
  for (const TIniFile::TDuplicate& D : Twice) {
    const QString Text =
        D.IsSection
            ? "В файле «%1» раздел «%2» задан дважды (строки %3 и %4): взяты ключи раздела из строки %3."
            : "В файле «%1» ключ «%2» задан дважды (строки %3 и %4): взято значение из строки %3.";
    // In one pass: a name holding "%3" stays as it is.
    Lines << Text.arg(FileName, QString::fromStdString(D.IsSection ? D.Section : D.Key),
                      QString::number(D.FirstLine), QString::number(D.SecondLine));
  }
  return Lines.join('\n');
}

// Why a file is no parameter set, in the windows' language.
std::string UnreadableText(const TUnreadableParamFile& E) {
  using TWhy = TUnreadableParamFile::TWhy;
  std::string Why;
  switch (E.Why) {
    case TWhy::Missing:
      Why = "файла нет";
      break;
    case TWhy::NotAFile:
      Why = "это не обычный файл";
      break;
    case TWhy::NotText:
      Why = "это не текстовый файл";
      break;
    case TWhy::System:
      Why = app::FileFailureRussian(E.Error);
      break;
  }
  return "Не удалось прочитать файл «" + E.File + "»: " + Why;
}

// The file's text for one of the port's two times, or why it cannot be one.
std::int32_t LineTime(const std::string& FileName, const char* Key, const std::string& Text, const char* What,
                      std::int32_t Min, std::int32_t Max) {
  if (const std::optional<std::int32_t> Ms = TParamSet::Milliseconds(Text, Min, Max)) return *Ms;
  throw Exception("В файле «" + FileName + "» " + Key + "=" + Text + ": " + What + " — целое число от " +
                  std::to_string(Min) + " до " + std::to_string(Max) + " мс");
}

// The file's pulses per millimetre: none for an absent or empty key, else
// the number or why it cannot be one.
units::TPulsesPerMm FilePulsesPerMm(const std::optional<std::string>& Text) {
  return Text ? units::ParsePulsesPerMm(*Text) : units::TPulsesPerMm{};
}

QString RunDialog(QFileDialog& Dialog) {
  return Dialog.exec() == QDialog::Accepted ? Dialog.selectedFiles().value(0) : QString();
}

}  // namespace

void SaveParamFile(const std::string& FileName) { SaveParamFile(FileName, TagValues()); }

void SaveParamFile(const std::string& FileName, const std::vector<double>& Program) {
  TDataModule1& DM = *DataModule1();
  TSerialPortDriver* Port = DM.SerialPortDriver1;
  TParamSet::Write(FileName, Port->GetCOMPort(), MovementType, Port->GetTimeout(), Port->GetWriteReadDelay(),
                   Program, DM.PulsesPerMm);
  for (std::size_t I = 0; I < Program.size(); ++I) DM.Known().SetInFile(I, Program[I]);
}

namespace {

// Closing now would wait for the connect on the port's own thread.
void RefuseWhileOpening() {
  if (DataModule1()->SerialPortDriver1->Opening())
    throw Exception("Порт ещё открывается. Загрузите файл, когда соединение установится или не удастся.");
}

// Set, read from FileName, into the device module; the port is closed.
// Raises at the first value it cannot take, as the file's load says.
std::vector<TIniFile::TDuplicate> ApplyParamSet(const std::string& FileName, const TParamSet& Set) {
  TDataModule1& DM = *DataModule1();
  DM.SerialPortDriver1->SetCOMPort(Set.Port);
  MovementType = tags::StrToInt(Set.Type);
  for (std::size_t I = 0; I < Set.Program.size(); ++I) {
    TPLCTagNumber* Tag = DM.ProgramTags()[I];
    Tag->SetValue(tags::StrToFloat(Set.Program[I].value_or("0")));
    // A key the file lacks gives 0, a value nobody chose.
    if (Set.Program[I])
      DM.Known().SetLoaded(I, Tag->GetValue());
    else
      DM.Known().SetUnknown(I);
  }
  // The last file's setting would show this file's lengths wrong: a bad one
  // leaves none, and is reported once everything else is in.
  const units::TPulsesPerMm Mm = FilePulsesPerMm(Set.PulsesPerMm);
  DM.PulsesPerMm = Mm.Value;
  // A bad time stops the load with an error as a bad type or port name does,
  // but only once the program is in, and the port then has the device map's
  // value for it rather than the last file's.
  TSerialPortDriver* Port = DM.SerialPortDriver1;
  Port->SetTimeout(static_cast<std::int32_t>(devicemap::SerialLine().Timeout));
  Port->SetWriteReadDelay(static_cast<std::int32_t>(devicemap::SerialLine().WriteReadDelay));
  Port->SetTimeout(LineTime(FileName, "Timeout", Set.Timeout, "время ожидания ответа", devicemap::MinTimeout,
                            devicemap::MaxTimeout));
  Port->SetWriteReadDelay(LineTime(FileName, "WriteReadDelay", Set.WriteReadDelay,
                                   "пауза перед чтением ответа", devicemap::MinWriteReadDelay,
                                   devicemap::MaxWriteReadDelay));
  if (!Mm.Ok())
    throw Exception("В файле «" + FileName + "» PulsesPerMm=" + *Set.PulsesPerMm + ": " +
                    units::ProblemRussian(Mm.Problem) + "; импульсов на мм — " + units::RuleRussian() +
                    ", пусто — только импульсы");
  return Set.Duplicates;
}

}  // namespace

std::vector<TIniFile::TDuplicate> LoadParamFile(const std::string& FileName) {
  // What cannot be a parameter set changes nothing, the port included.
  const TParamSet Set = TParamSet::Read(FileName);
  RefuseWhileOpening();
  DataModule1()->SerialPortDriver1->SetActive(false);
  return ApplyParamSet(FileName, Set);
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

  FClosed = new QTimer(this);
  FClosed->setInterval(20);
  connect(FClosed, &QTimer::timeout, this, [this] {
    if (DataModule1()->SerialPortDriver1->Closing()) return;
    app::Guarded(qobject_cast<QWidget*>(parent()), [this] { GoOnWhenClosed(); });
  });
}

TParamFile::~TParamFile() = default;

bool TParamFile::Loading() const { return FPending != nullptr; }

void TParamFile::Save_ParamExecute() { SaveProgram(TagValues()); }

bool TParamFile::SaveProgram(const std::vector<double>& Program) {
  SaveDialog1->selectFile(QString());
  const QString FileName = Choose(*SaveDialog1);
  if (FileName.isEmpty()) return false;
  SaveParamFile(QFile::encodeName(FileName).toStdString(), Program);
  return true;
}

void TParamFile::Load_ParamExecute() {
  const QString FileName = Choose(*OpenDialog1);
  if (!FileName.isEmpty()) LoadChosen(FileName);
}

struct TParamFile::TPending {
  QString FileName;
  TParamSet Set;
};

void TParamFile::LoadChosen(const QString& FileName) {
  OpenDialog1->selectFile(FileName);
  // What cannot be a parameter set changes nothing, the port included.
  try {
    FPending = std::make_unique<TPending>(
        TPending{FileName, TParamSet::Read(QFile::encodeName(FileName).toStdString())});
  } catch (const TUnreadableParamFile& E) {
    throw Exception(UnreadableText(E));
  }
  RefuseWhileOpening();
  GoOnWhenClosed();
}

void TParamFile::GoOnWhenClosed() {
  // The port closes at once when the line is free; else its own thread
  // closes it after the exchange under way, and the file goes in then, the
  // window answering meanwhile.
  TSerialPortDriver* Port = DataModule1()->SerialPortDriver1;
  if (Port->GetActive()) Port->BeginClose();
  if (Port->Closing()) {
    FClosed->start();
    return;
  }
  FClosed->stop();
  const std::unique_ptr<TPending> Load = std::move(FPending);
  if (Load == nullptr) return;
  std::vector<TIniFile::TDuplicate> Twice;
  {
    // An open editor shows the setting the load left, also when it stopped.
    const auto ShowSetting = qScopeGuard([this] {
      if (parent() != nullptr)
        for (TProgram_Fr* E : parent()->findChildren<TProgram_Fr*>()) E->ShowPulsesPerMm();
    });
    Twice = ApplyParamSet(QFile::encodeName(Load->FileName).toStdString(), Load->Set);
  }
  const QString& FileName = Load->FileName;
  // The windows keep reading files as they always did; the operator only learns what was not taken.
  if (!Twice.empty())
    app::Ask(qobject_cast<QWidget*>(parent()), "TwiceInFile", QMessageBox::Warning,
             TwiceText(FileName, Twice), {"OK"});
}
