/*
 * Paints a square-cornered outline along the widget's edge in the colour last set.
 */
#include "app/widgets/Shape.h"

#include <QPainter>

TShape::TShape(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void TShape::SetPenColor(const QColor& Color) {
  if (Color == FPenColor) return;
  FPenColor = Color;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  if (FPenColor.alpha() == 0) return;
  QPainter Painter(this);
  QPen Pen(FPenColor, FPenWidth);
  Pen.setJoinStyle(Qt::MiterJoin);
  Painter.setPen(Pen);
  Painter.setBrush(Qt::NoBrush);
  // The pen straddles the outline: keep all of it inside the widget.
  const int Half = FPenWidth / 2;
  // With a pen of 3, Half is 1: on a side of 100 the outline runs from 1 to 98 and the pen covers
  // 0 to 99. The further 1 is there because drawRect reaches one pixel past the rectangle.
  Painter.drawRect(rect().adjusted(Half, Half, -Half - 1, -Half - 1));
}
