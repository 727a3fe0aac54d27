#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/ports/PortSource.h"
#include "app/windows/ConnectionType.h"
#include "commport/SerialPortDriver.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The port list as the test sets it.
class TFakePortSource : public ports::TPortSource {
 public:
  std::vector<ports::TPortFacts> Now;
  std::vector<ports::TPortFacts> Devices() override { return Now; }
};

ports::TPortFacts UsbPort(const std::string& Path, const std::string& Serial) {
  ports::TPortFacts F;
  F.Path = Path;
  F.Bus = "usb";
  F.Product = "FT232R USB UART";
  F.Manufacturer = "FTDI";
  F.Serial = Serial;
  return F;
}

// The source is the test's while it lives.
struct TSourceScope {
  explicit TSourceScope(ports::TPortSource* S) { TConnectionType::SetPortSource(S); }
  ~TSourceScope() { TConnectionType::SetPortSource(nullptr); }
};

QStringList Items(QComboBox* C) {
  QStringList L;
  for (int I = 0; I < C->count(); ++I) L << C->itemText(I);
  return L;
}

}  // namespace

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
    QTRY_COMPARE(P.Main_Fm->findChildren<TConnectionType*>().size(), 1);
    W = P.Main_Fm->findChild<TConnectionType*>();
    QCOMPARE(W->ComboBox1->currentText(), QString::fromStdString(Pair.EndA()));
  }

  // A background read waiting on a silent controller holds the line for
  // seconds. Opening the window closes the port without waiting for it: a
  // zero-timer queued before fires while the read is still on the line.
  // "Задать" pressed meanwhile waits for the close without holding the
  // window, then opens the port and closes the window.
  void OpensAndChoosesWhileASilentReadHoldsTheLine() {
    if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) QSKIP(Missing.c_str());
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.OpenPort(Sim.Port());
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    const std::shared_ptr<TTurnOnTheLine> Turn = TurnWhileASilentReadHoldsTheLine(Sim, *Port);
    QVERIFY(Turn != nullptr);
    P.Main_Fm->ConnectionType->trigger();
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QVERIFY(W != nullptr);
    QVERIFY(!Port->GetActive());
    QVERIFY(Port->Closing());
    W->ComboBox1->setEditText(QString::fromStdString(Sim.Port()));
    QTest::mouseClick(W->Button1, Qt::LeftButton);
    QVERIFY(!W->Button1->isEnabled());
    QCOMPARE(W->SearchState->text(), QString("Порт закрывается…"));
    QTRY_VERIFY(Turn->Fired);
    QVERIFY(Turn->OnTheLine);
    Sim.WriteLine("mute off");
    QTRY_VERIFY_WITH_TIMEOUT(W.isNull(), 20000);
    QVERIFY(Port->GetActive());
    QVERIFY(P.WaitIdle());
  }

  // "--" is no port: the error, and the window stays for another choice.
  // A name the port accepts opens it and closes the window.
  void SelectTakesAcceptedNamesOnly() {
    testsupport::TVirtualSerialPair Pair;
    TProgram P;
    P.Main_Fm->ConnectionType->trigger();
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(W->Button1, Qt::LeftButton); }),
             QString("Tarnvik|--: Serial port does not exists!|error"));
    QVERIFY(!W.isNull());
    QVERIFY(W->isVisible());
    QVERIFY(P.Module->SerialPortDriver1->GetCOMPort().empty());

    QLineEdit* Field = W->ComboBox1->lineEdit();
    Field->clear();
    QTest::keyClicks(Field, QString::fromStdString(Pair.EndA()));
    QTest::mouseClick(W->Button1, Qt::LeftButton);
    QTRY_VERIFY(W.isNull());
    QCOMPARE(P.Module->SerialPortDriver1->GetCOMPort(), Pair.EndA());
    QVERIFY(P.Module->SerialPortDriver1->GetActive());
  }

  // The two times show the port's; "Задать" gives it the typed ones. A time
  // that is not one is refused with the error, and nothing changes.
  void SelectSetsTheTimes_data() {
    QTest::addColumn<QString>("Timeout");
    QTest::addColumn<QString>("Delay");
    QTest::addColumn<QString>("Error");
    QTest::newRow("taken") << "350"
                           << "0" << QString();
    QTest::newRow("time-out of 0")
        << "0"
        << "0"
        << "Время ожидания ответа — целое число миллисекунд от 1 до 10000, а не «0».";
    QTest::newRow("time-out empty")
        << ""
        << "0"
        << "Время ожидания ответа — целое число миллисекунд от 1 до 10000, а не «».";
    QTest::newRow("pause too long")
        << "350"
        << "10001"
        << "Пауза перед чтением ответа — целое число миллисекунд от 0 до 10000, а не «10001».";
    QTest::newRow("pause in fractions")
        << "350"
        << "2,5"
        << "Пауза перед чтением ответа — целое число миллисекунд от 0 до 10000, а не «2,5».";
  }
  void SelectSetsTheTimes() {
    QFETCH(QString, Timeout);
    QFETCH(QString, Delay);
    QFETCH(QString, Error);
    testsupport::TVirtualSerialPair Pair;
    TProgram P;
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    Port->SetTimeout(1500);
    Port->SetWriteReadDelay(40);
    P.Main_Fm->ConnectionType->trigger();
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QCOMPARE(W->TimeoutEdit->text(), QString("1500"));
    QCOMPARE(W->WriteReadDelayEdit->text(), QString("40"));
    for (QLineEdit* Field : {W->ComboBox1->lineEdit(), W->TimeoutEdit, W->WriteReadDelayEdit}) Field->clear();
    QTest::keyClicks(W->ComboBox1->lineEdit(), QString::fromStdString(Pair.EndA()));
    QTest::keyClicks(W->TimeoutEdit, Timeout);
    QTest::keyClicks(W->WriteReadDelayEdit, Delay);
    if (Error.isEmpty()) {
      QTest::mouseClick(W->Button1, Qt::LeftButton);
      QTRY_VERIFY(W.isNull());
      QVERIFY(Port->GetActive());
      QCOMPARE(Port->GetTimeout(), Timeout.toInt());
      QCOMPARE(Port->GetWriteReadDelay(), Delay.toInt());
      return;
    }
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(W->Button1, Qt::LeftButton); }),
             "Tarnvik|" + Error + "|error");
    QVERIFY(!W.isNull());
    QVERIFY(W->isVisible());
    QVERIFY(!Port->GetActive());
    QVERIFY(Port->GetCOMPort().empty());
    QCOMPARE(Port->GetTimeout(), 1500);
    QCOMPARE(Port->GetWriteReadDelay(), 40);
  }

  // Assistive tools name each time field by its label and say what it takes;
  // Tab goes from the port down through the two to "Задать".
  void TimeFieldsAreLabelled() {
    TProgram P;
    P.Main_Fm->ConnectionType->trigger();
    auto* W = P.Main_Fm->findChild<TConnectionType*>();
    const QList<QPair<QLineEdit*, QString>> Fields = {
        {W->TimeoutEdit, "Время ожидания ответа, мс"},
        {W->WriteReadDelayEdit, "Пауза перед чтением ответа, мс"}};
    for (const auto& [Field, Label] : Fields) {
      QLabel* Caption = nullptr;
      for (QLabel* L : W->findChildren<QLabel*>())
        if (L->text() == Label) Caption = L;
      QVERIFY2(Caption != nullptr, qPrintable(Label));
      QCOMPARE(Caption->buddy(), Field);
      QCOMPARE(Field->accessibleName(), Label);
      QVERIFY(Field->accessibleDescription().startsWith("Целое число от "));
    }
    QCOMPARE(W->TimeoutEdit->nextInFocusChain(), W->WriteReadDelayEdit);
    QCOMPARE(W->WriteReadDelayEdit->nextInFocusChain(), W->Button1);
  }

  // A port that does not open says why; the window stays for another choice
  // and the port stays closed.
  void OpenFailuresSayWhy_data() {
    QTest::addColumn<QString>("Kind");
    QTest::newRow("no permission") << "permission";
    QTest::newRow("held by another program") << "held";
    QTest::newRow("gone since it was chosen") << "missing";
  }
  void OpenFailuresSayWhy() {
    QFETCH(QString, Kind);
    if (Kind == "permission" && ::geteuid() == 0) QSKIP("root opens a device whatever its mode");
    auto Pair = std::make_unique<testsupport::TVirtualSerialPair>();
    const std::string Path = Pair->EndA();
    TProgram P;
    P.Module->SerialPortDriver1->SetCOMPort(Path);
    std::unique_ptr<testsupport::TPortHolder> Holder;
    QString Expected;
    if (Kind == "permission") {
      QVERIFY(::chmod(Path.c_str(), 0) == 0);
      Expected =
          QString::fromStdString("Нет доступа к порту " + Path +
                                 ". Добавьте пользователя в группу dialout и войдите в систему заново.");
    } else if (Kind == "held") {
      Holder = std::make_unique<testsupport::TPortHolder>(Path);
      Expected = QString::fromStdString("Порт " + Path + " занят другой программой (python3, PID " +
                                        std::to_string(Holder->Pid()) + ")");
    } else {
      Pair.reset();
      Expected = QString::fromStdString(Path + ": Serial port does not exists!");
    }
    P.Main_Fm->ConnectionType->trigger();
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QCOMPARE(W->ComboBox1->currentText(), QString::fromStdString(Path));
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(W->Button1, Qt::LeftButton); }),
             "Tarnvik|" + Expected + "|error");
    QVERIFY(!W.isNull());
    QVERIFY(W->isVisible());
    QVERIFY(!P.Module->SerialPortDriver1->GetActive());
  }

  // Ports plugged and unplugged while the window is open come and go in the
  // list; what the operator typed stays; an entry chosen gives its bare path.
  void ListFollowsPluggingAndKeepsTyping() {
    TFakePortSource Source;
    Source.Now = {UsbPort("/dev/ttyUSB0", "A5069RR4")};
    TSourceScope Scope(&Source);
    TProgram P;
    P.Main_Fm->ConnectionType->trigger();
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QCOMPARE(Items(W->ComboBox1), QStringList{"/dev/ttyUSB0 — FT232R USB UART (FTDI, A5069RR4)"});
    QLineEdit* Field = W->ComboBox1->lineEdit();
    Field->clear();
    QTest::keyClicks(Field, "/dev/tty");

    Source.Now.push_back(UsbPort("/dev/ttyUSB1", "B0001"));
    QTRY_COMPARE_WITH_TIMEOUT(W->ComboBox1->count(), 2, 10000);
    QCOMPARE(W->ComboBox1->itemText(1), QString("/dev/ttyUSB1 — FT232R USB UART (FTDI, B0001)"));
    QCOMPARE(W->ComboBox1->currentText(), QString("/dev/tty"));
    Source.Now.erase(Source.Now.begin());
    QTRY_COMPARE_WITH_TIMEOUT(W->ComboBox1->count(), 1, 10000);
    QCOMPARE(W->ComboBox1->currentText(), QString("/dev/tty"));
    QCOMPARE(Field->cursorPosition(), 8);

    W->ComboBox1->setCurrentIndex(0);
    QCOMPARE(W->ComboBox1->currentText(), QString("/dev/ttyUSB1"));
    QCOMPARE(W->PortName(), QString("/dev/ttyUSB1"));
  }

  // "Найти" over the controller, a silent line and a held port: each entry
  // says what was found there, and the controller's is chosen.
  void SearchMarksTheEntriesAndChoosesTheController() {
    if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) QSKIP(Missing.c_str());
    testsupport::TSimulator Sim;
    testsupport::TVirtualSerialPair Silent, Held;
    testsupport::TPortHolder Holder(Held.EndA());
    TFakePortSource Source;
    Source.Now = {UsbPort(Silent.EndA(), "S1"), UsbPort(Held.EndA(), "H1"), UsbPort(Sim.Port(), "C1")};
    TSourceScope Scope(&Source);
    TProgram P;
    P.Main_Fm->ConnectionType->trigger();
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QTest::mouseClick(W->Button2, Qt::LeftButton);
    QVERIFY(W->Searching());
    QCOMPARE(W->Button2->text(), QString("Остановить"));
    QTRY_VERIFY_WITH_TIMEOUT(!W->Searching(), 30000);
    QCOMPARE(W->Button2->text(), QString("Найти"));

    const QStringList Expected = {"нет ответа", "занят", "контроллер найден, ver. 1.2"};
    // The list is in natural order of the paths, whichever they are.
    for (std::size_t I = 0; I < Source.Now.size(); ++I) {
      const int Row = W->ComboBox1->findData(QString::fromStdString(Source.Now[I].Path));
      QVERIFY(Row >= 0);
      QCOMPARE(W->ComboBox1->itemText(Row).section(" — ", 2), Expected[static_cast<int>(I)]);
    }
    QCOMPARE(W->ComboBox1->currentText(), QString::fromStdString(Sim.Port()));
    QCOMPARE(W->SearchState->text(), QString::fromStdString("Контроллер найден: " + Sim.Port()));

    // The port the search found opens.
    QTest::mouseClick(W->Button1, Qt::LeftButton);
    QTRY_VERIFY(W.isNull());
    QVERIFY(P.Module->SerialPortDriver1->GetActive());
  }

  // A path typed into the field is probed beside the list, and the field
  // keeps it when the controller is found there.
  void SearchProbesTheTypedPathToo() {
    testsupport::TSimulator Sim;
    testsupport::TVirtualSerialPair Silent;
    QTemporaryDir Dir;
    const QString Link = Dir.filePath("controller");
    QVERIFY(QFile::link(QString::fromStdString(Sim.Port()), Link));
    TFakePortSource Source;
    Source.Now = {UsbPort(Silent.EndA(), "S1")};
    TSourceScope Scope(&Source);
    TProgram P;
    P.Main_Fm->ConnectionType->trigger();
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QLineEdit* Field = W->ComboBox1->lineEdit();
    Field->clear();
    QTest::keyClicks(Field, Link);
    QTest::mouseClick(W->Button2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!W->Searching(), 30000);
    QCOMPARE(W->SearchState->text(), "Контроллер найден: " + Link);
    QCOMPARE(W->ComboBox1->currentText(), Link);
    QVERIFY(Items(W->ComboBox1).value(0).endsWith("нет ответа"));
  }

  // "Остановить" ends the search after the port under way: the ports after
  // it are not asked.
  void SearchCanBeStopped() {
    testsupport::TVirtualSerialPair A, B, C;
    TFakePortSource Source;
    Source.Now = {UsbPort(A.EndA(), "A"), UsbPort(B.EndA(), "B"), UsbPort(C.EndA(), "C")};
    TSourceScope Scope(&Source);
    TProgram P;
    P.Main_Fm->ConnectionType->trigger();
    QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
    QTest::mouseClick(W->Button2, Qt::LeftButton);
    QTest::mouseClick(W->Button2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!W->Searching(), 30000);
    QCOMPARE(W->SearchState->text(), QString("Поиск остановлен"));
    int Asked = 0;
    for (const QString& T : Items(W->ComboBox1)) Asked += T.endsWith("нет ответа") ? 1 : 0;
    QVERIFY2(Asked < 3, qPrintable(QString::number(Asked)));
  }

  void ListsSystemPortsInAStableOrder() {
    const auto A = TConnectionType::SystemPorts();
    const auto B = TConnectionType::SystemPorts();
    QCOMPARE(A.size(), B.size());
    for (std::size_t I = 0; I < A.size(); ++I) {
      QCOMPARE(A[I].Path, B[I].Path);
      QVERIFY2(A[I].Path.rfind("/dev/", 0) == 0, A[I].Path.c_str());
    }
  }
};

int RunConnectionWindowTests(int argc, char** argv) {
  TConnectionWindowTest T;
  return RunTests(T, argc, argv);
}

#include "ConnectionWindowTest.moc"
