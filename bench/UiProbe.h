#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace benchui {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Posts a probe to the UI thread every 50 ms and keeps how late each was.
class TProbe {
 public:
  explicit TProbe(QObject* Ui) : FUi(Ui) {}
  void Start() {
    FStop = false;
    FThread = std::thread([this] {
      auto Next = TClock::now();
      while (!FStop) {
        const auto Posted = TClock::now();
        QMetaObject::invokeMethod(
            FUi,
            [this, Posted] {
              const double Ms = std::chrono::duration<double, std::milli>(TClock::now() - Posted).count();
              std::lock_guard<std::mutex> G(FLock);
              FDelays.push_back(Ms);
            },
            Qt::QueuedConnection);
        Next += 50ms;
        std::this_thread::sleep_until(Next);
      }
    });
  }
  std::vector<double> Stop() {
    FStop = true;
    FThread.join();
    // The last probes are handled once the UI thread comes round.
    QCoreApplication::processEvents();
    std::lock_guard<std::mutex> G(FLock);
    return std::move(FDelays);
  }

 private:
  QObject* FUi;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<double> FDelays;
};

// Runs the event loop for Time.
inline void RunEventLoop(std::chrono::milliseconds Time) {
  QEventLoop Loop;
  QTimer::singleShot(Time, &Loop, &QEventLoop::quit);
  Loop.exec();
}

}  // namespace benchui
