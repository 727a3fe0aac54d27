#pragma once

#include <QMdiSubWindow>
#include <QString>

class QLabel;
class QPushButton;

// Product name, version and the maker's web address, without a frame.
class TAboutBox : public QMdiSubWindow {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* Parent = nullptr);

  QLabel* Comments = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QPushButton* OKButton = nullptr;

  // The address shown and the one a click opens: settings, with defaults.
  static QString ShownAddress();
  static QString OpenedAddress();

  void OpenAddress();
};
