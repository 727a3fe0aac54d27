// Draws the program's images (command icons, logos, program icon) into the
// folder given on the command line; the results are kept in app/icons.
// Optionally also a contact sheet for looking them over.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

#include "CommandIcons.h"
#include "IconPainter.h"
#include "Logos.h"

namespace {

bool Save(const QImage& Image, const QDir& Folder, const QString& Name) {
  const QString Path = Folder.filePath(Name);
  if (Image.save(Path, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
  return false;
}

QImage DrawCommandIcon(const icons::TCommandIcon& Icon, int Size) {
  QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  icons::TIconPainter P(Image, Size);
  Icon.Draw(P);
  return Image;
}

// Draws Images magnified by Zoom, Columns to a row, on Back; returns the
// height used.
int Grid(QPainter& P, int Y, const QList<QImage>& Images, int Zoom, int Columns, const QColor& Back) {
  const int Side = Images.front().width() * Zoom, Pitch = Side + 8;
  const int Rows = (static_cast<int>(Images.size()) + Columns - 1) / Columns;
  P.fillRect(0, Y, P.device()->width(), Rows * Pitch + 8, Back);
  for (int I = 0; I < Images.size(); ++I)
    P.drawImage(QRect(8 + (I % Columns) * Pitch, Y + 8 + (I / Columns) * Pitch, Side, Side), Images[I]);
  return Rows * Pitch + 8;
}

// Every command icon at 1x and 4x on white and on a tool bar grey (the 16 px
// ones also at 8x), then the logos and the program icons.
QImage ContactSheet() {
  QList<QImage> Small, Big;
  for (const auto& Icon : icons::CommandIcons()) {
    Small << DrawCommandIcon(Icon, 16);
    Big << DrawCommandIcon(Icon, 64);
  }
  const QColor White(Qt::white), ToolBar(0xd6, 0xd6, 0xd6);
  QImage Sheet(1368, 3500, QImage::Format_ARGB32_Premultiplied);
  Sheet.fill(White);
  QPainter P(&Sheet);
  int Y = 0;
  for (const QColor& Back : {White, ToolBar}) {
    Y += Grid(P, Y, Small, 1, 10, Back);
    Y += Grid(P, Y, Small, 4, 10, Back);
    Y += Grid(P, Y, Big, 1, 10, Back);
  }
  Y += Grid(P, Y, Small, 8, 10, White);
  Y += Grid(P, Y, Big, 4, 5, White);
  Y += Grid(P, Y, Big, 4, 5, ToolBar);
  P.fillRect(0, Y, Sheet.width(), 420, QColor(0xf4, 0xf4, 0xf4));
  P.drawImage(8, Y + 8, icons::DrawLogo());
  P.drawImage(8, Y + 170, icons::DrawLogoSmall());
  P.drawImage(QRect(200, Y + 170, 176 * 2, 31 * 2), icons::DrawLogoSmall());
  P.drawImage(880, Y + 8, icons::DrawProgramIcon(256));
  P.drawImage(1150, Y + 8, icons::DrawProgramIcon(48));
  P.drawImage(QRect(1150, Y + 70, 144, 144), icons::DrawProgramIcon(48));
  P.end();
  return Sheet.copy(0, 0, Sheet.width(), Y + 420);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication App(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER [CONTACT-SHEET.png]\n", argv[0]);
    return EXIT_FAILURE;
  }
  const QDir Folder(QString::fromLocal8Bit(argv[1]));
  if (!Folder.exists()) {
    std::fprintf(stderr, "no such folder: %s\n", argv[1]);
    return EXIT_FAILURE;
  }
  bool Ok = true;
  for (const auto& Icon : icons::CommandIcons())
    for (int Size : {16, 64})
      Ok &= Save(DrawCommandIcon(Icon, Size), Folder, Icon.Command + QString::number(Size) + ".png");
  Ok &= Save(icons::DrawLogo(), Folder, QStringLiteral("Logo.png"));
  Ok &= Save(icons::DrawLogoSmall(), Folder, QStringLiteral("LogoSmall.png"));
  Ok &= Save(icons::DrawProgramIcon(256), Folder, QStringLiteral("Tarnvik.png"));
  Ok &= Save(icons::DrawProgramIcon(48), Folder, QStringLiteral("Tarnvik48.png"));
  if (argc == 3 && !ContactSheet().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    Ok = false;
  }
  return Ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
