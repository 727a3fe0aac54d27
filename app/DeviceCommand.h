#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "threads/ThreadUtils.h"

class TPLCTag;

// One operator command that talks to the controller: "Задать", the mode
// write, the read-back. Its exchanges run on a worker thread while this
// thread goes on with the event loop, so the windows repaint and answer
// meanwhile; each outcome reaches its tag on this thread, as a synchronous
// request's would. While one runs no other starts (the entry points ask
// Running() and do nothing), the wait cursor shows, and a window closed
// meanwhile closes once it is done. Nested commands join the outermost one.
class TDeviceCommand : public QObject {
  Q_OBJECT

 public:
  TDeviceCommand();
  ~TDeviceCommand() override;
  TDeviceCommand(const TDeviceCommand&) = delete;
  TDeviceCommand& operator=(const TDeviceCommand&) = delete;

  static bool Running();

  // The tag's synchronous Read and Write, the same request on the wire and
  // the same outcome on the tag, without this thread waiting for the line.
  static void Read(TPLCTag& Tag);
  static void Write(TPLCTag& Tag, double Value);
  // When the controller last answered a command's exchange (0: never): the
  // line is alive even while commands leave no turn to the background reads.
  static TDateTime LastAnswer();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  std::vector<QPointer<QWidget>> FClosed;
};
