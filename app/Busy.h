#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

// While one exists, the program is busy as a blocked UI thread would be:
// the event loop may run (windows repaint, the stack delivers to the main
// thread), yet no operator input arrives and no timer of a window ticks.
// Input waits in the queue, a window closed by the window system closes
// after, and a window timer that fell due ticks once after.
class TBusy : public QObject {
  Q_OBJECT

 public:
  TBusy();
  ~TBusy() override;
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

  static bool Active();
  // Runs what is queued, apart from operator input and window timer ticks.
  static void Pump();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  std::vector<QPointer<QTimer>> FDue;
  std::vector<QPointer<QWidget>> FClosed;
};
