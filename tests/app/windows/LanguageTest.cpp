#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/commands/ParamFile.h"
#include "app/model/MotionModel.h"
#include "app/shell/ErrorGuard.h"
#include "app/shell/QtTranslation.h"
#include "app/widgets/NumberEdit.h"
#include "app/windows/MotionChart_Fm.h"
#include "app/windows/Program_Fr.h"
#include "app/windows/Traffic_Fm.h"
#include "commport/SerialPortDriver.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Texts the windows show as they were always given, whatever their language.
const QStringList Kept = {"Serial port does not exists!", "Kestrum Motion Controller Data",
                          "is not a valid floating point value", "is not a valid integer value",
                          "Unable to write to"};

// Two Latin words in a row make an English sentence; a name, a unit or
// "ver. 1.2" alone does not.
bool English(QString Text) {
  for (const QString& K : Kept) Text.remove(K);
  // Rich text: the words, not the markup.
  static const QRegularExpression Markup("<[^>]*>");
  Text.remove(Markup);
  static const QRegularExpression Sentence("[A-Za-z]{2,}[ ,:;']+[A-Za-z]{2,}");
  return Sentence.match(Text).hasMatch();
}

// Every text a window gives the operator: captions, hints, tooltips and
// what assistive tools read out.
QStringList TextsOf(QWidget& Root) {
  QStringList Out;
  QList<QWidget*> All = Root.findChildren<QWidget*>();
  All << &Root;
  for (QWidget* W : All) {
    Out << W->windowTitle() << W->toolTip() << W->accessibleName() << W->accessibleDescription()
        << W->statusTip();
    if (auto* L = qobject_cast<QLabel*>(W)) Out << L->text();
    if (auto* B = qobject_cast<QAbstractButton*>(W)) Out << B->text();
    if (auto* E = qobject_cast<QLineEdit*>(W)) Out << E->placeholderText();
    for (QAction* A : W->actions()) Out << A->text() << A->toolTip() << A->statusTip();
  }
  Out.removeAll(QString());
  return Out;
}

// Runs Action, answers the file dialog that it opens with what Inspect
// does, then closes the dialog.
void WithFileDialog(const std::function<void()>& Action, const std::function<void(QFileDialog&)>& Inspect) {
  QTimer Watch;
  Watch.setInterval(10);
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      Inspect(*D);
      D->reject();
    }
  });
  Watch.start();
  Action();
}

}  // namespace

class TLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt's own texts follow the system's language where Qt has it, and are
  // Russian, the program's language, where it has not.
  void QtTextsFollowTheLocale() {
    const QString Dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(Dir + "/qtbase_ru.qm")) QSKIP("Qt's translations are not installed");
    const struct {
      QLocale Locale;
      const char* File;
    } Cases[] = {
        {QLocale(QLocale::Russian, QLocale::Russia), "qtbase_ru.qm"},
        {QLocale(QLocale::German, QLocale::Germany), "qtbase_de.qm"},
        {QLocale::c(), "qtbase_ru.qm"},
        {QLocale(QLocale::Swahili, QLocale::Kenya), "qtbase_ru.qm"},
    };
    for (const auto& C : Cases) {
      const std::unique_ptr<QTranslator> T = app::QtTranslation(C.Locale, Dir);
      QVERIFY(T != nullptr);
      QCOMPARE(QFileInfo(T->filePath()).fileName(), QString(C.File));
    }
    QTemporaryDir Empty;
    QVERIFY(app::QtTranslation(QLocale::c(), Empty.path()) == nullptr);
  }

  // Under a Russian locale the file dialog of "Загрузить данные" is Russian
  // too: its buttons and its labels.
  void FileDialogSpeaksRussian() {
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm"))
      QSKIP("Qt's translations are not installed");
    app::LoadQtTranslation(QLocale(QLocale::Russian, QLocale::Russia));
    TProgram P;
    QStringList Shown;
    WithFileDialog([&] { P.Main_Fm->Load_Param->trigger(); },
                   [&](QFileDialog& D) {
                     for (auto* B : D.findChildren<QAbstractButton*>())
                       if (B->isVisible() && !B->text().isEmpty()) Shown << B->text().remove('&');
                     for (auto* L : D.findChildren<QLabel*>())
                       if (L->isVisible()) Shown << L->text().remove('&');
                   });
    QVERIFY2(Shown.contains("Открыть") && Shown.contains("Отмена"), qPrintable(Shown.join(" | ")));
    for (const QString& T : Shown) QVERIFY2(!English(T), qPrintable(T));
  }

  // Every window, open at once, shows no English sentence.
  void WindowsShowNoEnglish() {
    testsupport::TSimulator Sim;
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    P.OpenPort(Sim.Port());
    for (QAction* A :
         {M.ConnectionType, M.Motion_Param, M.Motion_Chart, M.Input_Data, M.Output_Data, M.Traffic, M.About})
      A->trigger();
    QVERIFY(P.WaitIdle());
    QStringList Texts = TextsOf(M);
    for (QMenu* Menu : M.findChildren<QMenu*>()) Texts << TextsOf(*Menu);
    for (const char* Seen :
         {"Номер порта", "Вход 4", "Величина перемещения [имп]", "Руководство пользователя"})
      QVERIFY2(Texts.contains(Seen), Seen);
    for (const QString& T : Texts) QVERIFY2(!English(T), qPrintable(T));
  }

  // The program's own messages, from what an operator meets in the first
  // hour, are Russian.
  void MessagesAreRussian() {
    testsupport::TSimulator Sim;
    QTemporaryDir Dir;
    const QString Binary = Dir.filePath("picture.kvx");
    QFile F(Binary);
    QVERIFY(F.open(QIODevice::WriteOnly) && F.write(QByteArray("\x89PNG\0\0", 6)) == 6);
    F.close();
    const QString Nowhere = Dir.filePath("missing/file");

    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    P.OpenPort(Sim.Port());
    TProgram_Fr* Editor = P.OpenEditor();
    const auto FillMotion = [&](const QString& Travel) {
      for (const motion::TRowInfo& R : motion::Rows()) Editor->Field(R.Row, 1)->setText("10");
      Editor->Field(motion::TRow::Move, 1)->setText(Travel);
    };
    M.Motion_Chart->trigger();
    M.Traffic->trigger();
    auto* Chart = ChildrenOf<TMotionChart_Fm>(M).value(0);
    auto* Traffic = ChildrenOf<TTraffic_Fm>(M).value(0);
    QVERIFY(Chart != nullptr && Traffic != nullptr);

    const struct {
      const char* What;
      std::function<void()> Action;
    } Cases[] = {
        {"a file that is no text", [&] { M.ParamFile->LoadChosen(Binary); }},
        {"a value the register cannot hold",
         [&] {
           FillMotion("70000");
           QTest::mouseClick(Editor->Button[0], Qt::LeftButton);
         }},
        {"a write with the port closed",
         [&] {
           P.Module->SerialPortDriver1->SetActive(false);
           FillMotion("5");
           QTest::mouseClick(Editor->Button[0], Qt::LeftButton);
         }},
        {"a read-back with the port closed", [&] { M.ReadData->trigger(); }},
        {"the traffic saved nowhere", [&] { Traffic->SaveTo(Nowhere); }},
        {"the chart saved nowhere", [&] { Chart->SaveTo(Nowhere + ".png"); }},
    };
    for (const auto& C : Cases) {
      const QString Text = ErrorBoxOf([&] { app::Guarded(&M, C.Action); });
      QVERIFY2(!Text.isEmpty(), C.What);
      QVERIFY2(!English(Text), qPrintable(QString(C.What) + ": " + Text));
    }
  }
};

int RunLanguageTests(int argc, char** argv) {
  TLanguageTest T;
  return RunTests(T, argc, argv);
}

#include "LanguageTest.moc"
