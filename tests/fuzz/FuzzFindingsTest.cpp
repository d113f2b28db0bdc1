// Inputs the fuzz targets found, kept as plain tests so that every build runs them.
// Texts go through the real registry and are read back by a fresh data holder after
// the first has closed the file.

#include "RegistryFile.h"

#include "ConverterView.h"
#include "data.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

constexpr int Cap = 32767;
// A registered column: the reset at start-up leaves it as stored.
constexpr ConverterColumn Name = ConverterColumn::DeviceNameReg;
const QString GrinningFace = QString::fromUcs4(U"\U0001F600");

QString xs(int count)
{
    return QString(count, u'x');
}

// A data holder as at start-up, on the file at path.
std::unique_ptr<TDM> openRegistry(const QString& path)
{
    auto holder = std::make_unique<TDM>();
    holder->connectTo(path);
    holder->runReset();
    holder->openViews();
    return holder;
}

} // namespace

class FuzzFindingsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void storedTextReadsBackEqual_data();
    void storedTextReadsBackEqual();
    void textLeftInTheFileIsCutWhole();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

void FuzzFindingsTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void FuzzFindingsTest::cleanup()
{
    m_folder.reset();
}

void FuzzFindingsTest::storedTextReadsBackEqual_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("stored");

    const QString blanks(Cap - 11, u' ');
    QTest::newRow("a surrogate pair across the cap is left off whole")
        << xs(Cap - 1) + GrinningFace << xs(Cap - 1) << xs(Cap - 1);
    QTest::newRow("a surrogate pair ending at the cap is kept")
        << xs(Cap - 2) + GrinningFace + u'y' << xs(Cap - 2) + GrinningFace << xs(Cap - 2) + GrinningFace;
    QTest::newRow("blanks before a pair across the cap are left off in the file")
        << xs(10) + blanks + GrinningFace << xs(10) + blanks << xs(10);
}

// The row in the view holds the text as given until it is read again; read again, it
// is the text that was written, character for character.
void FuzzFindingsTest::storedTextReadsBackEqual()
{
    QFETCH(QString, given);
    QFETCH(QString, held);
    QFETCH(QString, stored);
    const QString path
        = makeRegistryFile(m_folder->path(), "insert into converter (MacAddress) values ('00-00-00-00-00-01');");

    {
        const std::unique_ptr<TDM> holder = openRegistry(path);
        holder->converters().editAndStore({{Name, given}});
        QCOMPARE(holder->converters().currentValue(Name).toString(), held);
    }

    QCOMPARE(queryRows(path, "select DeviceNameReg from converter").value(0).value(0).toString(), stored);
    const std::unique_ptr<TDM> reopened = openRegistry(path);
    QCOMPARE(reopened->converters().currentValue(Name).toString(), stored);
}

void FuzzFindingsTest::textLeftInTheFileIsCutWhole()
{
    const QString path = makeRegistryFile(
        m_folder->path(),
        QStringLiteral("insert into converter (DeviceNameReg) values ('%1');").arg(xs(Cap - 1) + GrinningFace));

    const std::unique_ptr<TDM> holder = openRegistry(path);
    QCOMPARE(holder->converters().currentValue(Name).toString(), xs(Cap - 1));
}

QTEST_GUILESS_MAIN(FuzzFindingsTest)
#include "FuzzFindingsTest.moc"
