/*
 * Builds the main frame and runs its commands, child windows and status bar. The constructor first
 * makes the actions, since the menu and the toolbar are filled from them, and SetHandler ties an
 * action to its code through a guard for exceptions. AddChild puts windows into the MDI client
 * area. A one-second timer drives the reconnect logic and then, while the port is open, reads the
 * Version and Impulse tags into the status panels. Closing the frame closes the serial port.
 */
#include "app/Main_Fm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <cstdint>
#include <stdexcept>

#include "app/AboutBox.h"
#include "app/ConnectionType.h"
#include "app/DataModule1.h"
#include "app/ErrorGuard.h"
#include "app/Input_Data.h"
#include "app/ManualPath.h"
#include "app/Output_Data.h"
#include "app/Program_Fr.h"
#include "app/ReadBack.h"
#include "app/Reconnect.h"
#include "app/Traffic_Fm.h"
#include "commport/SerialPortDriver.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

namespace {

// Name is both the action's object name and the stem of its pictures: "Exit" loads
// :/icons/Exit16.png and :/icons/Exit64.png, so renaming one means renaming the other.
QIcon CommandIcon(const char* Name) {
  QIcon Icon;
  const QString Stem = QString(":/icons/") + Name;
  Icon.addFile(Stem + "16.png", QSize(16, 16));
  Icon.addFile(Stem + "64.png", QSize(64, 64));
  return Icon;
}

QString Text(const std::string& S) { return QString::fromStdString(S); }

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
  ReadData = MakeCommand("ReadData", "Прочитать данные", {});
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

  // Each tick calls FReconnect, so it is made before the timer starts.
  FReconnect = new TReconnect(this);
  FTimer1 = new QTimer(this);
  FTimer1->setObjectName("Timer1");
  FTimer1->setInterval(1000);
  connect(FTimer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  FTimer1->start();

  SetHandler(Input_Data, [this] { OpenChild<TInput_Data>(); });
  SetHandler(Output_Data, [this] { OpenChild<TOutput_Data>(); });
  SetHandler(Motion_Param, [this] { OpenChild<TProgram_Fr>(); });
  SetHandler(ReadData, [this] { app::ReadData(*this); });
  ParamFile = new TParamFile(this);
  SetHandler(Save_Param, [this] { ParamFile->Save_ParamExecute(); });
  SetHandler(Load_Param, [this] { ParamFile->Load_ParamExecute(); });
}

TMain_Fm::~TMain_Fm() { qApp->removeEventFilter(this); }

QAction* TMain_Fm::MakeCommand(const char* Name, const QString& Caption, const QKeySequence& Shortcut) {
  auto* A = new QAction(CommandIcon(Name), Caption, this);
  A->setObjectName(Name);
  A->setToolTip(Caption);
  // An empty sequence, as most commands pass, gives the action no shortcut.
  A->setShortcut(Shortcut);
  A->setShortcutContext(Qt::WindowShortcut);
  addAction(A);
  return A;
}

void TMain_Fm::SetHandler(QAction* Command, std::function<void()> Handler) {
  // Drops the command's earlier handler, so a second call replaces it instead of making one click
  // run both.
  disconnect(Command, &QAction::triggered, this, nullptr);
  // An exception must not travel through Qt's event loop, so each handler runs inside Guarded.
  connect(Command, &QAction::triggered, this,
          [this, Handler = std::move(Handler)] { app::Guarded(this, Handler); });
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
  Program->addSeparator();
  Program->addAction(ReadData);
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
  // A nullptr stands for a separator.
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
  // Panel 0 shows the port, panel 1 the version and panel 2 the impulse value; Timer1Timer fills
  // them.
  for (int I = 0; I < 3; ++I) {
    FPanels[I] = new QLabel(this);
    FPanels[I]->setObjectName(QString("StatusPanel%1").arg(I));
    FPanels[I]->setFixedWidth(100);
    FPanels[I]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar()->addWidget(FPanels[I]);
  }
  FPanels[0]->setAlignment(Qt::AlignCenter);
}

QString TMain_Fm::StatusText(int Panel) const { return FPanels[Panel]->text(); }

QMdiSubWindow* TMain_Fm::AddChild(QMdiSubWindow* Window) {
  // Each window comes up where it was designed to, not where the area would cascade it.
  const QPoint Designed = Window->pos();
  FClient->addSubWindow(Window);
  Window->move(Designed);
  Window->show();
  return Window;
}

void TMain_Fm::DestroyChildWindows() {
  // subWindowList returns a copy, so deleting windows while walking it does not disturb the loop.
  // A plain delete runs each destructor now rather than from the event loop.
  for (QMdiSubWindow* W : FClient->subWindowList(QMdiArea::CreationOrder)) delete W;
}

void TMain_Fm::ExitExecute() { close(); }

void TMain_Fm::ConnectionTypeExecute() {
  TSerialPortDriver* Port = DataModule1()->SerialPortDriver1;
  // The port is closed and reconnecting stops before the choice is offered; Select in the new
  // window opens the port again. Closing that window without a choice opens nothing.
  if (Port->GetActive()) Port->SetActive(false);
  FReconnect->Stop();
  OpenChild<TConnectionType>();
}

void TMain_Fm::ManualExecute() {
  // The working directory's copy first, then the installed one; whether a viewer
  // opens is not ours to report.
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(app::ManualPath(QDir::currentPath(), QCoreApplication::applicationDirPath())));
}

void TMain_Fm::AboutExecute() { OpenChild<TAboutBox>(); }

void TMain_Fm::Timer1Timer() {
  // The reads block this thread, so a tick cannot overlap itself; the flag
  // keeps it so should anything pump events meanwhile.
  if (FTicking) return;
  FTicking = true;
  // Runs before the port is checked, so a port reopened here is read in the same tick.
  ReconnectTick();
  try {
    TDataModule1* DM = DataModule1();
    if (DM == nullptr) throw std::logic_error("no device module");
    TSerialPortDriver* Port = DM->SerialPortDriver1;
    // Only the first panel changes for a closed port; the other two keep the last version and
    // impulse.
    if (!Port->GetActive()) {
      FPanels[0]->setText("Нет связи");
    } else {
      FPanels[0]->setText("[" + Text(Port->GetCOMPort()) + "]");
      // Read fetches the value from the controller and GetValue returns what it left in the tag.
      // Should a read raise, the port name is already on show.
      DM->Version->Read();
      DM->Impulse->Read();
      // The last decimal digit is the minor number: 12 shows as "ver. 1.2" and 105 as "ver. 10.5".
      const auto V = static_cast<std::int64_t>(DM->Version->GetValue());
      FPanels[1]->setText(QString("ver. %1.%2").arg(V / 10).arg(V % 10));
      FPanels[2]->setText("Imp: " + Text(tags::FormatGeneral(DM->Impulse->GetValue())));
    }
  } catch (...) {
    // The tick reports nothing; the panels keep what they showed.
  }
  FTicking = false;
}

void TMain_Fm::ReconnectTick() {
  FReconnect->Tick();
  FPanels[0]->setToolTip(FReconnect->Waiting() ? "Адаптер отключён: порт откроется, когда он вернётся"
                                               : QString());
}

void TMain_Fm::closeEvent(QCloseEvent* Event) {
  // DataModule1() is nullptr outside the module's lifetime, so a frame closed then skips the port.
  if (TDataModule1* DM = DataModule1(); DM != nullptr && DM->SerialPortDriver1->GetActive())
    DM->SerialPortDriver1->SetActive(false);
  Event->accept();
}

void TMain_Fm::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  CenterPicture();
}

void TMain_Fm::CenterPicture() {
  // From the frame's outer size, as the picture was always placed.
  const QSize Frame = frameGeometry().size();
  const QSize Picture = FClient->PictureSize();
  // Each half is an integer division: an outer width of 1008 and a picture 301 wide give 504 - 150
  // = 354. A picture larger than the frame gives a negative position.
  FClient->SetPicturePos(
      QPoint(Frame.width() / 2 - Picture.width() / 2, Frame.height() / 2 - Picture.height() / 2));
}

bool TMain_Fm::eventFilter(QObject* Watched, QEvent* Event) {
  // Qt sends ShortcutOverride to the focused widget before it tries shortcuts; a widget that
  // accepts it gets the key as ordinary typing. Returning true here keeps the event from the
  // field.
  if (Event->type() == QEvent::ShortcutOverride) {
    auto* W = qobject_cast<QWidget*>(Watched);
    // Child windows count as part of the frame, while a dialog is a window of its own and keeps
    // its keys, so Ctrl+X still cuts there.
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
