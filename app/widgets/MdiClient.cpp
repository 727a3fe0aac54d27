#include "app/widgets/MdiClient.h"

#include <QPainter>

TMdiClient::TMdiClient(QWidget* Parent) : QMdiArea(Parent) {
  // A child window taller than the area (the editor on a small screen) can
  // be scrolled into view.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setObjectName("ClientArea");
  setBackground(palette().color(QPalette::Light));
}

void TMdiClient::SetPicture(const QPixmap& Picture) {
  FPicture = Picture;
  viewport()->update();
}

void TMdiClient::SetPicturePos(const QPoint& Pos) {
  if (Pos == FPicturePos) return;
  FPicturePos = Pos;
  viewport()->update();
}

void TMdiClient::paintEvent(QPaintEvent* Event) {
  QMdiArea::paintEvent(Event);
  if (FPicture.isNull()) return;
  QPainter P(viewport());
  P.drawPixmap(QRect(FPicturePos, FPictureSize), FPicture);
}
