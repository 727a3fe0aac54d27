/*
 * Draws the two logos and the program icon, each into a fresh transparent image returned by value.
 * All three share one emblem routine that derives its bars and margins from the tile's side, so
 * callers choose only the tile and the bar count. The logos first turn their text into paths and
 * measure them, then centre tile, gap and text as one group and paint. Nothing is kept here
 * between calls.
 */
#include "Logos.h"

#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QStringLiteral>
#include <algorithm>
#include <cmath>

#include "IconPainter.h"

namespace icons {

using namespace Palette;

namespace {

QImage Blank(int Width, int Height) {
  QImage Image(Width, Height, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before anything is blended onto it.
  Image.fill(Qt::transparent);
  return Image;
}

// The emblem: a blue tile holding a pulse train whose pulses rise, hold and
// fall like the speed of one motion profile. Bars snap to whole pixels so
// that the small sizes stay sharp.
void DrawEmblem(QPainter& P, const QRectF& Tile, int Bars) {
  const qreal Side = Tile.width();
  QPainterPath Back;
  Back.addRoundedRect(Tile, Side * 0.18, Side * 0.18);
  P.setPen(Qt::NoPen);
  P.setBrush(Blue);
  P.drawPath(Back);

  const qreal Margin = std::round(Side * 0.2);
  const qreal Base = std::round(Tile.bottom() - Side * 0.26);
  const qreal Top = Tile.top() + std::round(Side * 0.2);
  // Whole-pixel bars and gaps of one width, the train centred on the tile.
  const qreal Pitch = std::max<qreal>(1, std::round((Side - 2 * Margin) / (2 * Bars - 1)));
  // A 117 px tile with 9 bars has Margin 23 and Pitch round(71 / 17) = 4, so the train is 68 px
  // wide. Rounding Left keeps the bar edges on whole pixels.
  const qreal Left = std::round(Tile.center().x() - Pitch * (2 * Bars - 1) / 2);
  const qreal Rule = std::max<qreal>(1, std::round(Side * 0.045));
  P.setBrush(White);
  for (int I = 0; I < Bars; ++I) {
    // T is the bar's middle along the train. With 5 bars Rise is 1/3, 1, 1, 1, 1/3; with 9 the end
    // bars get about 0.19, which the floor of 0.3 below lifts.
    const qreal T = (I + 0.5) / Bars;
    const qreal Rise = std::min({1.0, T / 0.3, (1 - T) / 0.3});
    const qreal X0 = Left + 2 * I * Pitch, X1 = X0 + Pitch;
    const qreal Y0 = std::round(Base - (Base - Top) * std::max(0.3, Rise));
    P.drawRect(QRectF(QPointF(X0, Y0), QPointF(X1, Base)));
  }
  P.setBrush(Orange);
  P.drawRect(
      QRectF(QPointF(Tile.left() + Margin * 0.6, Base), QPointF(Tile.right() - Margin * 0.6, Base + Rule)));
}

void FillPath(QPainter& P, const QPainterPath& Path, const QColor& Colour) {
  P.setPen(Qt::NoPen);
  P.setBrush(Colour);
  P.drawPath(Path);
}

}  // namespace

QImage DrawLogo() {
  QImage Image = Blank(853, 145);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  const qreal Tile = 117, Gap = 30;
  QFont Mark = WordFont();
  QPainterPath Word = TextPath(QStringLiteral("Tarnvik"), Mark, QRectF(0, 22, 0, 66));
  QFont Plain = WordFont();
  Plain.setWeight(QFont::Normal);
  Plain.setLetterSpacing(QFont::PercentageSpacing, 112);
  QPainterPath Line = TextPath(QStringLiteral("PULSE MOTION CONTROL"), Plain, QRectF(0, 108, 0, 15));
  const qreal TextWidth = std::max(Word.boundingRect().width(), Line.boundingRect().width());
  // The paths start near x = 0, so the group can be measured before it is placed.
  const qreal Left = std::round((853 - (Tile + Gap + TextWidth)) / 2);
  DrawEmblem(P, QRectF(Left, 14, Tile, Tile), 9);
  const qreal TextLeft = Left + Tile + Gap;
  FillPath(P, Word.translated(TextLeft, 0), Ink);
  FillPath(P, Line.translated(TextLeft + 3, 0), Grey.darker(125));
  return Image;
}

QImage DrawLogoSmall() {
  QImage Image = Blank(176, 31);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  const qreal Tile = 29, Gap = 8;
  QPainterPath Word = TextPath(QStringLiteral("Tarnvik"), WordFont(), QRectF(0, 6, 0, 19));
  const qreal Left = std::round((176 - (Tile + Gap + Word.boundingRect().width())) / 2);
  DrawEmblem(P, QRectF(Left, 1, Tile, Tile), 5);
  FillPath(P, Word.translated(Left + Tile + Gap, 0), Ink);
  return Image;
}

QImage DrawProgramIcon(int Size) {
  QImage Image = Blank(Size, Size);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  // Size 256 gives a 240 px tile with 9 bars of 8 px; 48 gives a 44 px tile with 5 bars of 3 px.
  const qreal Margin = Size >= 128 ? 8 : 2;
  DrawEmblem(P, QRectF(Margin, Margin, Size - 2 * Margin, Size - 2 * Margin), Size >= 128 ? 9 : 5);
  return Image;
}

}  // namespace icons
