#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <initializer_list>

namespace icons {

// One palette for every image, so that the tool bar reads as one set.
namespace Palette {
inline const QColor Ink{0x23, 0x38, 0x4d};
inline const QColor Blue{0x3b, 0x78, 0xc2};
inline const QColor BlueDark{0x2a, 0x5a, 0x96};
inline const QColor BlueLight{0xc4, 0xdb, 0xf3};
inline const QColor Orange{0xf0, 0x89, 0x2a};
inline const QColor Yellow{0xf6, 0xc4, 0x45};
inline const QColor YellowDark{0xd9, 0x9f, 0x26};
inline const QColor Green{0x43, 0xa0, 0x4a};
inline const QColor Red{0xd9, 0x46, 0x3e};
inline const QColor Grey{0x9a, 0xa7, 0xb4};
inline const QColor GreyLight{0xe3, 0xe8, 0xed};
inline const QColor Chip{0x4a, 0x5d, 0x72};
inline const QColor White{0xff, 0xff, 0xff};
}  // namespace Palette

// Paints one square icon in the common flat style: filled shapes with an ink
// outline of one weight per size (1 px at 16, 3 px at 64). Coordinates are
// pixels of the icon; odd outline weights sit on half pixels so that
// straight edges stay sharp.
class TIconPainter {
 public:
  TIconPainter(QImage& Image, int Size);

  QPainter& Painter() { return FPainter; }
  bool Big() const { return FSize > 16; }
  qreal Line() const { return FLine; }

  // Outlined shapes.
  void Shape(const QPainterPath& Path, const QColor& Fill);
  void Box(qreal Left, qreal Top, qreal Right, qreal Bottom, const QColor& Fill);
  void Polygon(std::initializer_list<QPointF> Points, const QColor& Fill);
  void Circle(QPointF Centre, qreal Radius, const QColor& Fill);
  // An arrow from Tail to Tip; Shaft and Head are widths between outline
  // centres, the head is a right angle.
  void Arrow(QPointF Tail, QPointF Tip, qreal Shaft, qreal Head, const QColor& Fill);

  // Unoutlined marks: pins, slots, dots, wires.
  void Block(qreal X, qreal Y, qreal Width, qreal Height, const QColor& Fill);
  void Dot(QPointF Centre, qreal Radius, const QColor& Fill);
  void Wire(const QPainterPath& Path, qreal Width, const QColor& Colour);

  // Pixel work for the 16 px icons, where a slanted edge would blur.
  // Rows of characters, one per pixel: k ink, b blue, w white, y yellow,
  // g green, G grey, l light grey, o orange, r red, h and H green and
  // grey half covered; anything else is left.
  void Pixels(int X, int Y, std::initializer_list<const char*> Rows);
  // A stair-stepped arrow with an ink outline, its tip at column TipX on row
  // Row; Length counts columns from the tip to the tail and its sign gives
  // the direction (positive points right). Shaft and Head are half heights.
  void PixelArrow(int TipX, int Row, int Length, int Shaft, int Head, const QColor& Fill);

  // A glyph drawn as a path and centred in Box, scaled to its height.
  void Glyph(const QString& Text, const QRectF& Box, const QColor& Fill);

 private:
  QPainter FPainter;
  int FSize;
  qreal FLine;
};

// The word mark's face, rendered as outlines so that the images do not
// depend on the viewer's fonts.
QFont WordFont();
// Text as a path, its ink box moved and scaled so its cap height fills Box
// vertically, left-aligned.
QPainterPath TextPath(const QString& Text, const QFont& Font, const QRectF& Box);

}  // namespace icons
