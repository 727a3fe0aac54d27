#pragma once

#include <QMdiSubWindow>

class QPushButton;
class QTableView;
class QTimer;
class TCommPortDriver;
class TTrafficModel;

// "Обмен с контроллером": the exchanges on the line as they happen, fed by
// the port's I/O log kept in memory. The log hook exists only while the
// window is open.
class TTraffic_Fm : public QMdiSubWindow {
  Q_OBJECT

 public:
  explicit TTraffic_Fm(QWidget* Parent = nullptr);
  ~TTraffic_Fm() override;

  QTableView* Grid = nullptr;
  QPushButton* Pause = nullptr;
  QPushButton* Clear = nullptr;
  QPushButton* Save = nullptr;
  TTrafficModel* Model = nullptr;

  // Writes the rows to Path in the I/O log's own line format; raises with
  // the reason when the file cannot be written.
  void SaveTo(const QString& Path);
  // Takes in the exchanges since the last batch, unless paused; the window's
  // timer calls it at most ten times a second.
  void Batch();

 private:
  void SaveExecute();

  TCommPortDriver* FPort = nullptr;
  QTimer* FBatch = nullptr;
};
