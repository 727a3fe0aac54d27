/*
 * Drives the connection window with simulated clicks and keys against a virtual serial pair, then
 * checks both the window and the port driver behind it. Each test that opens the window builds its
 * own pair and program, so no port name carries over. The entry point at the end runs the slots
 * through RunTests.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include "app/ConnectionType.h"
#include "commport/SerialPortDriver.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TestSupport.h"

class TConnectionWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheCurrentPortName() {
    testsupport::TVirtualSerialPair Pair;
    TProgram P;
    P.Main_Fm->ConnectionType->trigger();
    auto* W = P.Main_Fm->findChild<TConnectionType*>();
    QCOMPARE(W->ComboBox1->currentText(), QString("--"));
    QCOMPARE(W->windowTitle(), QString("Параметры соединения"));
    W->close();

    P.Module->SerialPortDriver1->SetCOMPort(Pair.EndA());
    P.Main_Fm->ConnectionType->trigger();
    // The closed window is deleted only once the event loop runs. Without this wait findChild
    // could return the old window, which still shows "--".
    QTRY_COMPARE(P.Main_Fm->findChildren<TConnectionType*>().size(), 1);
    W = P.Main_Fm->findChild<TConnectionType*>();
    QCOMPARE(W->ComboBox1->currentText(), QString::fromStdString(Pair.EndA()));
  }

  // "--" is no port: the error, and the window stays for another choice.
  // A name the port accepts opens it and closes the window.
  void SelectTakesAcceptedNamesOnly() {
    testsupport::TVirtualSerialPair Pair;
    TProgram P;
    P.Main_Fm->ConnectionType->trigger();
    // QPointer turns null when the window is destroyed, so the closing can be checked without
    // touching a dead object.
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(W->Button1, Qt::LeftButton); }),
             QString("Tarnvik|--: Serial port does not exists!|error"));
    QVERIFY(!W.isNull());
    QVERIFY(W->isVisible());
    QVERIFY(P.Module->SerialPortDriver1->GetCOMPort().empty());

    QLineEdit* Field = W->ComboBox1->lineEdit();
    // The field still holds "--", and typing without clearing would add the port name to it.
    Field->clear();
    QTest::keyClicks(Field, QString::fromStdString(Pair.EndA()));
    QTest::mouseClick(W->Button1, Qt::LeftButton);
    QTRY_VERIFY(W.isNull());
    QCOMPARE(P.Module->SerialPortDriver1->GetCOMPort(), Pair.EndA());
    QVERIFY(P.Module->SerialPortDriver1->GetActive());
  }

  // A port that exists but is held elsewhere: no message, window closed,
  // port closed.
  void BusyPortClosesTheWindowSilently() {
    testsupport::TVirtualSerialPair Pair;
    TProgram P;
    TSerialPortDriver Holder(nullptr);
    Holder.SetCOMPort(Pair.EndA());
    Holder.SetActive(true);
    QVERIFY(Holder.GetActive());

    // Set before the window opens, so that the box already shows this name and the click needs no
    // typing.
    P.Module->SerialPortDriver1->SetCOMPort(Pair.EndA());
    P.Main_Fm->ConnectionType->trigger();
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(W->Button1, Qt::LeftButton); }), QString());
    QTRY_VERIFY(W.isNull());
    QVERIFY(!P.Module->SerialPortDriver1->GetActive());
  }

  void ListsSystemPortsInAStableOrder() {
    const QStringList A = TConnectionType::SystemPorts();
    // The list comparison is order-sensitive. A machine without ports gives two empty lists and
    // passes.
    QCOMPARE(TConnectionType::SystemPorts(), A);
    for (const QString& Name : A) QVERIFY2(Name.startsWith("/dev/"), qPrintable(Name));
  }
};

int RunConnectionWindowTests(int argc, char** argv) {
  TConnectionWindowTest T;
  return RunTests(T, argc, argv);
}

#include "ConnectionWindowTest.moc"
