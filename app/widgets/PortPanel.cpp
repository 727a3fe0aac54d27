/*
 * Shortens the label's text to the panel's present width at each paint and leaves text()
 * untouched, so a wider panel shows more again.
 */
#include "app/widgets/PortPanel.h"

#include <QPainter>
#include <QStyle>

TPortPanel::TPortPanel(QWidget* Parent) : QLabel(Parent) {}

QString TPortPanel::ShownText() const {
  const QString Whole = text();
  const QFontMetrics Metrics = fontMetrics();
  const int Room = contentsRect().width() - 2 * margin() - 2 * indent();
  if (Metrics.horizontalAdvance(Whole) <= Room) return Whole;
  if (!Whole.startsWith('[') || !Whole.endsWith(']')) return Metrics.elidedText(Whole, Qt::ElideMiddle, Room);
  const QString Inner = Whole.mid(1, Whole.size() - 2);
  // The brackets' width comes off first: with a Room of 100 and 8 for "[]", the name is elided to
  // 92.
  return "[" + Metrics.elidedText(Inner, Qt::ElideMiddle, Room - Metrics.horizontalAdvance("[]")) + "]";
}

void TPortPanel::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  drawFrame(&Painter);
  style()->drawItemText(&Painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                        ShownText(), foregroundRole());
}
