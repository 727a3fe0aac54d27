/*
 * Paints the command icons from shapes in code and pairs each with its command name in one table.
 * The drawing functions ask the painter whether the icon is big: the small layout uses coordinates
 * up to 16, the large one up to 64. Except for the motion chart, the two are separate drawings,
 * the small one often with less detail, so a change to one has to be made in the other by hand.
 * Later shapes cover earlier ones, so the order of calls decides what lies in front.
 */
#include "CommandIcons.h"

#include <QPainterPath>

namespace icons {

using namespace Palette;

namespace {

// A floppy disk: shutter on top, label below.
void DrawSaveParam(TIconPainter& P) {
  // Box takes two opposite corners, while Block takes a corner, a width and a height: the slot
  // here spans x 9..11 and y 3..6.
  if (!P.Big()) {
    P.Polygon({{1.5, 1.5}, {12.5, 1.5}, {14.5, 3.5}, {14.5, 14.5}, {1.5, 14.5}}, Blue);
    P.Box(4.5, 1.5, 11.5, 6.5, GreyLight);
    P.Block(9, 3, 2, 3, Ink);
    P.Box(3.5, 9.5, 12.5, 14.5, White);
    return;
  }
  P.Polygon({{5.5, 5.5}, {49.5, 5.5}, {58.5, 14.5}, {58.5, 58.5}, {5.5, 58.5}}, Blue);
  P.Box(17.5, 5.5, 46.5, 24.5, GreyLight);
  P.Block(36, 10, 6, 11, Ink);
  P.Box(14.5, 34.5, 49.5, 58.5, White);
  P.Block(21, 42, 22, 3, Grey);
  P.Block(21, 49, 22, 3, Grey);
}

// An open folder with a sheet inside.
void DrawLoadParam(TIconPainter& P) {
  // The order is back, sheet, front. The front starts at y 7.5 and hides the sheet below that, so
  // only its strip from 5.5 to 7.5 shows.
  if (!P.Big()) {
    P.Polygon({{0.5, 2.5}, {4.5, 2.5}, {6.5, 4.5}, {12.5, 4.5}, {12.5, 13.5}, {0.5, 13.5}}, YellowDark);
    P.Box(2.5, 5.5, 10.5, 10.5, White);
    P.Polygon({{3.5, 7.5}, {15.5, 7.5}, {12.5, 13.5}, {0.5, 13.5}}, Yellow);
    return;
  }
  P.Polygon({{3.5, 9.5}, {21.5, 9.5}, {27.5, 15.5}, {51.5, 15.5}, {51.5, 54.5}, {3.5, 54.5}}, YellowDark);
  P.Box(10.5, 20.5, 44.5, 40.5, White);
  // The text line spans y 26..29, inside the part of the sheet that stays visible above the
  // front's edge at 30.5.
  P.Block(16, 26, 22, 3, Grey);
  P.Polygon({{15.5, 30.5}, {61.5, 30.5}, {51.5, 54.5}, {3.5, 54.5}}, Yellow);
}

// A door swung open, an arrow leaving through it.
void DrawExit(TIconPainter& P) {
  if (!P.Big()) {
    P.Box(1.5, 1.5, 10.5, 14.5, White);
    // The leaf shares the frame's left edge as its hinge, and its free edge hangs one unit lower,
    // 15.5 against 14.5, which makes it look swung towards the viewer.
    P.Polygon({{1.5, 1.5}, {5.5, 3.5}, {5.5, 15.5}, {1.5, 14.5}}, Blue);
    P.PixelArrow(14, 8, 8, 1, 3, Red);
    return;
  }
  P.Box(5.5, 5.5, 41.5, 58.5, White);
  P.Polygon({{5.5, 5.5}, {25.5, 13.5}, {25.5, 62.5}, {5.5, 58.5}}, Blue);
  P.Dot({20.5, 37}, 2.5, White);
  P.Arrow({29.5, 32}, {61.5, 32}, 11, 33, Red);
}

// A nine-pin serial connector seen from the front, its cable below.
void DrawConnectionType(TIconPainter& P) {
  if (!P.Big()) {
    P.Polygon({{0.5, 2.5}, {14.5, 2.5}, {12.5, 9.5}, {2.5, 9.5}}, Blue);
    // The loops give five pins at x 3, 5, 7, 9, 11 and four at 4, 6, 8, 10, the lower row set in
    // the gaps of the upper.
    for (int X = 3; X <= 11; X += 2) P.Block(X, 4, 1, 1, White);
    for (int X = 4; X <= 10; X += 2) P.Block(X, 7, 1, 1, White);
    P.Box(5.5, 9.5, 9.5, 12.5, Grey);
    QPainterPath Cable;
    Cable.moveTo(7.5, 13);
    Cable.lineTo(7.5, 16);
    P.Wire(Cable, 3, Ink);
    return;
  }
  QPainterPath Flange;
  // The rectangle is built from two corner points; four plain numbers would make QRectF read 62.5
  // and 42.5 as width and height.
  Flange.addRoundedRect(QRectF(QPointF(1.5, 10.5), QPointF(62.5, 42.5)), 4, 4);
  P.Shape(Flange, GreyLight);
  P.Circle({8, 26.5}, 3, White);
  P.Circle({56, 26.5}, 3, White);
  P.Polygon({{14.5, 15.5}, {49.5, 15.5}, {44.5, 37.5}, {19.5, 37.5}}, Blue);
  for (int I = 0; I < 5; ++I) P.Dot({20.0 + 6 * I, 22.5}, 2.5, White);
  for (int I = 0; I < 4; ++I) P.Dot({23.0 + 6 * I, 30.5}, 2.5, White);
  P.Box(24.5, 42.5, 39.5, 52.5, Grey);
  QPainterPath Cable;
  // The cable runs from just under the hood to the edge at 64, centred on x 32 like the hood,
  // which spans 24.5..39.5.
  Cable.moveTo(32, 54);
  Cable.lineTo(32, 64);
  P.Wire(Cable, 8, Ink);
}

// Speed over time: the trapezoid of one motion profile.
void DrawMotionParam(TIconPainter& P) {
  QPainterPath Axes;
  if (!P.Big()) {
    P.Polygon({{1.5, 14.5}, {5.5, 3.5}, {10.5, 3.5}, {14.5, 14.5}}, BlueLight);
    Axes.moveTo(1.5, 0);
    Axes.lineTo(1.5, 14.5);
    Axes.lineTo(16, 14.5);
    P.Wire(Axes, 1, Ink);
    return;
  }
  P.Polygon({{5.5, 57.5}, {21.5, 15.5}, {41.5, 15.5}, {57.5, 57.5}}, BlueLight);
  // The lines stop short of the arrowhead tips: the upright one starts at y 6, inside the head
  // that spans 1.5..8.5, so its blunt end stays hidden.
  Axes.moveTo(4.5, 6);
  Axes.lineTo(4.5, 58.5);
  Axes.lineTo(58, 58.5);
  P.Wire(Axes, 3, Ink);
  P.Polygon({{4.5, 1.5}, {8.5, 8.5}, {0.5, 8.5}}, Ink);
  P.Polygon({{62.5, 58.5}, {55.5, 62.5}, {55.5, 54.5}}, Ink);
}

// A controller chip handing its data back: the arrow leaves it.
void DrawReadData(TIconPainter& P) {
  if (!P.Big()) {
    P.Box(6.5, 2.5, 14.5, 12.5, Chip);
    for (int X = 8; X <= 12; X += 2) {
      P.Block(X, 0, 1, 2, Ink);
      P.Block(X, 13, 1, 2, Ink);
    }
    P.PixelArrow(1, 7, -8, 1, 3, Orange);
    return;
  }
  P.Box(28.5, 12.5, 59.5, 51.5, Chip);
  // Four pins a side, at x 30, 38, 46 and 54, each 4 wide with a gap of 4.
  for (int X = 30; X <= 54; X += 8) {
    P.Block(X, 4, 4, 8, Ink);
    P.Block(X, 53, 4, 8, Ink);
  }
  P.Dot({53, 19}, 2.5, White);
  // The tail starts at x 40.5, inside the chip, so the arrow has to be painted after it.
  P.Arrow({40.5, 32}, {1.5, 32}, 11, 33, Orange);
}

// The controller chip with a floppy disk on it: what it holds, kept.
void DrawStoreParam(TIconPainter& P) {
  if (!P.Big()) {
    P.Box(1.5, 2.5, 9.5, 12.5, Chip);
    for (int Y = 4; Y <= 10; Y += 3) P.Block(0, Y, 1, 1, Ink);
    P.Polygon({{7.5, 7.5}, {13.5, 7.5}, {15.5, 9.5}, {15.5, 15.5}, {7.5, 15.5}}, Blue);
    P.Box(9.5, 11.5, 13.5, 15.5, White);
    return;
  }
  P.Box(4.5, 6.5, 39.5, 47.5, Chip);
  // Pins stand only on the left; the disk, painted later, covers the chip's lower right corner.
  for (int Y = 12; Y <= 36; Y += 8) P.Block(0, Y, 4, 4, Ink);
  P.Dot({12, 14}, 2.5, White);
  P.Polygon({{27.5, 27.5}, {52.5, 27.5}, {60.5, 35.5}, {60.5, 61.5}, {27.5, 61.5}}, Blue);
  P.Box(35.5, 27.5, 51.5, 38.5, GreyLight);
  P.Box(33.5, 45.5, 54.5, 61.5, White);
}

// A request going out and its answer coming back.
void DrawTraffic(TIconPainter& P) {
  if (!P.Big()) {
    // The sign of the third argument sets the direction: 13 points right and -13 left, matching
    // the ends of the large arrows.
    P.PixelArrow(14, 4, 13, 1, 3, Blue);
    P.PixelArrow(1, 11, -13, 1, 3, Orange);
    return;
  }
  P.Arrow({1.5, 18}, {62.5, 18}, 9, 27, Blue);
  P.Arrow({62.5, 46}, {1.5, 46}, 9, 27, Orange);
}

// Axes with a velocity trapezoid drawn as a line and a rising position curve.
void DrawMotionChart(TIconPainter& P) {
  const bool Big = P.Big();
  // One set of coordinates serves both sizes, multiplied by 4 for the large icon: 14.5 becomes 58.
  // Line widths are chosen separately, so the axes grow only from 1 to 3.
  const qreal K = Big ? 4 : 1;
  QPainterPath Axes, Speed, Place;
  Axes.moveTo(1.5 * K, 0);
  Axes.lineTo(1.5 * K, 14.5 * K);
  Axes.lineTo(16 * K, 14.5 * K);
  Speed.moveTo(2.5 * K, 13.5 * K);
  Speed.lineTo(5.5 * K, 4.5 * K);
  Speed.lineTo(10.5 * K, 4.5 * K);
  Speed.lineTo(14.5 * K, 13.5 * K);
  Place.moveTo(2.5 * K, 13.5 * K);
  // The first control point is level with the start and the second nearly level with the end, so
  // the position curve leaves and arrives almost flat, as it should where the speed is zero.
  Place.cubicTo(8 * K, 13.5 * K, 9 * K, 2 * K, 15 * K, 1.5 * K);
  P.Wire(Place, Big ? 4 : 1, Green);
  P.Wire(Speed, Big ? 4 : 1, Blue);
  P.Wire(Axes, Big ? 3 : 1, Ink);
}

// Four input lamps in a box, an arrow coming in.
void DrawInputData(TIconPainter& P) {
  if (!P.Big()) {
    P.Box(5.5, 1.5, 15.5, 13.5, GreyLight);
    // The two patterns are reused on opposite diagonals, the same arrangement as the green and
    // grey circles of the large icon.
    const char* Lit[] = {"hgh", "ggg", "hgh"};
    const char* Off[] = {"HGH", "GGG", "HGH"};
    P.Pixels(7, 3, {Lit[0], Lit[1], Lit[2]});
    P.Pixels(11, 3, {Off[0], Off[1], Off[2]});
    P.Pixels(7, 9, {Off[0], Off[1], Off[2]});
    P.Pixels(11, 9, {Lit[0], Lit[1], Lit[2]});
    P.PixelArrow(6, 7, 7, 1, 2, Orange);
    return;
  }
  P.Box(24.5, 8.5, 61.5, 55.5, GreyLight);
  P.Circle({36, 24}, 5.5, Green);
  P.Circle({50, 24}, 5.5, Grey);
  P.Circle({36, 40}, 5.5, Grey);
  P.Circle({50, 40}, 5.5, Green);
  // The tip reaches x 30.5, past the box edge at 24.5, so the arrow comes last to lie over it.
  P.Arrow({1.5, 32}, {30.5, 32}, 11, 27, Orange);
}

// A box with its output lamp lit, an arrow going out.
void DrawOutputData(TIconPainter& P) {
  if (!P.Big()) {
    P.Box(0.5, 2.5, 10.5, 12.5, GreyLight);
    // Each character is one cell; the 7 by 7 grid placed at (2, 4) fits inside the box.
    P.Pixels(2, 4, {"..kkk..", ".kyyyk.", "kywyyyk", "kyyyyyk", "kyyyyyk", ".kyyyk.", "..kkk.."});
    P.PixelArrow(14, 7, 6, 1, 3, Orange);
    return;
  }
  P.Box(2.5, 8.5, 39.5, 55.5, GreyLight);
  P.Circle({19, 32}, 10.5, Yellow);
  P.Dot({15.5, 28.5}, 3, White);
  P.Arrow({35.5, 32}, {62.5, 32}, 11, 27, Orange);
}

// A book with a question mark on its cover.
void DrawManual(TIconPainter& P) {
  if (!P.Big()) {
    // The white pages lie 2 units right of and below the cover, so a strip of them shows along
    // those two edges.
    P.Box(3.5, 2.5, 14.5, 15.5, White);
    P.Box(1.5, 0.5, 12.5, 13.5, Blue);
    P.Block(3, 1, 1, 12, BlueDark);
    P.Pixels(5, 3, {".wwww.", "ww..ww", "....ww", "...ww.", "..ww..", "..ww..", "......", "..ww.."});
    return;
  }
  P.Box(12.5, 8.5, 58.5, 62.5, White);
  P.Block(16, 57, 39, 2, Grey);
  P.Box(5.5, 1.5, 51.5, 55.5, Blue);
  P.Block(7, 3, 6, 51, BlueDark);
  P.Glyph(QStringLiteral("?"), QRectF(20, 12, 28, 33), White);
}

// An "i" in a circle.
void DrawAbout(TIconPainter& P) {
  if (!P.Big()) {
    P.Circle({8, 8}, 7.5, Blue);
    // Dot and stem are 2 wide from x 7, which centres them on the circle at 8; the large stem does
    // the same with 8 from x 28 around 32.
    P.Block(7, 3, 2, 2, White);
    P.Block(7, 6, 2, 7, White);
    return;
  }
  P.Circle({32, 32}, 29.5, Blue);
  P.Dot({32, 17.5}, 4.5, White);
  P.Block(28, 26, 8, 23, White);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The drawing functions are local to this file, so a new icon can be reached only
// through a row here.
const std::vector<TCommandIcon>& CommandIcons() {
  static const std::vector<TCommandIcon> Table{
      {QStringLiteral("Save_Param"), DrawSaveParam},
      {QStringLiteral("Load_Param"), DrawLoadParam},
      {QStringLiteral("Exit"), DrawExit},
      {QStringLiteral("ConnectionType"), DrawConnectionType},
      {QStringLiteral("Motion_Param"), DrawMotionParam},
      {QStringLiteral("ReadData"), DrawReadData},
      {QStringLiteral("Store_Param"), DrawStoreParam},
      {QStringLiteral("Input_Data"), DrawInputData},
      {QStringLiteral("Output_Data"), DrawOutputData},
      {QStringLiteral("Manual"), DrawManual},
      {QStringLiteral("About"), DrawAbout},
      {QStringLiteral("Traffic"), DrawTraffic},
      {QStringLiteral("Motion_Chart"), DrawMotionChart},
  };
  return Table;
}

}  // namespace icons
