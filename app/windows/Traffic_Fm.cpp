#include "app/windows/Traffic_Fm.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/commands/FileFailure.h"
#include "app/device/DataModule1.h"
#include "app/shell/ErrorGuard.h"
#include "app/widgets/TrafficModel.h"
#include "platform/Exception.h"

TTraffic_Fm::TTraffic_Fm(QWidget* Parent) : QMdiSubWindow(Parent) {
  setObjectName("Traffic_Fm");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Обмен с контроллером");

  auto* Body = new QWidget(this);
  Model = new TTrafficModel(this);
  Grid = new QTableView(Body);
  Grid->setObjectName("Grid");
  Grid->setAccessibleName("Обмен с контроллером");
  Grid->setModel(Model);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->setWordWrap(false);
  Grid->verticalHeader()->setVisible(false);
  Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 6);
  Grid->horizontalHeader()->setStretchLastSection(true);
  const int Char = Grid->fontMetrics().horizontalAdvance('0');
  // The meaning, last, takes what is left; long texts show whole as tooltips.
  const int Widths[] = {13, 24, 24, 14, 6};
  for (int C = 0; C < TTrafficModel::colMeaning; ++C) Grid->setColumnWidth(C, Widths[C] * Char);

  Pause = new QPushButton("Пауза", Body);
  Pause->setObjectName("Pause");
  Pause->setCheckable(true);
  Clear = new QPushButton("Очистить", Body);
  Clear->setObjectName("Clear");
  Save = new QPushButton("Сохранить…", Body);
  Save->setObjectName("Save");
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(Pause);
  Buttons->addWidget(Clear);
  Buttons->addWidget(Save);
  Buttons->addStretch();
  auto* Layout = new QVBoxLayout(Body);
  Layout->addWidget(Grid);
  Layout->addLayout(Buttons);
  setWidget(Body);
  // Below the monitors' column at the right, so that they never cover the
  // values; as wide as the frame.
  resize(1000, 330);
  move(0, 260);

  connect(Clear, &QPushButton::clicked, this, [this] { Model->Clear(); });
  connect(Save, &QPushButton::clicked, this, [this] { app::Guarded(this, [this] { SaveExecute(); }); });

  // At most ten batches a second, however busy the line.
  FBatch = new QTimer(this);
  FBatch->setInterval(100);
  connect(FBatch, &QTimer::timeout, this, [this] { Batch(); });
  FBatch->start();

  // Neither installing the sink nor removing it waits for the exchange on
  // the line.
  if (TDataModule1* DM = DataModule1()) {
    FPort = DM->SerialPortDriver1;
    FPort->SetLogSink(Model->Feed());
  }
}

TTraffic_Fm::~TTraffic_Fm() {
  // A command ending now may still feed the model's feed, which the port
  // keeps alive until then; nobody reads it any more.
  if (TDataModule1* DM = DataModule1();
      DM != nullptr && DM->SerialPortDriver1 == FPort && FPort->GetLogSink() == Model->Feed())
    FPort->SetLogSink(nullptr);
}

void TTraffic_Fm::Batch() {
  if (Pause->isChecked()) return;
  QScrollBar* Bar = Grid->verticalScrollBar();
  const bool AtEnd = Bar->value() == Bar->maximum();
  Model->Flush();
  if (AtEnd) Grid->scrollToBottom();
}

void TTraffic_Fm::SaveExecute() {
  const QString Path =
      QFileDialog::getSaveFileName(this, "Сохранить…", QString(), "Журнал обмена (*.log *.txt)");
  if (!Path.isEmpty()) SaveTo(Path);
}

void TTraffic_Fm::SaveTo(const QString& Path) {
  // What is shown is what is saved: the rows still waiting come in first
  // unless the view is paused.
  if (!Pause->isChecked()) Model->Flush();
  const std::string Name = QFile::encodeName(Path).toStdString();
  if (const int Error = app::WriteWholeFile(Name, Model->LogText()); Error != 0)
    throw Exception("Не удалось записать файл «" + Path.toStdString() +
                    "»: " + app::FileFailureRussian(Error));
}
