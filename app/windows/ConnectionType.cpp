#include "app/windows/ConnectionType.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "app/device/DataModule1.h"
#include "app/device/DeviceMap.h"
#include "app/device/ParamSet.h"
#include "app/ports/OpenFailure.h"
#include "app/ports/PortHolder.h"
#include "app/ports/PortLister.h"
#include "app/ports/UdevPortSource.h"
#include "app/shell/ErrorGuard.h"
#include "app/shell/EventLoopDispatch.h"
#include "app/windows/Main_Fm.h"
#include "platform/Exception.h"

namespace {

ports::TPortSource* InjectedSource = nullptr;

ports::TPortSource& Source() {
  static ports::TUdevPortSource System;
  return InjectedSource != nullptr ? *InjectedSource : System;
}

QString Text(const std::string& S) { return QString::fromStdString(S); }

QString Mark(const ports::TProbeResult& R) {
  switch (R.Outcome) {
    case ports::TProbeResult::Found:
      return "контроллер найден, " + Text(ports::TControllerProbe::VersionText(R.Version));
    case ports::TProbeResult::Busy:
      return "занят";
    case ports::TProbeResult::Silent:
      return "нет ответа";
    case ports::TProbeResult::Failed:
      return "не открывается";
  }
  return {};
}

// A field for whole milliseconds from Min to Max, with its label as buddy.
QLineEdit* TimeField(QWidget* Parent, QFormLayout* Form, const char* Name, const QString& Label, int Min,
                     int Max, std::int32_t Now) {
  auto* Edit = new QLineEdit(QString::number(Now), Parent);
  Edit->setObjectName(Name);
  Edit->setMaxLength(6);
  const QString Range = QString("Целое число от %1 до %2").arg(Min).arg(Max);
  Edit->setToolTip(Range);
  Edit->setAccessibleName(Label);
  Edit->setAccessibleDescription(Range);
  auto* Caption = new QLabel(Label, Parent);
  Caption->setBuddy(Edit);
  Form->addRow(Caption, Edit);
  return Edit;
}

// The field's time, or an error that names it.
std::int32_t TimeOf(const QLineEdit* Edit, const QString& What, std::int32_t Min, std::int32_t Max) {
  if (const auto Ms = TParamSet::Milliseconds(Edit->text().toStdString(), Min, Max)) return *Ms;
  throw Exception(QString("%1 — целое число миллисекунд от %2 до %3, а не «%4»")
                      .arg(What)
                      .arg(Min)
                      .arg(Max)
                      .arg(Edit->text())
                      .toStdString());
}

bool SameList(const std::vector<ports::TPortEntry>& A, const std::vector<ports::TPortEntry>& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (A[I].Path != B[I].Path || A[I].Description != B[I].Description) return false;
  return true;
}

}  // namespace

void TConnectionType::SetPortSource(ports::TPortSource* S) { InjectedSource = S; }

std::vector<ports::TPortEntry> TConnectionType::SystemPorts() {
  return ports::TPortLister::Entries(Source().Devices());
}

TConnectionType::TConnectionType(QWidget* Parent) : QMdiSubWindow(Parent) {
  setObjectName("ConnectionType");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle("Параметры соединения");

  auto* Body = new QWidget(this);
  auto* Label1 = new QLabel("Номер порта", Body);
  Label1->setObjectName("Label1");
  ComboBox1 = new QComboBox(Body);
  ComboBox1->setObjectName("ComboBox1");
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Completing a typed path would run on into an entry's description.
  ComboBox1->setCompleter(nullptr);
  Label1->setBuddy(ComboBox1);
  Button1 = new QPushButton("Задать", Body);
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("Найти", Body);
  Button2->setObjectName("Button2");
  Button2->setToolTip("Найти контроллер: спросить каждый свободный порт из списка");
  ProgressBar1 = new QProgressBar(Body);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setFormat("%v из %m");
  ProgressBar1->setVisible(false);
  SearchState = new QLabel(Body);
  SearchState->setObjectName("SearchState");
  SearchState->setWordWrap(true);
  ProgressBar1->setAccessibleName("Поиск контроллера");

  TSerialPortDriver* Port = DataModule1()->SerialPortDriver1;
  auto* Times = new QFormLayout;
  TimeoutEdit = TimeField(Body, Times, "TimeoutEdit", "Время ожидания ответа, мс", devicemap::MinTimeout,
                          devicemap::MaxTimeout, Port->GetTimeout());
  WriteReadDelayEdit =
      TimeField(Body, Times, "WriteReadDelayEdit", "Пауза перед чтением ответа, мс",
                devicemap::MinWriteReadDelay, devicemap::MaxWriteReadDelay, Port->GetWriteReadDelay());

  // Tab goes down the window, not in the order the widgets were made.
  setTabOrder(ComboBox1, TimeoutEdit);
  setTabOrder(TimeoutEdit, WriteReadDelayEdit);
  setTabOrder(WriteReadDelayEdit, Button1);

  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(Button1);
  Buttons->addWidget(Button2);
  auto* Layout = new QVBoxLayout(Body);
  Layout->addWidget(Label1);
  Layout->addWidget(ComboBox1);
  Layout->addLayout(Times);
  Layout->addLayout(Buttons);
  Layout->addWidget(ProgressBar1);
  Layout->addWidget(SearchState);
  Layout->addStretch();
  // Wider than it once was: the entries say what each port is. Below the
  // state, room for the search's progress and a state on two lines.
  Body->setFixedSize(460, 240);
  setWidget(Body);
  move(0, 0);

  FEntries = SystemPorts();
  Fill();
  const std::string& Name = Port->GetCOMPort();
  ComboBox1->setEditText(Name.empty() ? QString("--") : Text(Name));

  // Choosing an entry puts its bare path in the field, not its description;
  // also when the entry chosen is the current one again.
  const auto Chosen = [this](int I) {
    if (I >= 0) ComboBox1->setEditText(ComboBox1->itemData(I).toString());
  };
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, Chosen);
  connect(ComboBox1, &QComboBox::activated, this, Chosen);
  connect(Button1, &QPushButton::clicked, this, [this] { app::Guarded(this, [this] { Select(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { app::Guarded(this, [this] { Find(); }); });

  // Plugging shows within a second, and only while the window is open.
  FRefresh = new QTimer(this);
  FRefresh->setInterval(1000);
  connect(FRefresh, &QTimer::timeout, this, [this] { Refresh(); });
  FRefresh->start();

  FPortWait = new QTimer(this);
  FPortWait->setInterval(20);
  connect(FPortWait, &QTimer::timeout, this, [this] {
    if ((DataModule1()->SerialPortDriver1->*FPortBusy)()) return;
    FPortWait->stop();
    Button1->setEnabled(true);
    SearchState->clear();
    SearchState->setAccessibleDescription(QString());
    app::Guarded(this, [this] { (this->*FThen)(); });
  });
}

void TConnectionType::WaitForPort(bool (TCommPortDriver::*Busy)() const, void (TConnectionType::*Then)(),
                                  const QString& Says) {
  FPortBusy = Busy;
  FThen = Then;
  Button1->setEnabled(false);
  SearchState->setText(Says);
  SearchState->setAccessibleDescription(Says);
  FPortWait->start();
}

TConnectionType::~TConnectionType() {
  // At most the probe under way is waited for: one exchange.
  FSearch.Stop();
}

QString TConnectionType::EntryText(const ports::TPortEntry& E) const {
  QString S = Text(ports::TPortLister::DisplayText(E));
  if (auto R = FResults.find(E.Device); R != FResults.end()) S += " — " + Mark(R->second);
  return S;
}

void TConnectionType::Fill() {
  const QString Typed = ComboBox1->currentText();
  const QSignalBlocker Quiet(ComboBox1);
  ComboBox1->clear();
  for (const ports::TPortEntry& E : FEntries) {
    ComboBox1->addItem(EntryText(E), Text(E.Path));
    if (auto R = FResults.find(E.Device); R != FResults.end() && !R->second.Text.empty())
      ComboBox1->setItemData(ComboBox1->count() - 1, Text(R->second.Text), Qt::ToolTipRole);
  }
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(Typed);
  // The entries are wider than the field: the list shows them whole.
  ComboBox1->view()->setMinimumWidth(ComboBox1->view()->sizeHintForColumn(0) + 8);
}

void TConnectionType::Refresh() {
  std::vector<ports::TPortEntry> Now = SystemPorts();
  if (SameList(Now, FEntries)) return;
  FEntries = std::move(Now);
  const int Cursor = ComboBox1->lineEdit()->cursorPosition();
  Fill();
  ComboBox1->lineEdit()->setCursorPosition(Cursor);
}

std::string TConnectionType::TypedDevice() const {
  const std::string Name = PortName().trimmed().toStdString();
  if (Name.empty() || Name == "--") return {};
  char Resolved[PATH_MAX];
  if (::realpath(TSerialPortDriver::DevicePath(Name).c_str(), Resolved) == nullptr) return {};
  return Resolved;
}

QString TConnectionType::PortName() const {
  const QString Typed = ComboBox1->currentText();
  for (int I = 0; I < ComboBox1->count(); ++I)
    if (ComboBox1->itemText(I) == Typed) return ComboBox1->itemData(I).toString();
  return Typed;
}

void TConnectionType::Select() {
  TDevicePortDriver* Port = DataModule1()->SerialPortDriver1;
  if (Port->Opening()) return;
  // The close this window began waits for the exchange on the line; opening
  // now would wait for it too.
  if (Port->Closing()) {
    WaitForPort(&TCommPortDriver::Closing, &TConnectionType::Select, "Порт закрывается…");
    return;
  }
  // Both read before anything is set: a bad one changes nothing.
  const std::int32_t Timeout =
      TimeOf(TimeoutEdit, "Время ожидания ответа", devicemap::MinTimeout, devicemap::MaxTimeout);
  const std::int32_t Delay = TimeOf(WriteReadDelayEdit, "Пауза перед чтением ответа",
                                    devicemap::MinWriteReadDelay, devicemap::MaxWriteReadDelay);
  const std::string Name = PortName().toStdString();
  if (TDevicePortDriver::IsNetworkName(Name) && !TDevicePortDriver::NetworkNameWellFormed(Name))
    throw Exception(
        "«" + Name +
        "» — не сетевое имя порта: нужно tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ, порт от 1 до 65535");
  // A name the port refuses raises here: the window stays for another try.
  Port->SetCOMPort(Name);
  // Still closed: the port takes them only so.
  Port->SetTimeout(Timeout);
  Port->SetWriteReadDelay(Delay);
  // An adapter pulled right after the opening is followed too.
  if (auto* Frame = qobject_cast<TMain_Fm*>(window())) Frame->FollowPort();
  if (TDevicePortDriver::IsNetworkName(Port->GetCOMPort())) {
    // A connect takes up to the time-out: the port's own thread waits for it.
    Port->BeginOpen();
    WaitForPort(&TCommPortDriver::Opening, &TConnectionType::OpenEnded,
                "Соединение с " + Text(Port->GetCOMPort()) + "…");
    return;
  }
  Port->SetActive(true);
  OpenEnded();
}

bool TConnectionType::Connecting() const {
  return FPortWait->isActive() && FPortBusy == &TCommPortDriver::Opening;
}

void TConnectionType::OpenEnded() {
  TDevicePortDriver* Port = DataModule1()->SerialPortDriver1;
  if (Port->GetActive()) {
    close();
    return;
  }
  const std::string Name = Port->GetCOMPort();
  const int Error = Port->GetLastOSErrorNumber();
  if (TDevicePortDriver::IsNetworkName(Name))
    throw Exception(ports::NetworkOpenFailureText(Name, Port->GetOpenFailure(), Error,
                                                  Port->GetLastOSErrorMessage(), Port->GetTimeout()));
  throw Exception(ports::OpenFailureText(
      Name, Error, Port->GetLastOSErrorMessage(),
      Error == EBUSY ? ports::FindPortHolder(TSerialPortDriver::DevicePath(Name)) : std::nullopt));
}

void TConnectionType::Find() {
  if (FSearching) {
    FSearch.Cancel();
    return;
  }
  Refresh();
  FResults.clear();
  // Each device once, though a stable name may lead to it as well.
  std::vector<std::string> Devices;
  std::set<std::string> Seen;
  for (const ports::TPortEntry& E : FEntries)
    if (Seen.insert(E.Device).second) Devices.push_back(E.Device);
  // A path typed into the field is where the operator expects the controller:
  // it is probed too, though the system does not list it.
  FTyped = TypedDevice();
  if (!FTyped.empty() && Seen.insert(FTyped).second) Devices.push_back(FTyped);
  FSearching = true;
  FSearchTotal = static_cast<int>(Devices.size());
  Button2->setText("Остановить");
  ProgressBar1->setRange(0, FSearchTotal);
  ProgressBar1->setValue(0);
  ProgressBar1->setVisible(true);
  SearchState->setText("Поиск контроллера…");
  Fill();
  auto Done = std::make_shared<int>(0);
  FSearch.Start(
      Devices, ports::TControllerProbe::ProgramSettings(),
      [this, Devices, Done](std::size_t I, const ports::TProbeResult& R) {
        const int Count = ++*Done;
        app::PostTo(this, [this, D = Devices[I], R, Count] { Searched(D, R, Count); });
      },
      [this](bool Cancelled) { app::PostTo(this, [this, Cancelled] { SearchEnded(Cancelled); }); });
}

void TConnectionType::Searched(const std::string& Device, const ports::TProbeResult& Result, int Done) {
  FResults[Device] = Result;
  ProgressBar1->setValue(Done);
  Fill();
}

void TConnectionType::SearchEnded(bool Cancelled) {
  FSearching = false;
  Button2->setText("Найти");
  ProgressBar1->setVisible(false);
  for (std::size_t I = 0; I < FEntries.size(); ++I) {
    auto R = FResults.find(FEntries[I].Device);
    if (R == FResults.end() || R->second.Outcome != ports::TProbeResult::Found) continue;
    ComboBox1->setCurrentIndex(static_cast<int>(I));
    SearchState->setText("Контроллер найден: " + Text(FEntries[I].Path));
    return;
  }
  // Found only on the typed path: the field keeps it.
  if (auto R = FResults.find(FTyped);
      R != FResults.end() && R->second.Outcome == ports::TProbeResult::Found) {
    SearchState->setText("Контроллер найден: " + ComboBox1->currentText());
    return;
  }
  SearchState->setText(Cancelled ? "Поиск остановлен" : "Контроллер не найден");
}
