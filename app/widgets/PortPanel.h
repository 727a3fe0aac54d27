#pragma once

#include <QLabel>

// The status bar's port panel: "[name]" whole when it fits, else elided in
// the middle of the name, so that both brackets stay in sight. text() is
// always the whole of it, for assistive tools and the tooltip's reader.
class TPortPanel : public QLabel {
  Q_OBJECT

 public:
  explicit TPortPanel(QWidget* Parent);
  // What the panel draws now.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* Event) override;
};
