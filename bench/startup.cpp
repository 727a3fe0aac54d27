// Start-up cost of the program: the time from starting the process to the
// frame being on screen, and the resident memory at that point. Each run is a
// fresh process (the dynamic linker, Qt's plug-ins and fonts included), built
// the way the program starts: the application, the frame, the device module.
//
//   bench_startup [runs, default 10]
//
// Offscreen unless a display is asked for (QT_QPA_PLATFORM).

#include <sys/wait.h>
#include <unistd.h>

#include <QEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/device/DataModule1.h"
#include "app/shell/Application.h"
#include "app/windows/Main_Fm.h"

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long ResidentKb() {
  std::ifstream Status("/proc/self/status");
  std::string Key;
  long Value = 0;
  while (Status >> Key) {
    if (Key == "VmRSS:") {
      Status >> Value;
      return Value;
    }
    Status.ignore(1 << 16, '\n');
  }
  return -1;
}

// Ends the event loop once the window is first exposed, noting when.
class TFirstExpose : public QObject {
 public:
  double AtMs = 0;
  long Kb = 0;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (AtMs == 0 && Event->type() == QEvent::Expose && static_cast<QWindow*>(Watched)->isExposed()) {
      AtMs = NowMs();
      Kb = ResidentKb();
      QCoreApplication::quit();
    }
    return false;
  }
};

int Child(int argc, char** argv, int Fd) {
  app::TApplication Application(argc, argv);
  TFirstExpose Expose;
  {
    auto Main_Fm = std::make_unique<TMain_Fm>();
    auto Module = std::make_unique<TDataModule1>();
    Main_Fm->winId();  // the native window exists before it is shown
    Main_Fm->windowHandle()->installEventFilter(&Expose);
    Main_Fm->show();
    QApplication::exec();
    Main_Fm->DestroyChildWindows();
  }
  const std::string Line = std::to_string(Expose.AtMs) + " " + std::to_string(Expose.Kb) + "\n";
  return write(Fd, Line.data(), Line.size()) == static_cast<ssize_t>(Line.size()) ? 0 : 1;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return Child(argc, argv, std::atoi(argv[2]));
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  std::vector<double> Ms, Kb;
  for (int R = 0; R < Runs; ++R) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return 1;
    const double Start = NowMs();
    const pid_t Pid = fork();
    if (Pid == 0) {
      close(Pipe[0]);
      const std::string Fd = std::to_string(Pipe[1]);
      execl("/proc/self/exe", argv[0], "--child", Fd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(Pipe[1]);
    char Buffer[128] = {};
    const ssize_t N = read(Pipe[0], Buffer, sizeof Buffer - 1);
    close(Pipe[0]);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    double At = 0, K = 0;
    if (N <= 0 || std::sscanf(Buffer, "%lf %lf", &At, &K) != 2 || !WIFEXITED(Status) ||
        WEXITSTATUS(Status) != 0) {
      std::fprintf(stderr, "run %d: the program did not come up (status %d)\n", R + 1, Status);
      return 1;
    }
    Ms.push_back(At - Start);
    Kb.push_back(K);
  }
  std::printf(
      "start-up to first window: median %.1f ms (min %.1f, max %.1f) over %d runs; resident %.1f MB\n",
      Median(Ms), *std::min_element(Ms.begin(), Ms.end()), *std::max_element(Ms.begin(), Ms.end()), Runs,
      Median(Kb) / 1024.0);
  return 0;
}
