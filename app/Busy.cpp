#include "app/Busy.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimerEvent>
#include <QWidget>
#include <algorithm>

namespace {

TBusy* Outermost = nullptr;

// A timer that a window owns, not one of the toolkit's or a test's own.
bool IsWindowTimer(QObject* Object) {
  if (qobject_cast<QTimer*>(Object) == nullptr) return false;
  for (QObject* P = Object->parent(); P != nullptr; P = P->parent())
    if (P->isWidgetType()) return true;
  return false;
}

}  // namespace

TBusy::TBusy() {
  // Nested busy sections share the outermost one's filter.
  if (Outermost != nullptr) return;
  Outermost = this;
  QCoreApplication::instance()->installEventFilter(this);
}

TBusy::~TBusy() {
  if (Outermost != this) return;
  QCoreApplication::instance()->removeEventFilter(this);
  Outermost = nullptr;
  // Each timer that fell due meanwhile ticks once, from the event loop.
  for (const QPointer<QTimer>& T : FDue)
    if (!T.isNull() && T->isActive()) QCoreApplication::postEvent(T, new QTimerEvent(T->timerId()));
  // A window the operator closed meanwhile closes now.
  for (const QPointer<QWidget>& W : FClosed)
    if (!W.isNull()) QMetaObject::invokeMethod(W, &QWidget::close, Qt::QueuedConnection);
}

bool TBusy::Active() { return Outermost != nullptr; }

void TBusy::Pump() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

bool TBusy::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::Timer && IsWindowTimer(Watched)) {
    auto* T = static_cast<QTimer*>(Watched);
    if (std::find(FDue.begin(), FDue.end(), T) == FDue.end()) FDue.emplace_back(T);
    return true;
  }
  // The window system's close request is input too: it waits.
  if (Event->type() == QEvent::Close && Event->spontaneous() && Watched->isWidgetType() &&
      static_cast<QWidget*>(Watched)->isWindow()) {
    auto* W = static_cast<QWidget*>(Watched);
    if (std::find(FClosed.begin(), FClosed.end(), W) == FClosed.end()) FClosed.emplace_back(W);
    Event->ignore();
    return true;
  }
  return QObject::eventFilter(Watched, Event);
}
