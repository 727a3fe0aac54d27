#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "PortTestSupport.h"
#include "commport/CommPortDriver.h"
#include "commport/SerialPortDriver.h"
#include "platform/Exception.h"

using namespace porttest;

namespace {

// A device that does what the test says and writes down what was asked of it.
class TScriptPort : public TCommPortDriver {
 public:
  using TCommPortDriver::RefreshLastOSError;
  using TCommPortDriver::SetLastPacketID;
  explicit TScriptPort(TComponent* AOwner) : TCommPortDriver(AOwner) {}
  // The port is shut down here, while this class's overrides still exist: from the base destructor
  // a virtual call would no longer reach ClosePort below. AfterShutdown follows while Trace and
  // the other members are still alive.
  ~TScriptPort() override {
    ShutdownPort();
    if (AfterShutdown) AfterShutdown();
  }

  // Runs once the port is shut down, before it is freed.
  std::function<void()> AfterShutdown;

  std::vector<std::string> Trace;
  bool ReadThrows = false, WriteThrows = false;
  // The device vanishes in the next half, or in the next read half once the
  // port's destruction has begun.
  bool LoseDevice = false, LoseWhenDestroyed = false;
  // Set once the read half has begun, so that a test can start destroying the port with a command
  // inside it.
  TCrossEvent InRead{nullptr, true, false, ""};

 protected:
  void ReadPacket(TIOPacket& P) override {
    Trace.push_back("read");
    if (LoseWhenDestroyed) {
      InRead.SetEvent();
      // Holds the command inside the port until destruction starts, for at least five seconds at
      // most steps of one millisecond, so that the loss falls in the middle of the shutdown.
      for (int I = 0; I < 5000 && !BeingDestroyed(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      LoseDevice = true;
    }
    if (ReadThrows) throw Exception("device failed");
    // Comes before the byte count and the result are filled in, so a lost device leaves this half
    // with nothing moved.
    Lose();
    P.Received = P.ToRead;
    P.ReadIOResult = iorOK;
  }
  void WritePacket(TIOPacket& P) override {
    Trace.push_back("write");
    if (WriteThrows) throw Exception("device failed");
    Lose();
    P.Written = P.ToWrite;
    P.WriteIOResult = iorOK;
  }
  void PauseBetweenWriteRead() override { Trace.push_back("pause"); }
  void OpenPort(bool& Ok) override {
    PActive = true;
    Ok = true;
  }
  void ClosePort(bool& Ok) override {
    // Noted just for an open port, so closing twice leaves one entry and a test can compare the
    // trace with a single "close".
    if (PActive) Trace.push_back("close");
    PActive = false;
    Ok = true;
  }
  void PurgeBuffers() override { Trace.push_back("purge"); }

 private:
  // errno is set right before DeviceLost, because the port's last OS error is expected to be EIO
  // afterwards. DeviceLost merely reports the loss; the exception is what ends the half.
  void Lose() {
    if (!LoseDevice) return;
    errno = EIO;
    DeviceLost();
    throw Exception("device gone");
  }
};

// Parts are separated by one blank, so {"write", "pause", "read"} gives "write pause read" and an
// empty trace gives "".
std::string Join(const std::vector<std::string>& Parts) {
  std::string S;
  for (const auto& P : Parts) S += (S.empty() ? "" : " ") + P;
  return S;
}

// Callbacks of one command, written down in order.
struct TCaller : TObject {
  std::vector<std::string> Trace;
  TCommPortDriver* CloseOnBegin = nullptr;
  bool ThrowInCallBack = false;
  // A copy, because the callback gets the packet by reference and the tests look at it after the
  // command has returned.
  TIOPacket Seen;

  void Begin(TObject*) {
    Trace.push_back("begin");
    if (CloseOnBegin != nullptr) CloseOnBegin->SetActive(false);
  }
  void End(TObject*) { Trace.push_back("end"); }
  void CallBack(TIOPacket& P) {
    Trace.push_back("callback");
    Seen = P;
    if (ThrowInCallBack) throw Exception("caller failed");
  }
};

TEST(CommPortDriver, HalvesRunInOrderAndPacketsAreNumbered) {
  TScriptPort Port(nullptr);
  Port.SetActive(true);
  struct Case {
    TIOCommand Cmd;
    const char* Trace;
    TIOResult Read, Write;
  } Cases[] = {
      {iocNone, "", iorNone, iorNone},
      {iocRead, "read", iorOK, iorNone},
      {iocReadWrite, "read pause write", iorOK, iorOK},
      {iocWrite, "write", iorNone, iorOK},
      {iocWriteRead, "write pause read", iorOK, iorOK},
  };
  std::uint32_t Expected = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Trace);
    Port.Trace.clear();
    TIOPacket P;
    // The arguments ask for three bytes to write and four to read, whatever the command. A command
    // without halves still uses up a number, so the five cases get 1 to 5.
    EXPECT_EQ(Port.IOCommandSync(C.Cmd, 3, BYTES{1, 2, 3}, 4, 0, 0, &P, nullptr, nullptr), ++Expected);
    EXPECT_EQ(P.PacketID, Expected);
    EXPECT_EQ(Join(Port.Trace), C.Trace);
    EXPECT_EQ(P.ReadIOResult, C.Read);
    EXPECT_EQ(P.WriteIOResult, C.Write);
    // The read buffer has the requested length even for commands that read nothing.
    EXPECT_EQ(P.BufferToRead.Length(), 4u);
  }
  // Totals count what the halves moved.
  EXPECT_EQ(Port.GetTXBytes(), 3 * 3);
  // Three of the five commands have a write half of three bytes and three have a read half of
  // four, which makes 9 sent and 12 received.
  EXPECT_EQ(Port.GetRXBytes(), 3 * 4);
}

// 0 answers "not carried out": the numbering never hands it out.
TEST(CommPortDriver, PacketNumbersSkipZeroWhenTheyWrap) {
  TScriptPort Port(nullptr);
  Port.SetActive(true);
  // The next number is 0xFFFFFFFF; the one after would overflow to 0 and has to become 1 instead.
  Port.SetLastPacketID(0xFFFFFFFEu);
  for (std::uint32_t Expected : {0xFFFFFFFFu, 1u, 2u}) {
    TIOPacket P;
    EXPECT_EQ(Port.IOCommandSync(iocWrite, 1, BYTES{1}, 0, 0, 0, &P, nullptr, nullptr), Expected);
    EXPECT_EQ(P.PacketID, Expected);
  }
}

TEST(CommPortDriver, CallBackFormFillsThePacketAndRunsCallbacksInOrder) {
  TScriptPort Port(nullptr);
  Port.SetActive(true);
  TCaller Caller;
  TObject Tag;
  int Data = 0;
  const BYTES Out{9, 8, 7};
  // In this form the bytes to read (2) stand before the bytes to write (3), the reverse of the
  // form that takes a packet. Values that differ make a mix-up visible in the packet.
  EXPECT_EQ(
      Port.IOCommandSync(iocWriteRead, Out, 2, 3, 5, 11, TDriverCallBack(&Caller, &TCaller::CallBack), &Tag,
                         &Data, TNotifyEvent(&Caller, &TCaller::Begin), TNotifyEvent(&Caller, &TCaller::End)),
      1u);
  EXPECT_EQ(Join(Caller.Trace), "begin callback end");
  const TIOPacket& P = Caller.Seen;
  EXPECT_EQ(P.PacketID, 1u);
  EXPECT_EQ(P.ToWrite, 3u);
  EXPECT_EQ(P.Written, 3u);
  EXPECT_EQ(P.WriteRetries, 3u);
  // The packet refers to the caller's bytes and holds no copy of them.
  EXPECT_TRUE(P.BufferToWrite.SharesWith(Out));
  EXPECT_EQ(P.DelayBetweenCommand, 11);
  EXPECT_EQ(P.ToRead, 2u);
  EXPECT_EQ(P.ReadRetries, 3u);
  // The two caller pointers come back unchanged, so a callback can tell which request it answers.
  EXPECT_EQ(P.Res1, &Tag);
  EXPECT_EQ(P.Res2, &Data);
}

TEST(CommPortDriver, RefusedCommandsAnswerZeroAndTouchNothing) {
  TScriptPort Port(nullptr);
  TCaller Caller;
  TIOPacket P;
  // A marker: had the refused command filled in the packet, 77 would be gone.
  P.ToRead = 77;
  EXPECT_EQ(Port.IOCommandSync(iocWriteRead, 1, BYTES{1}, 2, 0, 0, &P, TNotifyEvent(&Caller, &TCaller::Begin),
                               TNotifyEvent(&Caller, &TCaller::End)),
            0u);
  EXPECT_EQ(Port.IOCommandSync(iocRead, BYTES{}, 2, 0, 0, 0, TDriverCallBack(&Caller, &TCaller::CallBack),
                               nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_TRUE(Caller.Trace.empty());
  EXPECT_EQ(P.ToRead, 77u);
  EXPECT_TRUE(Port.Trace.empty());

  // More bytes to write than the buffer holds is refused outright.
  Port.SetActive(true);
  // Four bytes are asked for and the buffer has two. Unlike a closed port, which answers 0, this
  // throws, and it does so before the device is touched.
  EXPECT_THROW(Port.IOCommandSync(iocWrite, 4, BYTES{1, 2}, 0, 0, 0, &P, nullptr, nullptr), Exception);
  EXPECT_TRUE(Port.Trace.empty());
}

// A failing device or a port closed by OnBegin gives results, not
// exceptions, and leaves the port free for the next command.
TEST(CommPortDriver, DeviceFailuresBecomeResults) {
  // An exception in one half marks both requested halves as failed, even a write that had already
  // gone through: in the first case the write succeeds, the read throws, and both read
  // iorPortError. A half that was not requested stays iorNone. Closing the port in OnBegin gives
  // iorNotReady, as no half has started by then.
  struct Case {
    TIOCommand Cmd;
    bool ReadThrows, WriteThrows, CloseOnBegin;
    TIOResult Read, Write;
  } Cases[] = {
      {iocWriteRead, true, false, false, iorPortError, iorPortError},
      {iocReadWrite, false, true, false, iorPortError, iorPortError},
      {iocWrite, false, true, false, iorNone, iorPortError},
      {iocRead, true, false, false, iorPortError, iorNone},
      {iocWriteRead, false, false, true, iorNotReady, iorNotReady},
      {iocRead, false, false, true, iorNotReady, iorNone},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Cmd << C.ReadThrows << C.WriteThrows << C.CloseOnBegin);
    TScriptPort Port(nullptr);
    Port.SetActive(true);
    Port.ReadThrows = C.ReadThrows;
    Port.WriteThrows = C.WriteThrows;
    TCaller Caller;
    Caller.CloseOnBegin = C.CloseOnBegin ? &Port : nullptr;
    TIOPacket P;
    // The command was accepted before it failed, so it returns its number and not 0.
    EXPECT_EQ(
        Port.IOCommandSync(C.Cmd, 1, BYTES{1}, 1, 0, 0, &P, TNotifyEvent(&Caller, &TCaller::Begin), nullptr),
        1u);
    EXPECT_EQ(P.ReadIOResult, C.Read);
    EXPECT_EQ(P.WriteIOResult, C.Write);
    // The command lock and the in-flight count were released.
    Port.SetActive(true);
    EXPECT_TRUE(Port.Lock(3));
    // A second thread sends the command, because a lock left behind by this thread might let the
    // same thread in again and hide the leak. With the lock still held, the wait would run out
    // after two seconds.
    TWorker Other([&] {
      TIOPacket Q;
      Port.IOCommandSync(iocNone, 0, BYTES{}, 0, 3, 0, &Q, nullptr, nullptr);
    });
    EXPECT_TRUE(Other.Wait(2000));
  }
}

TEST(CommPortDriver, CallerExceptionsPropagateAndReleaseThePort) {
  TScriptPort Port(nullptr);
  Port.SetActive(true);
  TCaller Caller;
  Caller.ThrowInCallBack = true;
  EXPECT_THROW(Port.IOCommandSync(iocRead, BYTES{}, 1, 0, 0, 0, TDriverCallBack(&Caller, &TCaller::CallBack),
                                  nullptr, nullptr, nullptr, nullptr),
               Exception);
  TWorker Other([&] {
    EXPECT_TRUE(Port.Lock(4));
    TIOPacket Q;
    // The command whose callback threw has kept number 1, so this one gets 2.
    EXPECT_EQ(Port.IOCommandSync(iocRead, 0, BYTES{}, 1, 4, 0, &Q, nullptr, nullptr), 2u);
  });
  EXPECT_TRUE(Other.Wait(2000));
}

TEST(CommPortDriver, LockAndUnlockAnswers) {
  TScriptPort Port(nullptr);
  EXPECT_TRUE(Port.Unlock(5));  // free port
  EXPECT_TRUE(Port.Lock(7));
  // The reservation does not nest: even its holder is refused a second Lock, and one Unlock frees
  // the port.
  EXPECT_FALSE(Port.Lock(7));
  EXPECT_FALSE(Port.Lock(9));
  EXPECT_FALSE(Port.Unlock(9));
  EXPECT_EQ(Port.GetLockedBy(), 7u);
  EXPECT_TRUE(Port.GetLocked());
  EXPECT_TRUE(Port.Unlock(7));
  EXPECT_FALSE(Port.GetLocked());
}

// Reservations on a real line: driver 7 holds the port, the commands of
// other drivers wait for its Unlock.
class Reservation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pty.Valid());
    Port.SetCOMPort(Pty.SlavePath());
    Port.SetActive(true);
    ASSERT_TRUE(Port.GetActive());
  }
  // Sends one byte on behalf of DriverID and returns the packet number, or 0 if the command was
  // refused. It blocks while another driver holds the port.
  std::uint32_t Write(std::uint32_t DriverID, TNotifyEvent OnBegin = nullptr) {
    TIOPacket P;
    return Port.IOCommandSync(iocWrite, 1, BYTES{0x55}, 0, DriverID, 0, &P, OnBegin, nullptr);
  }
  TPty Pty;
  // Declared after the pair, so it is destroyed first and closes its descriptor while the line
  // still exists.
  TSerialPortDriver Port{nullptr};
};

TEST_F(Reservation, ForeignCommandsWaitForUnlock) {
  ASSERT_TRUE(Port.Lock(7));
  EXPECT_NE(Write(7), 0u);  // the holder runs at once
  std::atomic<std::uint32_t> Of9{0}, Of0{0};
  TWorker Driver9([&] { Of9 = Write(9); });
  TWorker Driver0([&] { Of0 = Write(0); });
  EXPECT_FALSE(Driver9.Wait(150));
  // No further waiting is needed, since both workers have had the 150 ms of the line above.
  EXPECT_FALSE(Driver0.Wait(0));
  EXPECT_EQ(Of9 + Of0, 0u);
  EXPECT_TRUE(Port.Unlock(7));
  ASSERT_TRUE(Driver9.Wait(2000));
  ASSERT_TRUE(Driver0.Wait(2000));
  EXPECT_NE(Of9.load(), 0u);
  EXPECT_NE(Of0.load(), 0u);
  // One byte each from the holder, driver 9 and driver 0: a waiting command is delayed, not
  // dropped or repeated.
  EXPECT_EQ(Pty.Read(3, 1000).size(), 3u);
}

// Stops a command in its OnBegin until Release is set, which keeps it in flight for as long as a
// test needs. The wait is bounded, so a failed check cannot hang the program.
struct TGate : TObject {
  TCrossEvent Entered{nullptr, true, false, ""};
  TCrossEvent Release{nullptr, true, false, ""};
  std::atomic<bool> Finished{false};
  void Begin(TObject*) {
    Entered.SetEvent();
    Release.WaitFor(5000);
  }
  void End(TObject*) { Finished = true; }
};

TEST_F(Reservation, LockWaitsForTheRunningCommand) {
  TGate Gate;
  TWorker Command([&] {
    TIOPacket P;
    Port.IOCommandSync(iocWrite, 1, BYTES{1}, 0, 0, 0, &P, TNotifyEvent(&Gate, &TGate::Begin),
                       TNotifyEvent(&Gate, &TGate::End));
  });
  ASSERT_EQ(Gate.Entered.WaitFor(2000), wrSignaled);
  std::atomic<bool> Locked{false}, CommandDoneFirst{false};
  TWorker Locker([&] {
    Locked = Port.Lock(7);
    // Read straight after Lock returns: true means that the running command had got through its
    // OnEnd before the reservation was granted.
    CommandDoneFirst = Gate.Finished.load();
  });
  // A Lock against a running command waits, whereas a Lock against another holder is refused at
  // once.
  EXPECT_FALSE(Locker.Wait(150));
  Gate.Release.SetEvent();
  ASSERT_TRUE(Locker.Wait(2000));
  EXPECT_TRUE(Locked.load());
  EXPECT_TRUE(CommandDoneFirst.load());
  ASSERT_TRUE(Command.Wait(2000));
  EXPECT_TRUE(Port.Unlock(7));
}

// A notification interface that records what the port tells it.
class TDriver : public TComponent, public IPortDriverEventNotification {
 public:
  TDriver(int Id, TPortEventKinds Wanted, std::vector<std::string>* Order, std::mutex* OrderLock)
      : TComponent(nullptr), FId(Id), FWanted(Wanted), FOrder(Order), FOrderLock(OrderLock) {}

  int Removed = 0;
  // Starts at a value that is neither 0 nor a number these tests hand out, so a later 0 proves
  // that the command was tried and refused.
  std::uint32_t CommandWhileRemoved = 99;
  std::thread::id HandlerThread;
  // Not null and not to be dereferenced: it lets a test see that a null sender was really
  // delivered.
  TObject* HandlerSender = reinterpret_cast<TObject*>(1);

  TNotifyEvent GetPortOpenedHandler() override { return TNotifyEvent(this, &TDriver::HandlePortOpened); }
  TNotifyEvent GetPortClosedHandler() override { return TNotifyEvent(this, &TDriver::HandlePortClosed); }
  TNotifyEvent GetPortDisconnectedHandler() override {
    return TNotifyEvent(this, &TDriver::HandlePortDisconnected);
  }
  TPortEventKinds WantedPortEvents() override { return FWanted; }
  void HandlePortOpened(TObject* Sender) override { Record(Sender, "opened"); }
  void HandlePortClosed(TObject* Sender) override { Record(Sender, "closed"); }
  void HandlePortDisconnected(TObject* Sender) override { Record(Sender, "disconnected"); }
  // Called while the port is being destroyed. It tries a command, which must be refused rather
  // than wait, and then takes itself off the list, so the port has to cope with its list changing
  // as it tells the drivers.
  void HandlePortRemoved(TObject* Sender) override {
    ++Removed;
    auto* Port = static_cast<TCommPortDriver*>(Sender);
    TIOPacket P;
    CommandWhileRemoved = Port->IOCommandSync(iocNone, 0, BYTES{}, 0, 0, 0, &P, nullptr, nullptr);
    Port->DelProtocol(this);
  }

 private:
  // Runs on the port's notification thread while the test reads from its own, so the order, the
  // thread and the sender are written under the lock.
  void Record(TObject* Sender, const std::string& What) {
    std::lock_guard<std::mutex> G(*FOrderLock);
    HandlerThread = std::this_thread::get_id();
    HandlerSender = Sender;
    FOrder->push_back(What + " " + std::to_string(FId));
  }
  int FId;
  TPortEventKinds FWanted;
  std::vector<std::string>* FOrder;
  std::mutex* FOrderLock;
};

TEST(CommPortDriver, DriversAreToldOnTheNotificationThreadInRegistrationOrder) {
  std::vector<std::string> Order;
  std::mutex OrderLock;
  TDriver D1(1, pekOpened, &Order, &OrderLock), D2(2, pekOpened | pekClosed, &Order, &OrderLock),
      D3(3, pekOpened, &Order, &OrderLock), Deaf(4, 0, &Order, &OrderLock);
  // Declared after the drivers, so it goes first: its destruction still calls the ones on its
  // list.
  TScriptPort Port(nullptr);
  // D2 is added twice and must count once. Removing D1 then moves the last entry, Deaf, to the
  // front, which leaves Deaf, D2, D3; a double D2 would show up as a second "opened 2".
  for (TDriver* D : {&D1, &D2, &D3, &Deaf, &D2}) Port.AddProtocol(D);
  Port.DelProtocol(&D1);  // the last one takes its place
  Port.DelProtocol(&D1);  // not registered: ignored
  TComponent Plain(nullptr);
  try {
    Port.AddProtocol(&Plain);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "The component is not a valid protocol driver");
  }

  Port.SetActive(true);
  Port.SetActive(false);
  auto Seen = [&] {
    std::lock_guard<std::mutex> G(OrderLock);
    return Order;
  };
  ASSERT_TRUE(PumpUntil([&] { return Seen().size() >= 3; }));
  // Deaf wants no events and D3 did not ask for closing, so three reports remain.
  EXPECT_EQ(Seen(), (std::vector<std::string>{"opened 2", "opened 3", "closed 2"}));
  std::lock_guard<std::mutex> G(OrderLock);
  EXPECT_NE(D2.HandlerThread, std::this_thread::get_id());
  // Drivers get a null sender for these events, while main-thread handlers get the port itself.
  EXPECT_EQ(D2.HandlerSender, nullptr);
}

// A device that vanishes under a command: the command fails, the port closes
// in the commanding thread, and the loss is told before the close, on the
// main thread and to the drivers that asked for it.
TEST(CommPortDriver, LostDeviceClosesThePortAndReportsDisconnectedThenClosed) {
  for (bool OnWorker : {true, false}) {
    SCOPED_TRACE(OnWorker ? "worker" : "main thread");
    std::vector<std::string> Order;
    std::mutex OrderLock;
    TDriver Both(1, pekDisconnected | pekClosed, &Order, &OrderLock),
        ClosedOnly(2, pekClosed, &Order, &OrderLock);
    TScriptPort Port(nullptr);
    TEventLog Log;
    Log.Attach(Port);
    Port.AddProtocol(&Both);
    Port.AddProtocol(&ClosedOnly);
    Port.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return Log.Count("opened") == 1; }));
    // The opening is pumped out and cleared first, so that the log below holds just what the loss
    // brings about.
    Log.Events.clear();

    Port.LoseDevice = true;
    TIOPacket P;
    std::uint32_t ID = 0;
    bool ActiveAfter = true;
    auto Command = [&] {
      ID = Port.IOCommandSync(iocWriteRead, 1, BYTES{1}, 1, 0, 0, &P, nullptr, nullptr);
      ActiveAfter = Port.GetActive();
    };
    if (OnWorker) {
      TWorker Worker(Command);
      ASSERT_TRUE(Worker.Wait(2000));  // not pumping: the raiser does not wait for the main thread
    } else {
      Command();
    }
    EXPECT_NE(ID, 0u);
    EXPECT_EQ(P.WriteIOResult, iorPortError);
    EXPECT_EQ(P.ReadIOResult, iorPortError);
    EXPECT_FALSE(ActiveAfter);
    // The device goes in the write half, so neither the pause nor the read takes place, and the
    // port closes before the command returns.
    EXPECT_EQ(Join(Port.Trace), "write close");
    EXPECT_EQ(Port.GetLastOSErrorNumber(), EIO);
    EXPECT_EQ(Port.GetLastOSErrorMessage(), "Input/output error");

    auto Seen = [&] {
      std::lock_guard<std::mutex> G(OrderLock);
      return Order;
    };
    ASSERT_TRUE(PumpUntil([&] { return Log.Events.size() >= 2 && Seen().size() >= 3; }));
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"disconnected", "closed"}));
    EXPECT_EQ(Log.LastThread, std::this_thread::get_id());
    EXPECT_EQ(Log.LastSender, &Port);
    // The first driver hears of the loss and of the close; the second asked for closing alone and
    // gets nothing about the loss.
    EXPECT_EQ(Seen(), (std::vector<std::string>{"disconnected 1", "closed 1", "closed 2"}));

    // Nothing is left of the loss: the port opens and works as usual.
    Port.LoseDevice = false;
    Port.SetActive(true);
    ASSERT_TRUE(Port.GetActive());
    TIOPacket Q;
    EXPECT_NE(Port.IOCommandSync(iocWriteRead, 1, BYTES{1}, 1, 0, 0, &Q, nullptr, nullptr), 0u);
    EXPECT_EQ(Q.ReadIOResult, iorOK);
    Port.SetActive(false);
    ASSERT_TRUE(PumpUntil([&] { return Log.Count("closed") == 2; }));
    // The ordinary close added a "closed" but no "disconnected", so the earlier loss has left no
    // flag behind.
    EXPECT_EQ(Log.Count("disconnected"), 1u);
  }
}

TEST(CommPortDriver, DeviceLostWhileThePortIsDestroyedReportsNothing) {
  auto Port = std::make_unique<TScriptPort>(nullptr);
  TEventLog Log;
  Log.Attach(*Port);
  Port->SetActive(true);
  Log.Events.clear();
  Port->LoseWhenDestroyed = true;
  // The worker keeps a plain pointer, because reset() changes the unique_ptr in this thread while
  // the command is still using the port.
  TScriptPort* Raw = Port.get();
  TWorker Command([Raw] {
    TIOPacket P;
    Raw->IOCommandSync(iocRead, 0, BYTES{}, 1, 0, 0, &P, nullptr, nullptr);
  });
  // The command has left the port entirely before its memory goes.
  bool CommandEnded = false;
  // Called from the destructor after the shutdown: the worker must be finished by then, or it
  // would go on using freed memory.
  Port->AfterShutdown = [&] { CommandEnded = Command.Wait(2000); };
  ASSERT_EQ(Port->InRead.WaitFor(2000), wrSignaled);
  Port.reset();  // waits for the command, which loses the device meanwhile
  EXPECT_TRUE(CommandEnded);
  // Runs whatever is queued for the main thread, so a wrongly posted event would turn up in the
  // log.
  platform::CheckSynchronize(0);
  EXPECT_TRUE(Log.Events.empty());
}

TEST(CommPortDriver, DestructionTellsEveryDriverOnceAndClosesTheDevice) {
  std::vector<std::string> Order;
  std::mutex OrderLock;
  TDriver D1(1, 0, &Order, &OrderLock), D2(2, 0, &Order, &OrderLock), D3(3, 0, &Order, &OrderLock);
  TComponent Plain(nullptr);
  static TComponent* Detached = nullptr;
  commport::ProtocolDriverHooks.Install({[](TComponent* C) { return dynamic_cast<TDriver*>(C) == nullptr; },
                                         [](TComponent* C) { Detached = C; }});
  std::vector<std::string> Trace;
  {
    auto Port = std::make_unique<TScriptPort>(nullptr);
    for (TDriver* D : {&D1, &D2, &D3}) Port->AddProtocol(D);
    Port->AddProtocol(&Plain);
    Port->SetActive(true);
    Port->AfterShutdown = [&, Raw = Port.get()] { Trace = Raw->Trace; };
    Port.reset();
  }
  commport::ProtocolDriverHooks.Install({});
  EXPECT_EQ(Join(Trace), "close");
  for (TDriver* D : {&D1, &D2, &D3}) {
    EXPECT_EQ(D->Removed, 1);
    EXPECT_EQ(D->CommandWhileRemoved, 0u);
  }
  EXPECT_EQ(Detached, &Plain);
}

TEST(CommPortDriver, ConcretePortClosesDuringDestruction) {
  TPty Pty;
  ASSERT_TRUE(Pty.Valid());
  // Counted with the pair already open, so the difference afterwards is down to the port alone.
  const int Descriptors = OpenDescriptors();
  {
    TSerialPortDriver Port(nullptr);
    Port.SetCOMPort(Pty.SlavePath());
    Port.SetActive(true);
    ASSERT_TRUE(Port.GetActive());
    EXPECT_FALSE(Pty.SlaveClosed());
  }
  EXPECT_EQ(OpenDescriptors(), Descriptors);
  EXPECT_TRUE(Pty.SlaveClosed()) << "the device end still sees the port";
  // The device is free again.
  TSerialPortDriver Again(nullptr);
  Again.SetCOMPort(Pty.SlavePath());
  Again.SetActive(true);
  EXPECT_TRUE(Again.GetActive());
}

TEST(CommPortDriver, EventsRaisedOnAWorkerReachTheMainThreadLater) {
  TScriptPort Port(nullptr);
  TEventLog Log;
  Log.Attach(Port);
  TWorker Opener([&] { Port.SetActive(true); });
  ASSERT_TRUE(Opener.Wait(2000));  // did not wait for the main thread
  // The worker has returned, yet nothing is delivered until this thread pumps.
  EXPECT_TRUE(Log.Events.empty());
  ASSERT_TRUE(PumpUntil([&] { return Log.Count("opened") == 1; }));
  EXPECT_EQ(Log.LastThread, std::this_thread::get_id());
  EXPECT_EQ(Log.LastSender, &Port);
}

// A handler of the port's own events on the main thread may take locks that
// an exchange holds while it waits for the command lock (a protocol
// driver's): it runs once the open or close has let the command lock go.
struct TLockProbe : TObject {
  TCommPortDriver* Port = nullptr;
  std::vector<std::string> Free;
  std::vector<std::thread> Others;
  // Declared after the port: the threads end before it goes.
  ~TLockProbe() override {
    for (std::thread& T : Others) T.join();
  }
  void Probe(const char* What) {
    // Another thread takes the command lock; should the handler hold it,
    // that thread waits until the handler has returned.
    auto Done = std::make_shared<std::promise<void>>();
    std::future<void> Taken = Done->get_future();
    Others.emplace_back([this, Done] {
      (void)Port->DiscardUntilQuiet();
      Done->set_value();
    });
    const bool Got = Taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    Free.push_back(std::string(What) + (Got ? " free" : " held"));
  }
  void Opened(TObject*) { Probe("opened"); }
  void Closed(TObject*) { Probe("closed"); }
};

TEST(CommPortDriver, OpenAndCloseHandlersRunWithTheCommandLockFree) {
  TScriptPort Port(nullptr);
  TLockProbe Probe;
  Probe.Port = &Port;
  Port.SetOnCommPortOpened(TNotifyEvent(&Probe, &TLockProbe::Opened));
  Port.SetOnCommPortClosed(TNotifyEvent(&Probe, &TLockProbe::Closed));
  Port.SetActive(true);
  Port.SetActive(false);
  Port.SetActive(true);
  Port.BeginClose();
  EXPECT_EQ(Probe.Free,
            (std::vector<std::string>{"opened free", "closed free", "opened free", "closed free"}));
}

TEST(CommPortDriver, StoredActiveIsAppliedAfterLoading) {
  for (bool Stored : {true, false}) {
    TScriptPort Port(nullptr);
    TEventLog Log;
    Log.Attach(Port);
    Port.BeginLoading();
    Port.SetActive(Stored);
    // While loading, the stored value is merely remembered; Loaded applies it.
    EXPECT_FALSE(Port.GetActive());
    Port.Loaded();
    EXPECT_EQ(Port.GetActive(), Stored);
    // A stored false reports "closed" although the port was not open before. No pumping is needed,
    // since an event raised on the main thread is delivered at once.
    EXPECT_EQ(Log.Events, std::vector<std::string>{Stored ? "opened" : "closed"});
  }
}

TEST(CommPortDriver, StatisticsOfTheLastSecond) {
  TScriptPort Port(nullptr);
  Port.SetActive(true);
  for (int I = 0; I < 10; ++I) {
    TIOPacket P;
    // Round brackets make a buffer of eight bytes; BYTES{8} would hold a single one, and writing
    // eight from it would be refused. Ten commands of eight bytes each way give the 80 expected
    // below.
    Port.IOCommandSync(iocWriteRead, 8, BYTES(8), 8, 0, 0, &P, nullptr, nullptr);
  }
  ASSERT_TRUE(PumpUntil([&] { return Port.GetCommandsPerSecond() == 10; }, 5000));
  EXPECT_EQ(Port.GetTXBytesSecond(), 80);
  EXPECT_EQ(Port.GetRXBytesSecond(), 80);
  // The next second without commands brings the figures down.
  ASSERT_TRUE(PumpUntil([&] { return Port.GetCommandsPerSecond() == 0; }, 5000));
  EXPECT_EQ(Port.GetTXBytesSecond(), 0);
}

// Closing without waiting: a silent device keeps a command on the line for
// as long as the port's read waits, with the command lock held.
class CloseDuringAnExchange : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pty.Valid());
    Log.Attach(Port);
    Port.AddProtocol(&Driver);
    Port.SetCOMPort(Pty.SlavePath());
    // The device answers when the test says so, long before this.
    Port.SetTimeout(60000);
    Port.SetWriteReadDelay(0);
    Port.SetReadRetries(1);
    Open();
  }
  void TearDown() override { Port.DelProtocol(&Driver); }

  void Open() {
    Port.SetActive(true);
    ASSERT_TRUE(Port.GetActive()) << Port.GetLastOSErrorMessage();
    ASSERT_TRUE(PumpUntil([&] { return Log.Count("opened") == Opened + 1; }));
    ++Opened;
  }
  // Starts a command and answers once its request is on the line.
  std::unique_ptr<TWorker> Exchange() {
    auto W = std::make_unique<TWorker>([this] {
      ID = Port.IOCommandSync(iocWriteRead, 8, Request, 7, 0, 0, &Packet, nullptr, nullptr);
      Done = true;
    });
    EXPECT_EQ(Pty.Read(8, 10000).size(), 8u);
    return W;
  }
  std::vector<std::string> Told() {
    std::lock_guard<std::mutex> G(OrderLock);
    return Order;
  }

  const BYTES Request{0xF7, 3, 0, 0xFE, 0, 1, 0x90, 0x8C};
  const Bytes Answer{0xF7, 3, 2, 0, 0x0C, 0x70, 0x55};
  TPty Pty;
  TEventLog Log;
  std::vector<std::string> Order;
  std::mutex OrderLock;
  TDriver Driver{1, pekOpened | pekClosed, &Order, &OrderLock};
  TSerialPortDriver Port{nullptr};
  std::size_t Opened = 0;
  TIOPacket Packet;
  std::atomic<std::uint32_t> ID{0};
  std::atomic<bool> Done{false};
};

// BeginClose returns while the exchange goes on: the port reads as closed
// at once and carries out no further command; the exchange ends as it would
// have, then the device closes, and the close is reported to the main
// thread and the drivers.
TEST_F(CloseDuringAnExchange, BeginCloseReturnsAndTheDeviceClosesAfterTheExchange) {
  const std::unique_ptr<TWorker> Command = Exchange();
  Port.BeginClose();
  EXPECT_FALSE(Done.load());
  EXPECT_FALSE(Port.GetActive());
  EXPECT_TRUE(Port.Closing());
  std::uint32_t Later = 99;
  TWorker Next([&] {
    TIOPacket P;
    Later = Port.IOCommandSync(iocWrite, 1, BYTES{0x01}, 0, 0, 0, &P, nullptr, nullptr);
  });
  EXPECT_FALSE(Pty.SlaveClosed());

  Pty.Write(Answer);
  ASSERT_TRUE(Command->Wait(10000));
  EXPECT_NE(ID.load(), 0u);
  EXPECT_EQ(Packet.ReadIOResult, iorOK);
  ASSERT_TRUE(Next.Wait(10000));
  EXPECT_EQ(Later, 0u);
  EXPECT_EQ(Port.GetTXBytes(), 8);
  ASSERT_TRUE(PumpUntil([&] { return Log.Count("closed") == 1 && Told().size() == 2; }));
  EXPECT_EQ(Told(), (std::vector<std::string>{"opened 1", "closed 1"}));
  EXPECT_TRUE(Pty.SlaveClosed());
  EXPECT_FALSE(Port.Closing());
  EXPECT_FALSE(Port.GetActive());

  // Nothing is left of it: the port opens and works as usual.
  Open();
  const std::unique_ptr<TWorker> Again = Exchange();
  Pty.Write(Answer);
  ASSERT_TRUE(Again->Wait(10000));
  EXPECT_EQ(Packet.ReadIOResult, iorOK);
}

// A close that waits (SetActive(false)) says so before it waits for the
// exchange under way: the port reads as closed at once and no command
// begins meanwhile, so commands queued behind the exchange cannot keep the
// line from the close.
TEST_F(CloseDuringAnExchange, WaitingCloseIsSaidAtOnceAndBeginsNoCommandMeanwhile) {
  const std::unique_ptr<TWorker> Command = Exchange();
  TWorker Closer([&] { Port.SetActive(false); });
  ASSERT_TRUE(PumpUntil([&] { return !Port.GetActive(); }));
  EXPECT_FALSE(Done.load());
  std::uint32_t Later = 99;
  TWorker Next([&] {
    TIOPacket P;
    Later = Port.IOCommandSync(iocWrite, 1, BYTES{0x01}, 0, 0, 0, &P, nullptr, nullptr);
  });
  Pty.Write(Answer);
  ASSERT_TRUE(Command->Wait(10000));
  ASSERT_TRUE(Closer.Wait(10000));
  ASSERT_TRUE(Next.Wait(10000));
  EXPECT_EQ(Packet.ReadIOResult, iorOK);
  EXPECT_EQ(Later, 0u);
  EXPECT_EQ(Port.GetTXBytes(), 8);
  EXPECT_FALSE(Port.Closing());
  ASSERT_TRUE(PumpUntil([&] { return Log.Count("closed") == 1; }));
  EXPECT_TRUE(Pty.SlaveClosed());
}

// An open while the close waits for the exchange closes first: the close is
// reported, then the new open. A setting changed meanwhile waits for the
// closed device rather than being refused.
TEST_F(CloseDuringAnExchange, OpenAndSettingsWaitForTheCloseUnderWay) {
  for (const std::string Then : {"open", "setting"}) {
    SCOPED_TRACE(Then);
    Log.Events.clear();
    Opened = 0;
    Done = false;
    const std::unique_ptr<TWorker> Command = Exchange();
    Port.BeginClose();
    std::atomic<bool> Active{false}, Refused{false};
    TWorker After([&] {
      try {
        if (Then == "open")
          Port.SetActive(true);
        else
          Port.SetWriteReadDelay(0);
      } catch (const Exception&) {
        Refused = true;
      }
      Active = Port.GetActive();
    });
    EXPECT_FALSE(Done.load());
    Pty.Write(Answer);
    ASSERT_TRUE(Command->Wait(10000));
    ASSERT_TRUE(After.Wait(10000));
    EXPECT_EQ(Packet.ReadIOResult, iorOK);
    EXPECT_FALSE(Refused.load());
    EXPECT_EQ(Active.load(), Then == "open");
    EXPECT_FALSE(Port.Closing());
    const std::vector<std::string> Expected =
        Then == "open" ? std::vector<std::string>{"closed", "opened"} : std::vector<std::string>{"closed"};
    ASSERT_TRUE(PumpUntil([&] { return Log.Events.size() == Expected.size(); }));
    EXPECT_EQ(Log.Events, Expected);
    if (!Active) Open();
  }
}

TEST(CommPortDriver, LastOSError) {
  TScriptPort Port(nullptr);
  errno = ENOENT;
  Port.RefreshLastOSError();
  EXPECT_EQ(Port.GetLastOSErrorNumber(), ENOENT);
  EXPECT_EQ(Port.GetLastOSErrorMessage(), "No such file or directory");
  // A number the system has no text for: the number is kept, and a fixed message takes the place
  // of the text. errno is set right before the call, since other library calls may change it.
  errno = 99999;
  Port.RefreshLastOSError();
  EXPECT_EQ(Port.GetLastOSErrorNumber(), 99999);
  EXPECT_EQ(Port.GetLastOSErrorMessage(), "Error getting the error messege from operating system");
}

}  // namespace
