#pragma once

#include <QMainWindow>
#include <QMdiSubWindow>
#include <QUrl>
#include <functional>

#include "app/commands/ParamFile.h"
#include "app/widgets/MdiClient.h"
#include "tags/TagInterfaces.h"
#include "threads/ThreadUtils.h"

class QAction;
class QLabel;
class QTimer;
class TCommandQueue;
class TDataModule1;
class TOpeningRead;
class TReconnect;

// The program's frame: menu, tool bar, the child windows in the client area,
// and the status bar with the one-second poll of port, version and counter.
class TMain_Fm : public QMainWindow, private IHMITagInterface {
  Q_OBJECT

 public:
  explicit TMain_Fm(QWidget* Parent = nullptr);
  ~TMain_Fm() override;

  // The commands; menu item and tool button of one command share it.
  QAction* Save_Param = nullptr;
  QAction* Load_Param = nullptr;
  QAction* Exit = nullptr;
  QAction* ConnectionType = nullptr;
  QAction* Motion_Param = nullptr;
  // "График движения": the motion chart, in the menu only.
  QAction* Motion_Chart = nullptr;
  QAction* ReadData = nullptr;
  // "Сохранить в памяти контроллера": the controller keeps what it was given.
  QAction* Store_Param = nullptr;
  QAction* Input_Data = nullptr;
  QAction* Output_Data = nullptr;
  QAction* Manual = nullptr;
  QAction* About = nullptr;
  // "Обмен с контроллером": the traffic window.
  QAction* Traffic = nullptr;

  // The two file dialogs and the parameter file commands.
  TParamFile* ParamFile = nullptr;

  TMdiClient* Client() const { return FClient; }
  // Panel 0: connection, 1: firmware version, 2: pulse count.
  QString StatusText(int Panel) const;

  // The child-window rule: opens a window of class T unless one is open.
  // Answers the new window, or nullptr when one was open already.
  template <class T>
  T* OpenChild();

  // Destroys the child windows still open and ends the commands (at exit,
  // before the device module).
  void DestroyChildWindows();

  // The line's commands, and the read that follows each opening of the port.
  TCommandQueue* Commands() const { return FCommands; }
  TOpeningRead* OpeningRead() const { return FOpeningRead; }
  // The mark of values written but not stored in the controller, as shown.
  void ShowStoreMark();
  // Ends the program without asking again: the operator has answered.
  void EndAnswered();
  // From now on the port's openings and losses are followed (the read after
  // the opening, the reopening when the adapter is back); called before a
  // window opens the port.
  void FollowPort();

  // Handlers of commands whose windows come with the editor and monitors.
  void SetHandler(QAction* Command, std::function<void()> Handler);
  // Opens a document with the system's viewer; false when none could.
  std::function<bool(const QUrl&)> OpenDocument;

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QAction* MakeCommand(const char* Name, const QString& Caption, const QKeySequence& Shortcut);
  void BuildMenu();
  void BuildToolBar();
  void BuildStatusBar();
  QMdiSubWindow* AddChild(QMdiSubWindow* Window);

  void ExitExecute();
  void ConnectionTypeExecute();
  void ManualExecute();
  void AboutExecute();
  void Timer1Timer();
  // Panels 1 and 2 greyed, with the reason as tooltip, while the controller is silent.
  void ShowAnswering(const TDataModule1& DM);
  bool RunsDuringCommands(const QAction* Command) const;
  // Each outcome of the version's and counter's background reads is shown
  // at once, not only at the next tick.
  void HandleReadSuccess() override;
  void HandleReadFailure() override;
  void HandleWriteSuccess() override {}
  void HandleWriteFailure() override {}
  void HandleValueChange(TTag*) override {}
  void HandleTagDestroying(TTag* Tag) override;
  void Listen(TDataModule1& DM);
  // The status tick's part in keeping the port: reopens it when its adapter
  // is back, and says on panel 0 that it waits.
  void ReconnectTick();
  void CenterPicture();

  TMdiClient* FClient = nullptr;
  QLabel* FPanels[3] = {};
  QTimer* FTimer1 = nullptr;
  // Since when the port is open, as the ticks saw it, and how many outcomes
  // the version's and counter's reads had then: only later ones count.
  bool FOpen = false;
  platform::TMonoTime FOpenSince{};
  std::uint32_t FOutcomesAtOpen[2] = {};
  // The status tags this window listens to, until they go.
  TTag* FListening[2] = {};
  bool FAskingToEnd = false;
  // Asked to close while a command ran: closes once the line is free.
  bool FCloseWhenIdle = false;
  bool FAnswered = false;
  TReconnect* FReconnect = nullptr;
  TCommandQueue* FCommands = nullptr;
  TOpeningRead* FOpeningRead = nullptr;
  QLabel* FStorePanel = nullptr;
};

template <class T>
T* TMain_Fm::OpenChild() {
  for (QMdiSubWindow* W : FClient->subWindowList(QMdiArea::CreationOrder))
    if (qobject_cast<T*>(W) != nullptr) return nullptr;
  return static_cast<T*>(AddChild(new T()));
}
