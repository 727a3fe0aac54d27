/*
 * Puts a small drawing vocabulary on top of QPainter for pictures that must stay crisp at icon
 * size. Box, Polygon, Circle and Arrow build a path and end in Shape, which fills it and adds the
 * ink outline; Block, Dot, Wire, Pixels and Glyph paint without one. Pen and brush persist in the
 * shared painter, so methods that depend on them set both first. The image belongs to the caller
 * and must outlive the painter.
 */
#include "IconPainter.h"

#include <QFontInfo>
#include <QLineF>
#include <QPolygonF>
#include <QTransform>
#include <cstdio>
#include <map>

namespace icons {

TIconPainter::TIconPainter(QImage& Image, int Size)
    : FPainter(&Image), FSize(Size), FLine(Size > 16 ? 3.0 : 1.0) {
  FPainter.setRenderHint(QPainter::Antialiasing);
}

void TIconPainter::Shape(const QPainterPath& Path, const QColor& Fill) {
  // The pen is centred on the path, so a shape grows by half the line width on each side; mitred
  // joins keep corners sharp.
  FPainter.setPen(QPen(Palette::Ink, FLine, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  FPainter.setBrush(Fill);
  FPainter.drawPath(Path);
}

void TIconPainter::Box(qreal Left, qreal Top, qreal Right, qreal Bottom, const QColor& Fill) {
  QPainterPath Path;
  Path.addRect(QRectF(QPointF(Left, Top), QPointF(Right, Bottom)));
  Shape(Path, Fill);
}

void TIconPainter::Polygon(std::initializer_list<QPointF> Points, const QColor& Fill) {
  QPainterPath Path;
  Path.addPolygon(QPolygonF(QList<QPointF>(Points)));
  // Without closing, the edge from the last point back to the first would get no outline.
  Path.closeSubpath();
  Shape(Path, Fill);
}

void TIconPainter::Circle(QPointF Centre, qreal Radius, const QColor& Fill) {
  QPainterPath Path;
  Path.addEllipse(Centre, Radius, Radius);
  Shape(Path, Fill);
}

void TIconPainter::Arrow(QPointF Tail, QPointF Tip, qreal Shaft, qreal Head, const QColor& Fill) {
  const QLineF Axis(Tail, Tip);
  // Unit vector, so Tail and Tip must differ.
  const QPointF Along = (Tip - Tail) / Axis.length();
  const QPointF Across(-Along.y(), Along.x());
  // The head is half as long as it is wide, which makes the tip a right angle. From (1.5, 18) to
  // (62.5, 18) with Head 27 it begins at x 49 and spans y 4.5 to 31.5.
  const QPointF Base = Tip - Along * (Head / 2);
  Polygon({Tail + Across * (Shaft / 2), Base + Across * (Shaft / 2), Base + Across * (Head / 2), Tip,
           Base - Across * (Head / 2), Base - Across * (Shaft / 2), Tail - Across * (Shaft / 2)},
          Fill);
}

void TIconPainter::Block(qreal X, qreal Y, qreal Width, qreal Height, const QColor& Fill) {
  FPainter.fillRect(QRectF(X, Y, Width, Height), Fill);
}

void TIconPainter::Dot(QPointF Centre, qreal Radius, const QColor& Fill) {
  FPainter.setPen(Qt::NoPen);
  FPainter.setBrush(Fill);
  FPainter.drawEllipse(Centre, Radius, Radius);
}

void TIconPainter::Wire(const QPainterPath& Path, qreal Width, const QColor& Colour) {
  // Flat caps end the line exactly at the path's ends.
  FPainter.setPen(QPen(Colour, Width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  // An open path would otherwise be filled with the brush of an earlier shape.
  FPainter.setBrush(Qt::NoBrush);
  FPainter.drawPath(Path);
}

void TIconPainter::Pixels(int X, int Y, std::initializer_list<const char*> Rows) {
  // Half-covered corner pixels round off small lamps.
  static const QColor HalfGreen(Palette::Green.red(), Palette::Green.green(), Palette::Green.blue(), 150);
  static const QColor HalfGrey(Palette::Grey.red(), Palette::Grey.green(), Palette::Grey.blue(), 150);
  static const std::map<char, QColor> Colours{
      {'k', Palette::Ink},       {'b', Palette::Blue},   {'w', Palette::White},
      {'y', Palette::Yellow},    {'g', Palette::Green},  {'G', Palette::Grey},
      {'l', Palette::GreyLight}, {'o', Palette::Orange}, {'r', Palette::Red},
      {'h', HalfGreen},          {'H', HalfGrey}};
  for (const char* Row : Rows) {
    for (int Column = 0; Row[Column]; ++Column) {
      const auto Colour = Colours.find(Row[Column]);
      // Characters not in the map, such as the dot, leave the pixel as it was.
      if (Colour != Colours.end()) FPainter.fillRect(X + Column, Y, 1, 1, Colour->second);
    }
    ++Y;
  }
}

// Shaft and Head count rows on each side of the axis, so Shaft 1 is three pixels thick. Head must
// not be smaller than Shaft, since the loop below stops one row beyond Head.
void TIconPainter::PixelArrow(int TipX, int Row, int Length, int Shaft, int Head, const QColor& Fill) {
  const int Step = Length > 0 ? 1 : -1, Count = Length * Step;
  // J counts columns back from the tip, D rows away from the axis.
  auto Inside = [&](int J, int D) {
    if (J < 0 || J >= Count) return false;
    return J <= Head ? D <= J : D <= Shaft;
  };
  // Runs one step past the arrow on all sides to reach the outline: pixels outside that touch an
  // inside one along an edge, not just at a corner.
  for (int J = -1; J <= Count; ++J)
    for (int D = 0; D <= Head + 1; ++D) {
      const bool In = Inside(J, D);
      const bool Edge =
          !In && (Inside(J - 1, D) || Inside(J + 1, D) || Inside(J, D + 1) || (D > 0 && Inside(J, D - 1)));
      if (!In && !Edge) continue;
      const QColor& Colour = In ? Fill : Palette::Ink;
      // For TipX 1 and Length -8, Step is -1 and X runs from 1 at the tip to 8 at the tail.
      const int X = TipX - J * Step;
      FPainter.fillRect(X, Row - D, 1, 1, Colour);
      FPainter.fillRect(X, Row + D, 1, 1, Colour);
    }
}

void TIconPainter::Glyph(const QString& Text, const QRectF& Box, const QColor& Fill) {
  QPainterPath Path;
  Path.addText(0, 0, WordFont(), Text);
  const QRectF Ink = Path.boundingRect();
  // Only the height sets the scale; a wide text may overrun the box. Text needs a visible outline,
  // or this divides by zero.
  const qreal Scale = Box.height() / Ink.height();
  QTransform Fit;
  // Points are scaled first and moved afterwards, though the calls stand the other way round;
  // hence the centre is multiplied by Scale.
  Fit.translate(Box.center().x() - Ink.center().x() * Scale, Box.center().y() - Ink.center().y() * Scale);
  Fit.scale(Scale, Scale);
  FPainter.setPen(Qt::NoPen);
  FPainter.setBrush(Fill);
  FPainter.drawPath(Fit.map(Path));
}

QFont WordFont() {
  QFont Font(QStringLiteral("DejaVu Sans"));
  // Glyph and TextPath scale to their box, so this size does not decide the size of the result.
  Font.setPixelSize(200);
  Font.setWeight(QFont::Bold);
  Font.setKerning(true);
  // Qt silently substitutes a missing font; the drawing goes on with other letter shapes.
  if (QFontInfo(Font).family() != Font.family())
    std::fprintf(stderr, "warning: DejaVu Sans missing, using %s\n", qPrintable(QFontInfo(Font).family()));
  return Font;
}

QPainterPath TextPath(const QString& Text, const QFont& Font, const QRectF& Box) {
  QPainterPath Path;
  Path.addText(0, 0, Font, Text);
  // The cap height decides the size, so that descenders and accents do not.
  QPainterPath Cap;
  Cap.addText(0, 0, Font, QStringLiteral("T"));
  const QRectF CapBox = Cap.boundingRect();
  const qreal Scale = Box.height() / CapBox.height();
  QTransform Fit;
  // The T stands on the baseline, so the baseline lands on the bottom of Box and descenders hang
  // below it. The ink starts exactly at the left edge; the width of Box is not used.
  Fit.translate(Box.left() - Path.boundingRect().left() * Scale, Box.top() - CapBox.top() * Scale);
  Fit.scale(Scale, Scale);
  return Fit.map(Path);
}

}  // namespace icons
