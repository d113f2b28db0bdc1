// Telling whether an output path is the registry file, whatever way the path names it.

#include "FileIdentity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using namespace ostrik;

class FileIdentityTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, so every row starts with a folder and links of its
    // own.
    void init();
    void pathsNamingOneFile_data();
    void pathsNamingOneFile();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder and all
    // in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void FileIdentityTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QFile registry(path("Data.db"));
    QVERIFY(registry.open(QIODevice::WriteOnly));
    registry.write("registry");
    registry.close();
    QFile other(path("other.csv"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    QVERIFY(QDir().mkpath(path("real")));
    QVERIFY(QFile::link(path("Data.db"), path("link-to-registry.db")));
    // The link leads to the temporary folder itself, so site/Data.db reaches the registry through
    // a second folder name.
    QVERIFY(QFile::link(path("."), path("site")));
    // QFile::link makes symbolic links here, so the hard link needs the POSIX call, which takes
    // names in the file system's encoding and returns 0 on success.
    QCOMPARE(::link(QFile::encodeName(path("Data.db")).constData(), QFile::encodeName(path("hard.db")).constData()), 0);
}

void FileIdentityTest::pathsNamingOneFile_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("same");

    QTest::newRow("the same path") << "Data.db" << true;
    QTest::newRow("through a linked folder") << "site/Data.db" << true;
    // The folder real has to exist, or real/.. would not resolve.
    QTest::newRow("with dots") << "real/../Data.db" << true;
    QTest::newRow("a symbolic link to it") << "link-to-registry.db" << true;
    // Neither name is a link to the other, so comparing resolved paths would not show that they
    // are one file.
    QTest::newRow("a hard link to it") << "hard.db" << true;
    QTest::newRow("another file") << "other.csv" << false;
    QTest::newRow("a file not yet made") << "new.csv" << false;
    QTest::newRow("a folder") << "real" << false;
}

void FileIdentityTest::pathsNamingOneFile()
{
    QFETCH(QString, output);
    QFETCH(bool, same);
    // The answer may not depend on which path comes first.
    QCOMPARE(isSameExistingFile(path(output), path("Data.db")), same);
    QCOMPARE(isSameExistingFile(path("Data.db"), path(output)), same);
    QVERIFY(!isSameExistingFile(QString(), path("Data.db")));
}

QTEST_GUILESS_MAIN(FileIdentityTest)
#include "FileIdentityTest.moc"
