#pragma once

#include <QMdiSubWindow>
#include <QStringList>

class QComboBox;
class QPushButton;

// The window in which the operator picks the serial port and opens it.
class TConnectionType : public QMdiSubWindow {
  Q_OBJECT

 public:
  explicit TConnectionType(QWidget* Parent = nullptr);

  QComboBox* ComboBox1 = nullptr;
  QPushButton* Button1 = nullptr;

  // "Задать": take the name, open the port, close the window.
  void Select();

  // The system's serial ports in a stable order: device paths, then the
  // names under /dev/serial/by-id that stay the same across plugging.
  static QStringList SystemPorts();
};
