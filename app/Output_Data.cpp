/*
 * Shows the controller's output as a lamp. While the window is open the Output tag is read in the
 * background, and every 250 ms the timer repaints the lamp from the tag's last value, without a
 * request of its own.
 */
#include "app/Output_Data.h"

#include <QFrame>
#include <QTimer>
#include <QVBoxLayout>

#include "app/DataModule1.h"
#include "app/Lamp.h"
#include "tags/PLCTagNumber.h"

TOutput_Data::TOutput_Data(QWidget* Parent) : QMdiSubWindow(Parent) {
  setObjectName("Output_Data");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle("Выходы");

  auto* Panel = new QFrame(this);
  Panel->setObjectName("Panel1");
  Panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  auto* Rows = new QVBoxLayout(Panel);
  Rows->setContentsMargins(10, 10, 16, 10);
  Output = AddLampRow(Rows, "Output", "Label1", "Выход");
  Panel->setFixedSize(Panel->sizeHint());
  setWidget(Panel);
  // Below the inputs monitor.
  move(816, 180);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(250);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

  DataModule1()->Output->SetAutoRead(true);
  Timer1->start();
}

TOutput_Data::~TOutput_Data() {
  // The module may be gone before the window, so its pointer is checked here; the background reads
  // stop with the window.
  if (TDataModule1* DM = DataModule1()) DM->Output->SetAutoRead(false);
  Timer1->stop();
}

void TOutput_Data::Timer1Timer() { Output->ShowValue(DataModule1()->Output->GetValue()); }
