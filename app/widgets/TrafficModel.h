#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "app/device/DataModule1.h"

// What the port hands in on its own threads, kept until the window takes it.
// Shared with the port, which may hold it for a command that ends after the
// window has gone: it knows nothing of the window.
class TTrafficFeed : public IIOLogSink {
 public:
  // At most this many wait; the oldest go first.
  static constexpr std::size_t MaxPending = 4000;

  void CommandLogged(const TIOLogEntry& Entry) noexcept override;
  // What came since the last call.
  std::deque<TIOLogEntry> Take();
  void Clear();

 private:
  std::mutex FLock;
  std::deque<TIOLogEntry> FPending;
};

// The exchanges on the line as rows: time, request, answer, their meaning,
// the result and the time taken. The commands wait in the feed until Flush
// takes them in on the UI thread, in batches. A Modbus answer read in two
// commands is one row.
class TTrafficModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The meaning last: it takes the room that is left.
  enum TColumn { colTime, colRequest, colAnswer, colResult, colTook, colMeaning, colCount };
  static constexpr std::size_t MaxRows = 2000;

  explicit TTrafficModel(QObject* Parent = nullptr);

  // What the port is to be given as its log sink.
  const std::shared_ptr<TTrafficFeed>& Feed() const { return FFeed; }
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
  std::shared_ptr<TTrafficFeed> FFeed = std::make_shared<TTrafficFeed>();
};
