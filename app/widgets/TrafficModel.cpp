/*
 * Turns logged port commands into the rows of a traffic table. CommandLogged queues entries in the
 * feed; Flush takes them as a batch, joins each to the last row or appends a new one, and has
 * Describe fill the cells that data returns. LogText works from the stored commands, not from the
 * cells. The lock covers the feed's queue alone: the rows have none, so Flush, Clear and LogText
 * belong on the model's own thread.
 */
#include "app/widgets/TrafficModel.h"

#include <cmath>

#include "app/ports/ExchangeText.h"

namespace {

QString Text(const std::string& S) { return QString::fromStdString(S); }

// hh:mm:ss.zzz of a TDateTime.
QString TimeText(TDateTime When) {
  // The fraction of a TDateTime is the time of day: 0.5 gives 43200000 ms, shown as 12:00:00.000.
  // Rounding just before midnight can reach 86400000, which the remainder turns into 0.
  const auto Ms = static_cast<long long>(std::llround((When - std::floor(When)) * 86400000.0)) % 86400000;
  return QString("%1:%2:%3.%4")
      .arg(Ms / 3600000, 2, 10, QChar('0'))
      .arg(Ms / 60000 % 60, 2, 10, QChar('0'))
      .arg(Ms / 1000 % 60, 2, 10, QChar('0'))
      .arg(Ms % 1000, 3, 10, QChar('0'));
}

std::vector<std::uint8_t> Came(const TIOLogEntry& E) {
  // Received is capped at the size of Answer, so that the range cannot run past its end.
  return {E.Answer.begin(), E.Answer.begin() + std::min<std::size_t>(E.Received, E.Answer.size())};
}

bool HasWrite(TIOCommand C) { return C == iocWrite || C == iocWriteRead || C == iocReadWrite; }
bool HasRead(TIOCommand C) { return C == iocRead || C == iocWriteRead || C == iocReadWrite; }

}  // namespace

void TTrafficFeed::CommandLogged(const TIOLogEntry& Entry) noexcept {
  // push_back may throw, and an exception leaving a noexcept function would end the process.
  try {
    std::lock_guard<std::mutex> G(FLock);
    FPending.push_back(Entry);
    // The oldest entry goes, so the queue stays within MaxPending even while Take is not called.
    if (FPending.size() > MaxPending) FPending.pop_front();
  } catch (...) {
    // Out of memory: the window misses a row, the line goes on.
  }
}

std::deque<TIOLogEntry> TTrafficFeed::Take() {
  std::deque<TIOLogEntry> Batch;
  std::lock_guard<std::mutex> G(FLock);
  // A swap keeps the lock short however long the queue is; the caller works through the batch
  // without holding up CommandLogged.
  Batch.swap(FPending);
  return Batch;
}

void TTrafficFeed::Clear() {
  std::lock_guard<std::mutex> G(FLock);
  FPending.clear();
}

TTrafficModel::TTrafficModel(QObject* Parent) : QAbstractTableModel(Parent) {}

// Rebuilds the row's texts from all its commands, so it can run again whenever a command is added.
void TTrafficModel::Describe(TRow& Row) {
  const TIOLogEntry& First = Row.Commands.front();
  const TIOLogEntry& Last = Row.Commands.back();
  const std::vector<std::uint8_t> Request = HasWrite(First.Cmd) ? First.Written : std::vector<std::uint8_t>();
  // A continued read's Answer also holds the bytes before ReadFrom, so the last command alone
  // gives the whole answer.
  const std::vector<std::uint8_t> Answer = HasRead(Last.Cmd) ? Came(Last) : std::vector<std::uint8_t>();
  std::int64_t Took = 0;
  for (const TIOLogEntry& E : Row.Commands) Took += E.TookMicroseconds;
  Row.Cells[colTime] = TimeText(First.When);
  Row.Cells[colRequest] = Text(ports::TExchangeText::Hex(Request));
  Row.Cells[colAnswer] = Text(ports::TExchangeText::Hex(Answer));
  const ports::TExchangeMeaning M = ports::TExchangeText::Describe(Request, Answer);
  Row.Cells[colMeaning] = Text(M.Meaning);
  // The function code is taken from the second byte, so a shorter request gets the plain meaning
  // as its tip.
  Row.MeaningTip = Request.size() >= 2
                       ? Text(ports::TExchangeText::FunctionName(Request[1]) + ": " + M.Meaning)
                       : Row.Cells[colMeaning];
  // A failed write is tested first, so it is what the row reports whatever the read gave.
  if (HasWrite(First.Cmd) && First.WriteIOResult != iorOK)
    Row.Cells[colResult] = "не отправлен: " + Text(IOResultText(First.WriteIOResult)).trimmed();
  else if (!HasRead(Last.Cmd))
    Row.Cells[colResult] = "отправлен";
  else
    Row.Cells[colResult] = Text(M.Result);
  // Microseconds become milliseconds with one decimal: 12345 shows as 12.3.
  Row.Cells[colTook] = QString::number(static_cast<double>(Took) / 1000.0, 'f', 1);
}

void TTrafficModel::Flush() {
  // Entries logged while the loop runs wait for the next Flush.
  std::deque<TIOLogEntry> Batch = FFeed->Take();
  for (TIOLogEntry& E : Batch) {
    // The rest of an answer belongs to the command that read its start.
    if (E.ReadFrom > 0 && !FRows.empty() && FRows.back().Commands.back().PacketID + 1 == E.PacketID) {
      // Packet 8 with ReadFrom 5 joins a row whose last command is packet 7. When the numbers do
      // not follow on, or the table is empty after Clear, it starts a row of its own.
      TRow& Row = FRows.back();
      Row.Commands.push_back(std::move(E));
      Describe(Row);
      const int R = static_cast<int>(FRows.size()) - 1;
      emit dataChanged(index(R, 0), index(R, colCount - 1));
      continue;
    }
    if (FRows.size() >= MaxRows) {
      beginRemoveRows({}, 0, 0);
      FRows.pop_front();
      endRemoveRows();
    }
    TRow Row;
    Row.Commands.push_back(std::move(E));
    Describe(Row);
    // Counted after the removal above, so that R is the index the new row really gets.
    const int R = static_cast<int>(FRows.size());
    beginInsertRows({}, R, R);
    FRows.push_back(std::move(Row));
    endInsertRows();
  }
}

void TTrafficModel::Clear() {
  // Emptied as well, or entries still queued would come back with the next Flush.
  FFeed->Clear();
  beginResetModel();
  FRows.clear();
  endResetModel();
}

std::string TTrafficModel::LogText() const {
  const std::vector<std::string> Months = commport::ShortMonthNames();
  std::string Text;
  for (const TRow& Row : FRows)
    for (const TIOLogEntry& E : Row.Commands) {
      TIOPacket P;
      P.WriteIOResult = E.WriteIOResult;
      P.ReadIOResult = E.ReadIOResult;
      P.BufferToWrite = BYTES(E.Written);
      // A continued read logs just its own bytes, as the log file does.
      const std::size_t From = std::min<std::size_t>(E.ReadFrom, E.Answer.size());
      // With 8 bytes in Answer and ReadFrom 5, the last 3 are logged; a ReadFrom past the end was
      // capped above and gives an empty range.
      P.BufferToRead = BYTES(
          std::vector<std::uint8_t>(E.Answer.begin() + static_cast<std::ptrdiff_t>(From), E.Answer.end()));
      Text += commport::LogLines(E.Cmd, P, commport::LogTimeStamp(E.When, Months));
    }
  return Text;
}

int TTrafficModel::rowCount(const QModelIndex& Parent) const {
  // A valid Parent is a cell, and cells of a table have no children.
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TTrafficModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : colCount; }

QVariant TTrafficModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= static_cast<int>(FRows.size())) return {};
  const TRow& Row = FRows[static_cast<std::size_t>(Index.row())];
  if (Role == Qt::ToolTipRole && Index.column() == colMeaning) return Row.MeaningTip;
  if (Role == Qt::DisplayRole || Role == Qt::ToolTipRole) return Row.Cells[Index.column()];
  if (Role == Qt::TextAlignmentRole && Index.column() == colTook)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant TTrafficModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
  static const char* const Names[colCount] = {"Время", "Запрос", "Ответ", "Результат", "мс", "Значение"};
  return Section >= 0 && Section < colCount ? QString(Names[Section]) : QVariant();
}
