#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/ProtocolTypes.h"

class TPLCTagNumber;
class TProtocolDriver;

// One operator command that talks to the controller ("Задать", the mode
// write, the read-back, the store) or the program's own read when the port
// opens: a list of exchanges, each a read of a tag or a write of a value to
// it. The command queue's worker carries the exchanges out in order, off the
// UI thread; each outcome reaches its tag on the UI thread, as a synchronous
// request's would, and the command tells its progress and its end by signals.
class TDeviceCommand : public QObject {
  Q_OBJECT

 public:
  enum class TKind {
    // The operator's: one at a time.
    Operator,
    // The program's own: only when nothing else is queued.
    Background,
  };

  // What the driver handed back for one exchange.
  struct TOutcome {
    TArrayOfDouble Values;
    TDateTime Stamp = 0;
    TTagCommand Command = tcRead;
    TProtocolIOResult Result = ioNone;
    std::int32_t Offset = 0;
    bool Taken = false;

    void Take(const TArrayOfDouble& V, TDateTime S, TTagCommand C, TProtocolIOResult R, std::int32_t O);
    bool Ok() const { return Taken && Result == ioOk; }
    // Nothing came back at all: the controller is silent (a refusal is an answer).
    bool Silent() const;
    // The request was on the line and the controller said something.
    bool Answered() const;
  };

  explicit TDeviceCommand(TKind Kind);
  ~TDeviceCommand() override;

  TKind Kind() const { return FKind; }

  // Exchanges are added before the command is queued. Deliver, when given,
  // takes the outcome on the UI thread in place of the tag.
  using TDeliver = std::function<void(TPLCTagNumber& Tag, const TOutcome& Outcome)>;
  void AddRead(TPLCTagNumber& Tag, TDeliver Deliver = {});
  void AddWrite(TPLCTagNumber& Tag, double Value);

  // While it is queued or running, no other operator's command is taken:
  // the read-back, whose values the next command would build on.
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool Exclusive() const { return FExclusive; }

  // The rest is not sent once an exchange fails.
  void SetStopOnFailure(bool Value) { FStopOnFailure = Value; }
  // The rest is not sent once this many exchanges in a row on the line got
  // no answer at all, the last one before the command's included (0: every
  // exchange is tried).
  void SetSilentLimit(int Value) { FSilentLimit = Value; }

  // Nothing more is sent after the exchange in flight. Any thread.
  void Cancel() { FCancelled = true; }
  bool Cancelled() const { return FCancelled.load(); }

  // Whether Other would send the same requests.
  bool SameAs(const TDeviceCommand& Other) const;

  std::size_t Count() const { return FExchanges.size(); }
  TPLCTagNumber& Tag(std::size_t Index) const { return *FExchanges[Index].Tag; }
  // Whether exchange Index was sent, and what came of it (UI thread, once
  // Done for it was signalled).
  bool Sent(std::size_t Index) const { return FExchanges[Index].Outcome.Taken; }
  const TOutcome& Outcome(std::size_t Index) const { return FExchanges[Index].Outcome; }
  // Whether the rest was left unsent because the controller stayed silent.
  bool StoppedSilent() const { return FStoppedSilent; }

  // When the controller last answered a command's exchange (0: never): the
  // line is alive even while commands leave no turn to the background reads.
  static TDateTime LastAnswer();

  // The worker's part: every exchange in order, as the rules above allow.
  // Post runs a function on the UI thread in order of posting.
  void Execute(const std::function<void(std::function<void()>)>& Post);

 signals:
  // After exchange Index's outcome has reached its tag; Done exchanges so far.
  void ExchangeDone(int Index, int Done);
  // Once, after the last exchange that was sent.
  void Finished();
  // Right after, once every listener of Finished has had it.
  void AfterFinished();

 private:
  struct TExchange {
    TPLCTagNumber* Tag = nullptr;
    TProtocolDriver* Driver = nullptr;
    bool IsWrite = false;
    TTagRec Rec;
    TArrayOfDouble Words;
    TDeliver Deliver;
    TOutcome Outcome;
  };
  void Add(TExchange E);
  void Deliver(std::size_t Index, int Done);
  void End(bool StoppedSilent);

  TKind FKind;
  std::vector<TExchange> FExchanges;
  bool FExclusive = false;
  bool FStopOnFailure = false;
  int FSilentLimit = 0;
  std::atomic<bool> FCancelled{false};
  bool FStoppedSilent = false;
};
