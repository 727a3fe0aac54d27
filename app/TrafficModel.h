#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <deque>
#include <mutex>
#include <vector>

#include "app/DataModule1.h"

// The exchanges on the line as rows: time, request, answer, their meaning,
// the result and the time taken. The port hands commands in on its own
// threads; they wait until Flush takes them in on the UI thread, in batches.
// A Modbus answer read in two commands is one row.
class TTrafficModel : public QAbstractTableModel, public IIOLogSink {
  Q_OBJECT

 public:
  // The meaning last: it takes the room that is left.
  enum TColumn { colTime, colRequest, colAnswer, colResult, colTook, colMeaning, colCount };
  static constexpr std::size_t MaxRows = 2000;

  explicit TTrafficModel(QObject* Parent = nullptr);

  void CommandLogged(const TIOLogEntry& Entry) noexcept override;
  // Takes in what came since the last call.
  void Flush();
  void Clear();
  // The rows' commands in the I/O log's own line format.
  std::string LogText() const;

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

 private:
  struct TRow {
    std::vector<TIOLogEntry> Commands;
    QString Cells[colCount];
    QString MeaningTip;  // the meaning with the function's name
  };
  // Fills the cells from the commands.
  static void Describe(TRow& Row);

  std::deque<TRow> FRows;
  std::mutex FPendingLock;
  std::deque<TIOLogEntry> FPending;
};
