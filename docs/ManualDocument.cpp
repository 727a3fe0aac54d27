#include "docs/ManualDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QUrl>
#include <cmath>
#include <stdexcept>

#include "docs/BandDevice.h"

namespace {

// Layout and PDF share one resolution, so the PDF is drawn exactly as laid out.
constexpr int kDpi = 1200;
constexpr double kMmPerInch = 25.4;
constexpr double PtToPx(double pt) { return pt * kDpi / 72.0; }
constexpr double MmToPx(double mm) { return mm * kDpi / kMmPerInch; }

// Lengths in text formats are in screen pixels, which the layout scales to its device.
double FmtPt(double pt) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return pt * (screen ? screen->logicalDotsPerInchY() : 96.0) / 72.0;
}

const QSizeF kPage(MmToPx(210), MmToPx(297));
const QMarginsF kMargins(MmToPx(22), MmToPx(18), MmToPx(18), MmToPx(22));
const QColor kHeadingColor(0x1f, 0x3a, 0x5f);
const QColor kRuleColor(0x99, 0x99, 0x99);
const QColor kShadeColor(0xee, 0xf0, 0xf3);
const QString kFooter = QStringLiteral("Tarnvik. Руководство пользователя");
const QString kContents = QStringLiteral("Содержание");
// Marks a line of the table of contents; its value is the level of the heading it names.
constexpr int kEntryLevel = QTextFormat::UserProperty + 1;

double PxToPt(double px) { return px * 72.0 / kDpi; }

QString FirstCyrillicFamily(const QStringList& preferred, bool fixedPitch) {
  const QStringList families = QFontDatabase::families(QFontDatabase::Cyrillic);
  for (const QString& f : preferred)
    if (families.contains(f)) return f;
  for (const QString& f : families)
    if (QFontDatabase::isFixedPitch(f) == fixedPitch) return f;
  return {};
}

QSizeF BodySize() {
  return {kPage.width() - kMargins.left() - kMargins.right(),
          kPage.height() - kMargins.top() - kMargins.bottom()};
}

// The layout needs a paint device at the PDF's resolution; a tiny image is one.
QPaintDevice* LayoutDevice() {
  static QImage device = [] {
    QImage img(1, 1, QImage::Format_ARGB32);
    const int dpm = qRound(kDpi / kMmPerInch * 1000);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img;
  }();
  return &device;
}

// Where a block begins on the page: the top of its first line.
double BlockTop(const QTextBlock& b) {
  const QTextLayout* layout = b.layout();
  return layout->position().y() + (layout->lineCount() > 0 ? layout->lineAt(0).y() : 0);
}

double BlockBottom(const QTextBlock& b) {
  const QTextLayout* layout = b.layout();
  const int lines = layout->lineCount();
  return layout->position().y() + (lines > 0 ? layout->lineAt(lines - 1).rect().bottom() : 0);
}

int PageOf(const QTextBlock& b) { return int(std::floor(BlockTop(b) / BodySize().height())); }

// A place on page Page, given in layout coordinates, in PDF points (from the
// page's foot, as PDF counts).
QPointF OnPage(const QPointF& at, int page) {
  const double pageHeight = QPageSize(QPageSize::A4).sizePoints().height();
  return {PxToPt(kMargins.left() + at.x()),
          pageHeight - PxToPt(kMargins.top() + at.y() - page * BodySize().height())};
}

bool IsCode(const QTextBlock& b) { return b.blockFormat().hasProperty(QTextFormat::BlockCodeFence); }

void StyleTables(QTextFrame* frame) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      QTextTableFormat fmt = table->format();
      fmt.setBorder(FmtPt(0.6));
      fmt.setBorderBrush(kRuleColor);
      fmt.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      fmt.setBorderCollapse(true);
      fmt.setCellSpacing(0);
      fmt.setCellPadding(FmtPt(3));
      fmt.setTopMargin(FmtPt(3));
      fmt.setBottomMargin(FmtPt(8));
      // A table broken across pages repeats its header row.
      fmt.setHeaderRowCount(1);
      table->setFormat(fmt);
      for (int r = 0; r < table->rows(); ++r)
        for (int c = 0; c < table->columns(); ++c) {
          QTextTableCell cell = table->cellAt(r, c);
          // Collapsed borders are drawn from the cells' own formats.
          QTextTableCellFormat cf = cell.format().toTableCellFormat();
          cf.setBorder(FmtPt(0.6));
          cf.setBorderBrush(kRuleColor);
          cf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
          if (r == 0) cf.setBackground(kShadeColor);
          cell.setFormat(cf);
          // Spacing comes from the cell padding; a paragraph margin, or the empty
          // paragraph a table right after fenced code starts with, would only bloat the row.
          QTextCursor cur = cell.firstCursorPosition();
          while (cur.block().length() == 1 &&
                 cur.block().next().position() < cell.lastCursorPosition().position())
            cur.deleteChar();
          cur.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
          QTextBlockFormat bf;
          bf.setTopMargin(0);
          bf.setBottomMargin(0);
          cur.mergeBlockFormat(bf);
          if (r == 0) {
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Bold);
            cur.mergeCharFormat(bold);
          }
        }
    }
    StyleTables(child);
  }
}

}  // namespace

ManualDocument::ManualDocument(const QString& markdown, const QString& imageDir, const QString& pictureDir) {
  ChooseFonts();
  CheckGlyphs(markdown);
  FDoc.documentLayout()->setPaintDevice(LayoutDevice());
  FDoc.setDocumentMargin(0);
  FDoc.setDefaultFont(QFont(FBodyFamily, 10));
  FDoc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
  InsertContents();
  Style();
  PlaceImages(imageDir, pictureDir);
  Paginate();
  NumberContents();
  Locate();
}

// The contents go between the title and the first section, which then
// starts a page of its own. Page numbers come once the pages are known.
void ManualDocument::InsertContents() {
  QList<QTextBlock> headings;
  for (QTextBlock b = FDoc.begin(); b.isValid(); b = b.next()) {
    const int level = b.blockFormat().headingLevel();
    if ((level == 2 || level == 3) && !QTextCursor(b).currentTable()) headings << b;
  }
  if (headings.isEmpty() || !headings.first().previous().isValid()) return;
  QTextCursor cur(headings.first().previous());
  cur.movePosition(QTextCursor::EndOfBlock);
  QTextBlockFormat heading;
  heading.setHeadingLevel(2);
  cur.insertBlock(heading, QTextCharFormat());
  cur.insertText(kContents, QTextCharFormat());
  FHeadings << cur.block();
  for (const QTextBlock& h : headings) {
    QTextBlockFormat entry;
    entry.setProperty(kEntryLevel, h.blockFormat().headingLevel());
    cur.insertBlock(entry, QTextCharFormat());
    // The widest number a page gets, so that filling in the real one moves nothing.
    const QString indent = h.blockFormat().headingLevel() == 2 ? "" : "\t";
    cur.insertText(indent + h.text() + "\t00", QTextCharFormat());
    FEntries << cur.block();
    FHeadings << h;
  }
  QTextBlockFormat first = headings.first().blockFormat();
  first.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
  QTextCursor(headings.first()).setBlockFormat(first);
}

// Each picture is as large as it was on the screen, if the text's width allows;
// one that cannot be read stops the build rather than leave an empty frame in
// the manual.
void ManualDocument::PlaceImages(const QString& imageDir, const QString& pictureDir) {
  // Image sizes count in pixels of a 96 dpi screen; the layout scales them to its device.
  const double textWidth = BodySize().width() * 96.0 / kDpi;
  for (QTextBlock b = FDoc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.charFormat().isImageFormat()) continue;
      QTextImageFormat fmt = frag.charFormat().toImageFormat();
      const QString name = fmt.name();
      const QString file = !pictureDir.isEmpty() && name.startsWith("images/")
                               ? QDir(pictureDir).filePath(name.mid(7))
                               : QDir(imageDir).filePath(name);
      const QImage image(file);
      if (image.isNull()) throw std::runtime_error(("cannot read the picture " + file).toStdString());
      FDoc.addResource(QTextDocument::ImageResource, QUrl(name), image);
      const double onScreen = image.width() / (image.dotsPerMeterX() * kMmPerInch / 1000) * 96.0;
      const double width = qMin(textWidth, onScreen);
      fmt.setWidth(width);
      fmt.setHeight(width * image.height() / image.width());
      QTextCursor cur(&FDoc);
      cur.setPosition(frag.position());
      cur.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
      cur.setCharFormat(fmt);
      // The text's extra line spacing would add a band below the picture.
      QTextBlockFormat bf = b.blockFormat();
      bf.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
      cur.setBlockFormat(bf);
    }
  }
}

void ManualDocument::ChooseFonts() {
  FBodyFamily = FirstCyrillicFamily({"DejaVu Sans", "Noto Sans", "Liberation Sans"}, false);
  FMonoFamily = FirstCyrillicFamily({"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono"}, true);
  if (FBodyFamily.isEmpty()) throw std::runtime_error("no installed font has Cyrillic letters");
  if (FMonoFamily.isEmpty()) FMonoFamily = FBodyFamily;
}

// A character the font lacks would print as an empty box; better to stop the build.
void ManualDocument::CheckGlyphs(const QString& markdown) const {
  const QRawFont raw = QRawFont::fromFont(QFont(FBodyFamily, 10));
  QString missing;
  for (const QChar ch : markdown)
    if (!ch.isSpace() && !raw.supportsCharacter(ch) && !missing.contains(ch)) missing += ch;
  if (!missing.isEmpty())
    throw std::runtime_error(("font " + FBodyFamily + " lacks the characters: " + missing).toStdString());
}

void ManualDocument::Style() {
  // A fenced block comes in one paragraph per line; joined into one, it shades as
  // one box. A blank ahead of each line keeps the text off the box's edge.
  for (QTextBlock b = FDoc.begin(); b.isValid(); b = b.next()) {
    if (!IsCode(b)) continue;
    QTextCursor cur(b);
    cur.insertText(" ");
    while (b.next().isValid() && IsCode(b.next())) {
      cur.setPosition(b.next().position());
      cur.insertText(" ");
      cur.setPosition(b.position() + b.length() - 1);
      cur.deleteChar();
      cur.insertText(QString(QChar::LineSeparator));
    }
  }
  static const double kHeadingPt[] = {0, 18, 13.5, 11.5};
  for (QTextBlock b = FDoc.begin(); b.isValid(); b = b.next()) {
    QTextCursor cur(b);
    cur.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextBlockFormat bf = b.blockFormat();
    const int level = bf.headingLevel();
    if (level > 0) {
      QTextCharFormat cf;
      cf.setFontPointSize(kHeadingPt[qMin(level, 3)]);
      cf.setFontWeight(QFont::Bold);
      cf.setForeground(kHeadingColor);
      cur.mergeCharFormat(cf);
      bf.setTopMargin(FmtPt(level == 1 ? 0 : level == 2 ? 16 : 10));
      bf.setBottomMargin(FmtPt(level == 1 ? 10 : 5));
    } else if (IsCode(b)) {
      QTextCharFormat cf;
      cf.setFontFamilies({FMonoFamily});
      cf.setFontPointSize(8.5);
      cur.mergeCharFormat(cf);
      bf.setBackground(kShadeColor);
      bf.setTopMargin(FmtPt(2));
      bf.setBottomMargin(FmtPt(8));
    } else if (bf.hasProperty(kEntryLevel)) {
      // Title on the left, page number on the right; sections bold, subsections indented.
      const bool section = bf.intProperty(kEntryLevel) == 2;
      bf.setTopMargin(FmtPt(section ? 4 : 1));
      bf.setBottomMargin(0);
      // A subsection's title starts at the first stop; every number ends at the last.
      bf.setTabPositions({QTextOption::Tab(FmtPt(14), QTextOption::LeftTab),
                          QTextOption::Tab(FmtPt(PxToPt(BodySize().width())), QTextOption::RightTab)});
      if (section) {
        QTextCharFormat cf;
        cf.setFontWeight(QFont::Bold);
        cur.mergeCharFormat(cf);
      }
    } else if (!cur.currentTable()) {
      bf.setTopMargin(FmtPt(2));
      bf.setBottomMargin(FmtPt(5));
      bf.setLineHeight(115, QTextBlockFormat::ProportionalHeight);
    }
    cur.setBlockFormat(bf);
  }
  StyleTables(FDoc.rootFrame());
}

// Pages come from the layout; a heading that would sit at the foot of a page,
// cut off from its text, starts the next page instead.
void ManualDocument::Paginate() {
  const QSizeF body = BodySize();
  FDoc.setPageSize(body);
  const double keepRoom = PtToPx(60);
  for (int pass = 0; pass < 10; ++pass) {
    bool moved = false;
    for (QTextBlock b = FDoc.begin(); b.isValid(); b = b.next()) {
      QTextBlockFormat bf = b.blockFormat();
      if (bf.headingLevel() == 0 || bf.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) continue;
      const QRectF r = FDoc.documentLayout()->blockBoundingRect(b);
      const double pageEnd = (std::floor(r.top() / body.height()) + 1) * body.height();
      if (pageEnd - r.bottom() < keepRoom) {
        bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(b).setBlockFormat(bf);
        // The incremental relayout leaves tables behind the moved text; redo it all.
        FDoc.markContentsDirty(0, FDoc.characterCount());
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  FPageCount = FDoc.pageCount();
}

// Each line of the contents gets the page of its heading. A number may move
// a heading (a line that now wraps), so until none changes.
void ManualDocument::NumberContents() {
  for (int pass = 0; pass < 5; ++pass) {
    bool changed = false;
    for (int i = 0; i < FEntries.size(); ++i) {
      const QTextBlock entry = FEntries[i];
      const QString number = QString::number(PageOf(FHeadings[i + 1]) + 1);
      const QString text = entry.text();
      const int tab = text.lastIndexOf('\t');
      if (text.mid(tab + 1) == number) continue;
      QTextCursor cur(entry);
      cur.setPosition(entry.position() + tab + 1);
      cur.setPosition(entry.position() + text.size(), QTextCursor::KeepAnchor);
      cur.insertText(number);
      changed = true;
    }
    if (!changed) return;
    FDoc.markContentsDirty(0, FDoc.characterCount());
    Paginate();
  }
  throw std::runtime_error("the page numbers of the contents do not settle");
}

// Where the headings and the lines of the contents are, in PDF terms.
void ManualDocument::Locate() {
  FSections.clear();
  FLinks.clear();
  for (int i = 0; i < FHeadings.size(); ++i) {
    const QTextBlock b = FHeadings[i];
    Section s;
    s.Level = b.blockFormat().headingLevel();
    s.Title = b.text();
    s.Page = PageOf(b);
    // A little above the heading's line, so that it shows whole.
    s.Top = OnPage({0, BlockTop(b)}, s.Page).y() + 4;
    FSections << s;
  }
  for (int i = 0; i < FEntries.size(); ++i) {
    const QTextBlock b = FEntries[i];
    Link l;
    l.Page = PageOf(b);
    const QPointF topLeft = OnPage({0, BlockTop(b)}, l.Page);
    const QPointF bottomRight = OnPage({BodySize().width(), BlockBottom(b)}, l.Page);
    l.Rect = QRectF(QPointF(topLeft.x(), bottomRight.y()), QPointF(bottomRight.x(), topLeft.y()));
    l.Section = i + 1;
    FLinks << l;
  }
}

void ManualDocument::PaintPage(QPainter& painter, int page) const {
  const QSizeF body = BodySize();
  {
    // Only what lies on this page reaches the painter.
    BandDevice band(painter, QRectF(kMargins.left(), kMargins.top(), body.width(), body.height()));
    QPainter onPage(&band);
    onPage.translate(kMargins.left(), kMargins.top() - page * body.height());
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = QRectF(0, page * body.height(), body.width(), body.height());
    ctx.palette.setColor(QPalette::Text, Qt::black);
    FDoc.documentLayout()->draw(&onPage, ctx);
  }

  // Footer: a hairline, the title on the left, the page number on the right.
  painter.save();
  const double y = kPage.height() - kMargins.bottom() + MmToPx(8);
  painter.setPen(QPen(kRuleColor, PtToPx(0.5)));
  painter.drawLine(QPointF(kMargins.left(), y), QPointF(kPage.width() - kMargins.right(), y));
  // In pixels: the page images scale the painter rather than the device.
  QFont font(FBodyFamily);
  font.setPixelSize(qRound(PtToPx(8)));
  painter.setFont(font);
  painter.setPen(QColor(0x55, 0x55, 0x55));
  const QRectF line(kMargins.left(), y + PtToPx(3), body.width(), PtToPx(12));
  painter.drawText(line, Qt::AlignLeft | Qt::AlignTop, kFooter);
  painter.drawText(line, Qt::AlignRight | Qt::AlignTop,
                   QStringLiteral("Стр. %1 из %2").arg(page + 1).arg(FPageCount));
  painter.restore();
}

bool ManualDocument::WritePdf(const QString& path, QString& error) {
  // Written aside and moved in place, so that a failure never leaves half a file.
  const QString part = path + ".part";
  QFile::remove(part);
  {
    QPdfWriter writer(part);
    writer.setResolution(kDpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(QStringLiteral("Tarnvik. Руководство пользователя"));
    writer.setCreator(QStringLiteral("Tarnvik"));
    QPainter painter;
    if (!painter.begin(&writer)) {
      error = "cannot write " + part;
      return false;
    }
    for (int page = 0; page < FPageCount; ++page) {
      if (page > 0 && !writer.newPage()) {
        error = "cannot start page " + QString::number(page + 1);
        return false;
      }
      PaintPage(painter, page);
    }
    if (!painter.end()) {
      error = "cannot finish " + part;
      return false;
    }
  }
  if (QFileInfo(part).size() == 0) {
    error = "nothing written to " + part;
    return false;
  }
  QFile::remove(path);
  if (!QFile::rename(part, path)) {
    error = "cannot move " + part + " to " + path;
    return false;
  }
  return true;
}

bool ManualDocument::WritePageImages(const QString& dir, int dpi, QString& error) {
  const double scale = double(dpi) / kDpi;
  for (int page = 0; page < FPageCount; ++page) {
    QImage img((kPage * scale).toSize(), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    PaintPage(painter, page);
    painter.end();
    const QString file = QDir(dir).filePath(QStringLiteral("page-%1.png").arg(page + 1));
    if (!img.save(file)) {
      error = "cannot write " + file;
      return false;
    }
  }
  return true;
}
