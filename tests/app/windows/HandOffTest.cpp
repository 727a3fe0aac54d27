#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/shell/EventLoopDispatch.h"
#include "tests/app/windows/ProgramFixture.h"

namespace {

// Calls a worker hands to the GUI thread, as the command queue and the
// controller search hand over what they found.
class THandOffTest : public QObject {
  Q_OBJECT

 private slots:
  // Each call runs once, on the GUI thread, in the order sent, with the data
  // the worker wrote while the GUI thread was already running earlier ones.
  void RunsOnTheGuiThreadWithTheSendersData() {
    constexpr int Count = 200;
    QObject Receiver;
    std::vector<std::vector<int>> Seen;
    std::atomic<int> OffThread{0};
    std::thread Worker([&] {
      for (int I = 0; I < Count; ++I) {
        std::vector<int> Data(64, I);
        app::PostTo(&Receiver, [&, Data = std::move(Data)] {
          if (QThread::currentThread() != Receiver.thread()) ++OffThread;
          Seen.push_back(Data);
        });
      }
    });
    // Drained straight from the queue, as the worker fills it: the event
    // loop's own wake-up would order some of the calls by chance.
    for (long Spins = 0; Seen.size() < std::size_t{Count} && Spins < 100'000'000; ++Spins) {
      QCoreApplication::sendPostedEvents(&Receiver);
      std::this_thread::yield();
    }
    Worker.join();
    QCOMPARE(Seen.size(), std::size_t{Count});
    QCOMPARE(OffThread.load(), 0);
    for (int I = 0; I < Count; ++I) QCOMPARE(Seen[I], std::vector<int>(64, I));
  }

  // A call whose receiver is destroyed first never runs, and what it carries
  // is freed with it.
  void DroppedUnrunWhenTheReceiverGoesFirst() {
    auto Carried = std::make_shared<int>(1);
    std::weak_ptr<int> Alive = Carried;
    bool Ran = false;
    auto Receiver = std::make_unique<QObject>();
    std::thread Worker([&, Carried = std::move(Carried)]() mutable {
      app::PostTo(Receiver.get(), [&Ran, Carried = std::move(Carried)] { Ran = *Carried == 1; });
    });
    Worker.join();
    QVERIFY(!Alive.expired());
    Receiver.reset();
    QCoreApplication::processEvents();
    QVERIFY(!Ran);
    QVERIFY(Alive.expired());
  }
};

}  // namespace

int RunHandOffTests(int argc, char** argv) {
  THandOffTest T;
  return RunTests(T, argc, argv);
}

#include "HandOffTest.moc"
