#pragma once

#include <QApplication>

namespace app {

// The process-wide set-up every Tarnvik process does, in its order: the
// stack's global objects, the application "Tarnvik" with its images and
// Qt's own texts in the operator's language, then the stack's main-thread
// dispatcher bound to the event loop. Undone in reverse, so no worker can
// post into a dead application.
class TApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

 private:
  // Constructed before the QApplication: the lower layers' globals come first.
  struct TStackGlobals {
    TStackGlobals();
  } FStackGlobals;
  QApplication FApplication;
};

}  // namespace app
