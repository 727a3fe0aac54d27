/*
 * Base for windows of lamp rows: the constructor makes an empty panel and a stopped 250 ms timer,
 * a derived class adds its rows, calls Place and starts the timer, and each tick runs that class's
 * Timer1Timer.
 */
#include "app/windows/LampWindow.h"

#include <QFrame>
#include <QTimer>
#include <QVBoxLayout>

#include "app/widgets/Lamp.h"

TLampWindow::TLampWindow(QWidget* Parent, const char* Name, const QString& Title) : QMdiSubWindow(Parent) {
  setObjectName(Name);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(Title);

  auto* Panel = new QFrame(this);
  Panel->setObjectName("Panel1");
  Panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  auto* Rows = new QVBoxLayout(Panel);
  Rows->setContentsMargins(10, 10, 16, 10);
  Rows->setSpacing(6);
  FPanel = Panel;
  FRows = Rows;

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(250);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TLamp* TLampWindow::AddRow(const char* LampName, const char* LabelName, const QString& Caption) {
  return AddLampRow(FRows, LampName, LabelName, Caption);
}

void TLampWindow::Place(int X, int Y) {
  // The size hint counts only the rows present now, so add them all first; a later row would not
  // enlarge the panel.
  FPanel->setFixedSize(FPanel->sizeHint());
  setWidget(FPanel);
  move(X, Y);
}
