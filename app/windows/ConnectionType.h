#pragma once

#include <QMdiSubWindow>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

#include "app/ports/ControllerSearch.h"
#include "app/ports/PortRecords.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TCommPortDriver;
namespace ports {
class TPortSource;
}

// The window in which the operator picks the serial port and opens it. The
// list names each port by what it is, follows plugging while the window is
// open, and "Найти" asks every listed port whether the controller is there.
class TConnectionType : public QMdiSubWindow {
  Q_OBJECT

 public:
  explicit TConnectionType(QWidget* Parent = nullptr);
  ~TConnectionType() override;

  QComboBox* ComboBox1 = nullptr;
  QPushButton* Button1 = nullptr;
  // "Найти"; "Остановить" while a search runs.
  QPushButton* Button2 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* SearchState = nullptr;
  // The port's time-out and the pause before it reads an answer, in ms.
  QLineEdit* TimeoutEdit = nullptr;
  QLineEdit* WriteReadDelayEdit = nullptr;

  // "Задать": take the name and the two times, open the port, close the
  // window. A time that is not one changes nothing. A port that
  // does not open says why, and the window stays. While the port is still
  // closing, the button waits for the close without holding the window; a
  // network line's connect is waited for the same way.
  void Select();
  // A connect to a device server under way.
  bool Connecting() const;
  // "Найти": start a search, or stop the one running.
  void Find();
  bool Searching() const { return FSearching; }

  // The port name the field stands for: a chosen entry's bare path, else the
  // text as typed.
  QString PortName() const;
  // The device the typed name leads to; empty when it leads nowhere.
  std::string TypedDevice() const;

  // The ports as the system lists them now.
  static std::vector<ports::TPortEntry> SystemPorts();
  // Where the list comes from; nullptr: the system's device database.
  // Windows opened later use it.
  static void SetPortSource(ports::TPortSource* Source);

 private:
  // Reads the list again; the entries change only when the ports did, and
  // what the operator typed stays.
  void Refresh();
  void Fill();
  QString EntryText(const ports::TPortEntry& Entry) const;
  void Searched(const std::string& Device, const ports::TProbeResult& Result, int Done);
  void SearchEnded(bool Cancelled);
  // After the open "Задать" began: closes the window, or says why not.
  void OpenEnded();
  // Greys "Задать" and says Says while the port is Busy, then calls Then.
  void WaitForPort(bool (TCommPortDriver::*Busy)() const, void (TConnectionType::*Then)(),
                   const QString& Says);

  std::vector<ports::TPortEntry> FEntries;
  // The search's results by device, kept across refreshes of the list.
  std::map<std::string, ports::TProbeResult> FResults;
  // The typed path's device, probed beside the listed ones.
  std::string FTyped;
  ports::TControllerSearch FSearch;
  bool FSearching = false;
  int FSearchTotal = 0;
  QTimer* FRefresh = nullptr;
  // Looks for the end of the port's close or of a connect that "Задать"
  // waits for, then goes on with FThen.
  QTimer* FPortWait = nullptr;
  bool (TCommPortDriver::*FPortBusy)() const = nullptr;
  void (TConnectionType::*FThen)() = nullptr;
};
