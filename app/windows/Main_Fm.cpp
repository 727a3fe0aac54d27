#include "app/windows/Main_Fm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "app/commands/CommandQueue.h"
#include "app/commands/OpeningRead.h"
#include "app/commands/ReadBack.h"
#include "app/commands/Reconnect.h"
#include "app/commands/Store.h"
#include "app/device/DataModule1.h"
#include "app/shell/ErrorGuard.h"
#include "app/shell/ManualPath.h"
#include "app/widgets/PortPanel.h"
#include "app/windows/AboutBox.h"
#include "app/windows/ConnectionType.h"
#include "app/windows/ExitQuestion.h"
#include "app/windows/Input_Data.h"
#include "app/windows/MotionChart_Fm.h"
#include "app/windows/Output_Data.h"
#include "app/windows/Program_Fr.h"
#include "app/windows/Question.h"
#include "app/windows/Traffic_Fm.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"
#include "threads/ThreadUtils.h"

namespace {

QIcon CommandIcon(const char* Name) {
  QIcon Icon;
  const QString Stem = QString(":/icons/") + Name;
  Icon.addFile(Stem + "16.png", QSize(16, 16));
  Icon.addFile(Stem + "64.png", QSize(64, 64));
  return Icon;
}

QString Text(const std::string& S) { return QString::fromStdString(S); }

// Background reads come once a second; a failure with no answer for longer
// than this is a silent controller, not one read lost to noise.
constexpr std::int64_t SilentAfterMs = 1500;

// Every read outcome the tag has had, good or bad.
std::uint32_t Outcomes(const TPLCTag& Tag) { return Tag.GetCommReadsOK() + Tag.GetCommReadErrors(); }

}  // namespace

TMain_Fm::TMain_Fm(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName("Main_Fm");
  setWindowTitle("Tarnvik");
  setWindowIcon(QIcon(":/icons/Tarnvik.png"));

  Save_Param = MakeCommand("Save_Param", "Сохранить данные", QKeySequence(Qt::CTRL | Qt::Key_S));
  Load_Param = MakeCommand("Load_Param", "Загрузить данные", QKeySequence(Qt::CTRL | Qt::Key_L));
  Exit = MakeCommand("Exit", "Выход", QKeySequence(Qt::CTRL | Qt::Key_X));
  ConnectionType = MakeCommand("ConnectionType", "Параметры соединения", {});
  Motion_Param = MakeCommand("Motion_Param", "Параметры движения", {});
  Motion_Chart = MakeCommand("Motion_Chart", "График движения", {});
  ReadData = MakeCommand("ReadData", "Прочитать данные", {});
  Store_Param = MakeCommand("Store_Param", "Сохранить в памяти контроллера", {});
  Input_Data = MakeCommand("Input_Data", "Входы", {});
  Output_Data = MakeCommand("Output_Data", "Выходы", {});
  Manual = MakeCommand("Manual", "Руководство пользователя", {});
  About = MakeCommand("About", "О программе", {});
  Traffic = MakeCommand("Traffic", "Обмен с контроллером", {});
  SetHandler(Exit, [this] { ExitExecute(); });
  SetHandler(ConnectionType, [this] { ConnectionTypeExecute(); });
  SetHandler(Manual, [this] { ManualExecute(); });
  SetHandler(About, [this] { AboutExecute(); });
  SetHandler(Traffic, [this] { OpenChild<TTraffic_Fm>(); });

  OpenDocument = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };
  FClient = new TMdiClient(this);
  FClient->SetPicture(QPixmap(":/icons/Logo.png"));
  setCentralWidget(FClient);
  BuildMenu();
  BuildToolBar();
  BuildStatusBar();
  resize(1008, 710);

  // The shortcuts belong to the whole program: they run before the focused
  // field sees the key (a line edit would take Ctrl+X as cut).
  qApp->installEventFilter(this);

  FCommands = new TCommandQueue(this);
  app::SetCommands(FCommands);
  connect(FCommands, &TCommandQueue::BusyChanged, this, [this] { ShowStoreMark(); });
  connect(FCommands, &TCommandQueue::Idle, this, [this] {
    if (FCloseWhenIdle) close();
  });
  FOpeningRead = new TOpeningRead(*this);
  FReconnect = new TReconnect(this);
  FReconnect->OnOpened = [this] {
    // Registered for the background reads before the line has a command in
    // flight: registering waits for the exchange under way.
    if (TDataModule1* DM = DataModule1()) {
      DM->Version->SetAutoReadWhenFree(true);
      DM->Impulse->SetAutoReadWhenFree(true);
    }
    FOpeningRead->PortOpened();
  };
  // The port is followed before it first opens: now when the device module
  // exists, else as soon as the loop runs (the module is made after the
  // frame, and nothing is on the line before the loop runs); the connection
  // window makes sure before it opens the port.
  FollowPort();
  QTimer::singleShot(0, this, [this] { FollowPort(); });
  FTimer1 = new QTimer(this);
  FTimer1->setObjectName("Timer1");
  FTimer1->setInterval(1000);
  connect(FTimer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  FTimer1->start();

  SetHandler(Input_Data, [this] { OpenChild<TInput_Data>(); });
  SetHandler(Output_Data, [this] { OpenChild<TOutput_Data>(); });
  SetHandler(Motion_Param, [this] { OpenChild<TProgram_Fr>(); });
  SetHandler(Motion_Chart, [this] { OpenChild<TMotionChart_Fm>(); });
  SetHandler(ReadData, [this] { app::ReadData(*this); });
  SetHandler(Store_Param, [this] { app::StoreParameters(this, true); });
  ParamFile = new TParamFile(this);
  SetHandler(Save_Param, [this] { ParamFile->Save_ParamExecute(); });
  SetHandler(Load_Param, [this] { ParamFile->Load_ParamExecute(); });
}

TMain_Fm::~TMain_Fm() {
  qApp->removeEventFilter(this);
  FCommands->Shutdown();
  if (app::Commands() == FCommands) app::SetCommands(nullptr);
  for (TTag* T : FListening)
    if (T != nullptr) T->RemoveCallBacks(this);
}

void TMain_Fm::Listen(TDataModule1& DM) {
  if (FListening[0] != nullptr) return;
  FListening[0] = DM.Version;
  FListening[1] = DM.Impulse;
  for (TTag* T : FListening) T->AddCallBacks(this);
}

void TMain_Fm::HandleReadSuccess() {
  if (FOpen && DataModule1() != nullptr) ShowAnswering(*DataModule1());
}

void TMain_Fm::HandleReadFailure() { HandleReadSuccess(); }

void TMain_Fm::HandleTagDestroying(TTag* Tag) {
  for (TTag*& T : FListening)
    if (T == Tag) T = nullptr;
}

QAction* TMain_Fm::MakeCommand(const char* Name, const QString& Caption, const QKeySequence& Shortcut) {
  auto* A = new QAction(CommandIcon(Name), Caption, this);
  A->setObjectName(Name);
  A->setToolTip(Caption);
  A->setShortcut(Shortcut);
  A->setShortcutContext(Qt::WindowShortcut);
  addAction(A);
  return A;
}

void TMain_Fm::SetHandler(QAction* Command, std::function<void()> Handler) {
  disconnect(Command, &QAction::triggered, this, nullptr);
  connect(Command, &QAction::triggered, this, [this, Command, Handler = std::move(Handler)] {
    // While the read-back runs, those that would talk to the controller,
    // touch the port or the values, or open the editor do nothing (rather
    // than queue behind it); "Выход" closes once it is done. While any
    // command runs, the port stays as it is: closing it would cut the
    // command short (and loading a file closes it waiting for the line).
    if (FCommands->Busy() && !RunsDuringCommands(Command)) return;
    if (FCommands->Running() && (Command == ConnectionType || Command == Load_Param)) return;
    app::Guarded(this, Handler);
  });
}

bool TMain_Fm::RunsDuringCommands(const QAction* Command) const {
  // The chart only computes; it never talks to the controller.
  for (const QAction* A : {Exit, Input_Data, Output_Data, Manual, About, Motion_Chart})
    if (A == Command) return true;
  return false;
}

void TMain_Fm::BuildMenu() {
  QMenu* File = menuBar()->addMenu("Файл");
  File->addAction(Save_Param);
  File->addAction(Load_Param);
  File->addSeparator();
  File->addAction(Exit);
  QMenu* Settings = menuBar()->addMenu("Настройки");
  Settings->addAction(ConnectionType);
  Settings->addAction(Traffic);
  QMenu* Program = menuBar()->addMenu("Программа");
  Program->addAction(Motion_Param);
  Program->addAction(Motion_Chart);
  Program->addSeparator();
  Program->addAction(ReadData);
  Program->addAction(Store_Param);
  QMenu* IO = menuBar()->addMenu("Входы/Выходы");
  IO->addAction(Input_Data);
  IO->addAction(Output_Data);
  QMenu* Help = menuBar()->addMenu("Помощь");
  Help->addAction(Manual);
  Help->addSeparator();
  Help->addAction(About);
}

void TMain_Fm::BuildToolBar() {
  QToolBar* Bar = addToolBar("ToolBar1");
  Bar->setObjectName("ToolBar1");
  Bar->setMovable(false);
  Bar->setIconSize(QSize(64, 64));
  Bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  const QList<QAction*> Order = {Load_Param, Save_Param, nullptr,    ConnectionType, nullptr, Motion_Param,
                                 ReadData,   nullptr,    Input_Data, Output_Data,    nullptr, Manual,
                                 About,      Exit};
  for (QAction* A : Order) {
    if (A == nullptr) {
      Bar->addSeparator();
      continue;
    }
    Bar->addAction(A);
    QWidget* Button = Bar->widgetForAction(A);
    Button->setFixedSize(71, 70);
    Button->setObjectName(A->objectName() + "Button");
  }
  // The manual's button is the one without a tooltip.
  Bar->widgetForAction(Manual)->setToolTip(QString());
}

void TMain_Fm::BuildStatusBar() {
  for (int I = 0; I < 3; ++I) {
    // A long port name is elided inside its brackets.
    FPanels[I] = I == 0 ? new TPortPanel(this) : new QLabel(this);
    FPanels[I]->setObjectName(QString("StatusPanel%1").arg(I));
    FPanels[I]->setFixedWidth(100);
    FPanels[I]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar()->addWidget(FPanels[I]);
  }
  FPanels[0]->setAlignment(Qt::AlignCenter);
  // Shown only while written values would be lost at the controller's power-off.
  FStorePanel = new QLabel("Не сохранено", this);
  FStorePanel->setObjectName("StorePanel");
  FStorePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  FStorePanel->setToolTip("Записано, но не сохранено в памяти контроллера");
  FStorePanel->setAccessibleDescription(FStorePanel->toolTip());
  FStorePanel->setVisible(false);
  statusBar()->addWidget(FStorePanel);
}

void TMain_Fm::ShowStoreMark() {
  const TDataModule1* DM = DataModule1();
  const bool Unstored = DM != nullptr && DM->Known().Unstored();
  FStorePanel->setVisible(Unstored);
  for (QMdiSubWindow* W : FClient->subWindowList())
    if (auto* Editor = qobject_cast<TProgram_Fr*>(W)) Editor->ShowStoreMark(Unstored);
}

QString TMain_Fm::StatusText(int Panel) const { return FPanels[Panel]->text(); }

QMdiSubWindow* TMain_Fm::AddChild(QMdiSubWindow* Window) {
  // Each window comes up where it was designed to, unless an open one sits
  // there already: it would hide that one whole, and a command never brings
  // an open window to the front. Then it steps down and right by a title bar.
  QPoint At = Window->pos();
  const QList<QMdiSubWindow*> Open = FClient->subWindowList();
  const int Step = std::max(16, style()->pixelMetric(QStyle::PM_TitleBarHeight));
  const auto Taken = [&Open](const QPoint& P) {
    return std::any_of(Open.begin(), Open.end(), [&P](const QMdiSubWindow* W) { return W->pos() == P; });
  };
  const QSize Room = FClient->viewport()->size();
  while (Taken(At) && At.x() + Step < Room.width() / 2 && At.y() + Step < Room.height() / 2)
    At += QPoint(Step, Step);
  FClient->addSubWindow(Window);
  Window->move(At);
  Window->show();
  return Window;
}

void TMain_Fm::DestroyChildWindows() {
  // The commands use the device module: at most the exchange in flight is waited for.
  FCommands->Shutdown();
  for (QMdiSubWindow* W : FClient->subWindowList(QMdiArea::CreationOrder)) delete W;
}

void TMain_Fm::ExitExecute() { close(); }

void TMain_Fm::ConnectionTypeExecute() {
  TSerialPortDriver* Port = DataModule1()->SerialPortDriver1;
  // A background read may be on a silent line for seconds: the port closes
  // once it has ended, and reads as closed from now on.
  if (Port->GetActive()) Port->BeginClose();
  FReconnect->Stop();
  OpenChild<TConnectionType>();
}

void TMain_Fm::ManualExecute() {
  // The working directory's copy first, then the installed one.
  const QString Path = app::ManualPath(QDir::currentPath(), QCoreApplication::applicationDirPath());
  if (!QFileInfo(Path).isFile()) {
    app::Ask(this, "NoManual", QMessageBox::Warning,
             "Руководство пользователя не найдено: нет файла «" + Path + "».", {"OK"});
    return;
  }
  // Without a viewer the system answers no; the operator would see nothing happen.
  if (!OpenDocument(QUrl::fromLocalFile(Path)))
    app::Ask(
        this, "NoViewer", QMessageBox::Information,
        "Не удалось открыть руководство пользователя: в системе не найдена программа для просмотра PDF.\n\n"
        "Руководство — файл «" +
            Path +
            "». Откройте его в любой программе просмотра PDF (или установите её вместе с пакетом xdg-utils).",
        {"OK"});
}

void TMain_Fm::AboutExecute() { OpenChild<TAboutBox>(); }

void TMain_Fm::Timer1Timer() {
  TDataModule1* DM = DataModule1();
  // A port that closed since the last tick and is reopened now is a new open.
  if (DM != nullptr && !DM->SerialPortDriver1->GetActive()) FOpen = false;
  ReconnectTick();
  if (DM == nullptr) return;
  TSerialPortDriver* Port = DM->SerialPortDriver1;
  const bool Open = Port->GetActive();
  // While the port is open the driver reads version and counter in the
  // background; the tick only shows their latest values. While it closes,
  // the scan's read is still on the line, and taking them off the scan
  // would wait for it.
  if (!Port->Closing()) {
    DM->Version->SetAutoReadWhenFree(Open && !DM->Recording);
    DM->Impulse->SetAutoReadWhenFree(Open);
  }
  if (!Open) {
    FPanels[0]->setText("Нет связи");
    FOpen = false;
    return;
  }
  if (!FOpen) {
    FOpenSince = platform::MonotonicNow();
    FOutcomesAtOpen[0] = Outcomes(*DM->Version);
    FOutcomesAtOpen[1] = Outcomes(*DM->Impulse);
  }
  FOpen = true;
  Listen(*DM);
  FPanels[0]->setText("[" + Text(Port->GetCOMPort()) + "]");
  const auto V = static_cast<std::int64_t>(DM->Version->GetValue());
  FPanels[1]->setText(QString("ver. %1.%2").arg(V / 10).arg(V % 10));
  FPanels[2]->setText("Imp: " + Text(tags::FormatGeneral(DM->Impulse->GetValue())));
  ShowAnswering(*DM);
  FOpeningRead->Tick(std::max(
      {TDeviceCommand::LastAnswer(), DM->Version->GetValueTimestamp(), DM->Impulse->GetValueTimestamp()}));
}

void TMain_Fm::ShowAnswering(const TDataModule1& DM) {
  // Silent: the latest background read of either value since the port
  // opened failed, and nothing was answered for a while, neither those reads
  // nor a command's exchanges. A failure from before the open says nothing
  // of this line; a read held up by a long command is no silence.
  const TPLCTagNumber* Tags[2] = {DM.Version, DM.Impulse};
  TDateTime LastAnswer = TDeviceCommand::LastAnswer();
  bool Failing = false;
  for (int I = 0; I < 2; ++I) {
    LastAnswer = std::max(LastAnswer, Tags[I]->GetValueTimestamp());
    const TProtocolIOResult R = Tags[I]->GetLastASyncReadStatus();
    Failing = Failing || (R != ioOk && R != ioNone && Outcomes(*Tags[I]) != FOutcomesAtOpen[I]);
  }
  const platform::TMonoTime Now = platform::MonotonicNow();
  const platform::TMonoTime Since =
      LastAnswer > 0 ? std::max(FOpenSince, platform::MonotonicOf(LastAnswer)) : FOpenSince;
  const std::int64_t SinceAnswer = Since >= Now ? 0 : platform::MillisecondsApart(Since, Now);
  const bool Silent = Failing && SinceAnswer >= SilentAfterMs;
  QString Tip;
  if (Silent) {
    Tip = "Контроллер не отвечает";
    if (LastAnswer > 0)
      // The stamp's fraction is the local time of day.
      Tip += ". Последний ответ: " +
             QTime(0, 0)
                 .addMSecs(static_cast<int>(std::llround((LastAnswer - std::floor(LastAnswer)) * 86400000.0)))
                 .toString("HH:mm:ss");
  }
  for (QLabel* Panel : {FPanels[1], FPanels[2]}) {
    Panel->setEnabled(!Silent);
    Panel->setToolTip(Tip);
    Panel->setAccessibleDescription(Tip);
  }
}

void TMain_Fm::ReconnectTick() {
  FReconnect->Tick();
  QString Tip;
  if (FReconnect->Waiting())
    Tip = TDevicePortDriver::IsNetworkName(DataModule1()->SerialPortDriver1->GetCOMPort())
              ? "Соединение с сервером порта разорвано: порт откроется, когда сервер ответит"
              : "Адаптер отключён: порт откроется, когда он вернётся";
  FPanels[0]->setToolTip(Tip);
}

void TMain_Fm::closeEvent(QCloseEvent* Event) {
  // Typed values kept nowhere else are not dropped without a word; another
  // request to close waits for the answer to the question.
  if (FAskingToEnd) {
    Event->ignore();
    return;
  }
  // A command under way ends first (the program's own read is cancelled);
  // the frame closes once the line is free.
  if (FCommands->Running()) {
    if (TDeviceCommand* C = FCommands->Current();
        C != nullptr && C->Kind() == TDeviceCommand::TKind::Background)
      C->Cancel();
    FCloseWhenIdle = true;
    Event->ignore();
    return;
  }
  FCloseWhenIdle = false;
  FAskingToEnd = true;
  const bool End = std::exchange(FAnswered, false) || app::MayEnd(*this);
  FAskingToEnd = false;
  if (!End) {
    Event->ignore();
    return;
  }
  // Without waiting for a background read on the line; the device module,
  // taken down after the loop, waits for that read and the close.
  if (TDataModule1* DM = DataModule1(); DM != nullptr && DM->SerialPortDriver1->GetActive())
    DM->SerialPortDriver1->BeginClose();
  Event->accept();
}

void TMain_Fm::FollowPort() { FReconnect->Attach(); }

void TMain_Fm::EndAnswered() {
  FAnswered = true;
  close();
}

void TMain_Fm::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  CenterPicture();
}

void TMain_Fm::CenterPicture() {
  // From the frame's outer size, as the picture was always placed.
  const QSize Frame = frameGeometry().size();
  const QSize Picture = FClient->PictureSize();
  FClient->SetPicturePos(
      QPoint(Frame.width() / 2 - Picture.width() / 2, Frame.height() / 2 - Picture.height() / 2));
}

bool TMain_Fm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::ShortcutOverride) {
    auto* W = qobject_cast<QWidget*>(Watched);
    if (W != nullptr && W->window() == this) {
      const QKeySequence Key(static_cast<QKeyEvent*>(Event)->keyCombination());
      for (QAction* A : {Save_Param, Load_Param, Exit})
        if (A->shortcut() == Key) {
          // Not overridden: the shortcut runs its command.
          Event->ignore();
          return true;
        }
    }
  }
  return QMainWindow::eventFilter(Watched, Event);
}
