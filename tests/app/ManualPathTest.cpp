/*
 * Checks where the program looks for its manual by building a temporary directory tree for each
 * data row and comparing the path returned with the one expected. Qt Test calls Lookup once per
 * row of Lookup_data, and the column names tie the two together.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/ManualPath.h"
#include "tests/app/ProgramFixture.h"

namespace {

// An install prefix (bin/, share/doc/tarnvik/) and a working directory beside it.
class TManualPathTest : public QObject {
  Q_OBJECT

 private slots:
  void Lookup_data() {
    QTest::addColumn<bool>("InWork");
    QTest::addColumn<bool>("WorkHasFolder");
    QTest::addColumn<bool>("Installed");
    QTest::addColumn<QString>("Expected");
    // Both copies exist here, so the row tests precedence and not mere presence.
    QTest::newRow("working directory wins") << true << false << true << "work/Manual.pdf";
    QTest::newRow("installed copy") << false << false << true << "prefix/share/doc/tarnvik/Manual.pdf";
    // A directory called Manual.pdf must not pass for the file.
    QTest::newRow("folder named like it") << false << true << true << "prefix/share/doc/tarnvik/Manual.pdf";
    // With no copy anywhere the result is still a path, the one in the working directory.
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
    if (WorkHasFolder) QVERIFY(R.mkpath("work/Manual.pdf"));
    if (Installed) Touch(R.filePath("prefix/share/doc/tarnvik/Manual.pdf"));
    QCOMPARE(app::ManualPath(R.filePath("work"), R.filePath("prefix/bin")), R.filePath(Expected));
  }

 private:
  // Leaves an empty file, closed when F goes out of scope. A failing QVERIFY returns from this
  // helper only, though the test is still marked as failed.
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
