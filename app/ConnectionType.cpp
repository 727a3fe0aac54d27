/*
 * Lets the operator choose or type a serial port name and opens that port. The constructor fills
 * the list from SystemPorts and shows the driver's current name; Select hands the text to the port
 * driver of the data module, which must exist before this window does.
 */
#include "app/ConnectionType.h"

#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>
#include <algorithm>

#include "app/DataModule1.h"
#include "app/ErrorGuard.h"

namespace {

// Numeric mode compares runs of digits as numbers, so ttyS2 comes before ttyS10 instead of after
// it.
void SortNaturally(QStringList& Names) {
  QCollator C;
  C.setNumericMode(true);
  std::sort(Names.begin(), Names.end(),
            [&](const QString& A, const QString& B) { return C.compare(A, B) < 0; });
}

}  // namespace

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
  Label1->setBuddy(ComboBox1);
  Button1 = new QPushButton("Задать", Body);
  Button1->setObjectName("Button1");
  auto* Layout = new QVBoxLayout(Body);
  Layout->addWidget(Label1);
  Layout->addWidget(ComboBox1);
  Layout->addWidget(Button1);
  Layout->addStretch();
  Body->setFixedSize(231, 184);
  setWidget(Body);
  move(0, 0);

  ComboBox1->addItems(SystemPorts());
  const std::string& Name = DataModule1()->SerialPortDriver1->GetCOMPort();
  // Set after addItems, which selects the first entry of an empty box and would overwrite the
  // text.
  ComboBox1->setEditText(Name.empty() ? QString("--") : QString::fromStdString(Name));

  connect(Button1, &QPushButton::clicked, this, [this] { app::Guarded(this, [this] { Select(); }); });
}

void TConnectionType::Select() {
  TSerialPortDriver* Port = DataModule1()->SerialPortDriver1;
  // A name the port refuses raises here: the window stays for another try.
  Port->SetCOMPort(ComboBox1->currentText().toStdString());
  // Whether it opened shows in the status bar, not here.
  Port->SetActive(true);
  // Qt deletes a WA_DeleteOnClose window later, from the event loop, so the button's handler still
  // returns into a live object.
  close();
}

QStringList TConnectionType::SystemPorts() {
  QStringList Devices;
  for (const QSerialPortInfo& Info : QSerialPortInfo::availablePorts()) Devices << Info.systemLocation();
  SortNaturally(Devices);
  Devices.removeDuplicates();
  QStringList Stable;
  const QDir ById("/dev/serial/by-id");
  // The by-id entries are links to device files, which need QDir::System to be listed; a missing
  // directory gives an empty list.
  for (const QFileInfo& F : ById.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
    Stable << F.absoluteFilePath();
  SortNaturally(Stable);
  return Devices + Stable;
}
