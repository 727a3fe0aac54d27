/*
 * Sets up and tears down the frame and device module for window tests, answers modal message boxes
 * from a timer, and decides whether a test class runs for the given command line.
 */
#include "tests/app/ProgramFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "commport/SerialPortDriver.h"

TProgram::TProgram() : Main_Fm(std::make_unique<TMain_Fm>()), Module(std::make_unique<TDataModule1>()) {
  Main_Fm->show();
  // Shortcuts go to the active window only.
  QApplication::setActiveWindow(Main_Fm.get());
  if (!QTest::qWaitForWindowActive(Main_Fm.get())) qWarning("the frame did not become active");
}

TProgram::~TProgram() {
  // The child windows go while the module still exists; left to the frame's destructor, they would
  // outlive it.
  Main_Fm->DestroyChildWindows();
  Module.reset();
  Main_Fm.reset();
}

void TProgram::OpenPort(const std::string& Name, int TimeoutMs) {
  TSerialPortDriver* Port = Module->SerialPortDriver1;
  Port->SetTimeout(TimeoutMs);
  Port->SetCOMPort(Name);
  Port->SetActive(true);
}

QString ErrorBoxOf(const std::function<void()>& Action) {
  QString Text;
  // The box is modal: it is looked for from inside its own event loop.
  QTimer Watch;
  Watch.setInterval(10);
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Text = Box->windowTitle() + "|" + Box->text() + "|" +
             (Box->icon() == QMessageBox::Critical ? "error" : "other");
      // The click ends the box's event loop, so Action can return. If several boxes appear, Text
      // keeps the last.
      Box->button(QMessageBox::Ok)->click();
    }
  });
  Watch.start();
  Action();
  return Text;
}

int RunTests(QObject& Tests, int argc, char** argv) {
  static const QStringList WithValue = {"-o",        "-maxwarnings", "-eventdelay",
                                        "-keydelay", "-mousedelay",  "-platform"};
  bool Named = false, Mine = false;
  for (int I = 1; I < argc; ++I) {
    const QString Arg = argv[I];
    if (Arg.startsWith('-') || WithValue.contains(QString(argv[I - 1]))) continue;
    Named = true;
    // A data row is cut off before the lookup: "RoundTripsEveryValue:comma" is looked up as
    // "RoundTripsEveryValue()". One match is enough to run the class.
    const QString Function = Arg.section(':', 0, 0) + "()";
    Mine = Mine || Tests.metaObject()->indexOfMethod(Function.toLatin1().constData()) >= 0;
  }
  if (Named && !Mine) return 0;
  return QTest::qExec(&Tests, argc, argv);
}
