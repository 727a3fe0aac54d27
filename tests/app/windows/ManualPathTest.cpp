/*
 * Checks where the user manual is looked for and what the help command does with the outcome.
 * Lookup builds each layout in a fresh temporary directory and compares the path that ManualPath
 * returns. HelpAlwaysAnswers goes through the whole program: it moves the process to a temporary
 * working directory, puts a recorder in place of the document opener and compares the boxes shown
 * and the URLs asked for.
 */
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "app/shell/ManualPath.h"
#include "app/windows/Main_Fm.h"
#include "tests/app/windows/ProgramFixture.h"

namespace {

// An install prefix (bin/, share/doc/tarnvik/) and a working directory beside it.
class TManualPathTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs Lookup once for each row. The rows set the rule: a manual in the working
  // directory beats the installed one, and with neither the working directory's path is returned
  // all the same.
  void Lookup_data() {
    QTest::addColumn<bool>("InWork");
    QTest::addColumn<bool>("WorkHasFolder");
    QTest::addColumn<bool>("Installed");
    QTest::addColumn<QString>("Expected");
    QTest::newRow("working directory wins") << true << false << true << "work/Manual.pdf";
    QTest::newRow("installed copy") << false << false << true << "prefix/share/doc/tarnvik/Manual.pdf";
    QTest::newRow("folder named like it") << false << true << true << "prefix/share/doc/tarnvik/Manual.pdf";
    QTest::newRow("none: working directory") << false << false << false << "work/Manual.pdf";
  }

  void Lookup() {
    QFETCH(bool, InWork);
    QFETCH(bool, WorkHasFolder);
    QFETCH(bool, Installed);
    QFETCH(QString, Expected);
    QTemporaryDir Root;
    QVERIFY(Root.isValid());
    QDir R(Root.path());
    QVERIFY(R.mkpath("work") && R.mkpath("prefix/bin") && R.mkpath("prefix/share/doc/tarnvik"));
    if (InWork) Touch(R.filePath("work/Manual.pdf"));
    // A directory by that name must not count as the manual.
    if (WorkHasFolder) QVERIFY(R.mkpath("work/Manual.pdf"));
    if (Installed) Touch(R.filePath("prefix/share/doc/tarnvik/Manual.pdf"));
    QCOMPARE(app::ManualPath(R.filePath("work"), R.filePath("prefix/bin")), R.filePath(Expected));
  }

  // "Руководство пользователя" always answers: the viewer opens the manual,
  // or a box names the file and how to open it.
  void HelpAlwaysAnswers() {
    QTemporaryDir Work;
    const QString Old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(Work.path()));
    // The working directory belongs to the whole process; the guard restores it on an early return
    // too, and before Work is removed, as it was declared later.
    const auto Back = qScopeGuard([&] { QDir::setCurrent(Old); });
    const QString Path = QDir(Work.path()).filePath("Manual.pdf");
    const struct {
      bool Present, ViewerOpens;
      const char* Box;
      QStringList Texts;
    } Cases[] = {
        {true, true, "NoViewer", {}},
        {true,
         false,
         "NoViewer",
         {"Не удалось открыть руководство пользователя: в системе не найдена программа для "
          "просмотра PDF.\n\nРуководство — файл «" +
          Path +
          "». Откройте его в любой программе просмотра PDF (или установите её вместе с "
          "пакетом xdg-utils)."}},
        {false, true, "NoManual", {"Руководство пользователя не найдено: нет файла «" + Path + "»."}},
    };
    for (const auto& C : Cases) {
      // The cases share one directory, so a manual left by the previous one has to go.
      QFile::remove(Path);
      if (C.Present) Touch(Path);
      TProgram P;
      QList<QUrl> Asked;
      P.Main_Fm->OpenDocument = [&](const QUrl& Url) {
        Asked << Url;
        return C.ViewerOpens;
      };
      QCOMPARE(BoxesOf(C.Box, [&] { P.Main_Fm->Manual->trigger(); }), C.Texts);
      QCOMPARE(Asked, C.Present ? QList<QUrl>{QUrl::fromLocalFile(Path)} : QList<QUrl>{});
    }
  }

 private:
  // QVERIFY returns only from this helper: a failed open is recorded, but the caller goes on.
  static void Touch(const QString& Path) {
    QFile F(Path);
    QVERIFY(F.open(QIODevice::WriteOnly));
  }
};

}  // namespace

int RunManualPathTests(int argc, char** argv) {
  TManualPathTest T;
  return RunTests(T, argc, argv);
}

#include "ManualPathTest.moc"
