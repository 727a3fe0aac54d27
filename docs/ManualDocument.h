#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>

class QPainter;

// The user manual laid out on A4 pages: Markdown in, PDF (and page images for a
// visual check) out. Every output paints the same paginated layout. A table of
// contents made of the headings follows the title.
class ManualDocument {
 public:
  // A heading of the text (## or ###), and where it is: Page counts from 0,
  // Top is in PDF points from the foot of the page, as PDF destinations count.
  struct Section {
    int Level = 0;
    QString Title;
    int Page = 0;
    double Top = 0;
  };
  // A line of the table of contents, in PDF points, that leads to a section.
  struct Link {
    int Page = 0;
    QRectF Rect;
    int Section = 0;
  };

  // Pictures are looked up relative to ImageDir; a picture named images/NAME
  // comes from PictureDir when one is given (the pictures made in the build).
  // Throws std::runtime_error when no font with Cyrillic is installed or a
  // picture cannot be read.
  explicit ManualDocument(const QString& markdown, const QString& imageDir = {},
                          const QString& pictureDir = {});

  // Writes the PDF to Path; false (with Error set) when it cannot be written.
  bool WritePdf(const QString& path, QString& error);
  // Writes page-1.png ... into Dir at Dpi; false when a page cannot be written.
  bool WritePageImages(const QString& dir, int dpi, QString& error);

  int PageCount() const { return FPageCount; }
  // The contents' own heading first, then the text's headings in order.
  const QList<Section>& Sections() const { return FSections; }
  const QList<Link>& Links() const { return FLinks; }

 private:
  void ChooseFonts();
  void CheckGlyphs(const QString& markdown) const;
  void InsertContents();
  void Style();
  void PlaceImages(const QString& imageDir, const QString& pictureDir);
  void Paginate();
  void NumberContents();
  void Locate();
  void PaintPage(QPainter& painter, int page) const;

  QTextDocument FDoc;
  QString FBodyFamily;
  QString FMonoFamily;
  int FPageCount = 0;
  // The headings the contents list (the contents' own first), and its lines.
  QList<QTextBlock> FHeadings;
  QList<QTextBlock> FEntries;
  QList<Section> FSections;
  QList<Link> FLinks;
};
