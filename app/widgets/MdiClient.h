#pragma once

#include <QMdiArea>
#include <QPixmap>
#include <QPoint>

// The frame's client area: the background with one fixed picture behind the
// child windows.
class TMdiClient : public QMdiArea {
  Q_OBJECT

 public:
  explicit TMdiClient(QWidget* Parent = nullptr);

  void SetPicture(const QPixmap& Picture);
  QSize PictureSize() const { return FPictureSize; }
  // Top-left corner of the picture in the client area.
  QPoint PicturePos() const { return FPicturePos; }
  void SetPicturePos(const QPoint& Pos);

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  QPixmap FPicture;
  QSize FPictureSize{853, 145};
  QPoint FPicturePos;
};
