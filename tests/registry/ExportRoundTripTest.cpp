// Export then import changes nothing, for every text the import takes: random texts,
// from a fixed seed so that a failure repeats, in every free-text column, exported as
// CSV and as a workbook and planned for import again.

#include "RegistryFile.h"

#include "CsvOutput.h"
#include "RegistryExport.h"
#include "RegistryImport.h"
#include "Sqlite.h"
#include "XlsxOutput.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <iterator>
#include <memory>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// The characters the import takes in a text: any Unicode scalar value but NUL, the
// control characters other than tab, line feed and carriage return, and the
// noncharacters U+FFFE and U+FFFF (surrogates are no scalar values).
bool importTakes(char32_t c)
{
    if (c < 0x20)
        return c == u'\t' || c == u'\n' || c == u'\r';
    return !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}


// Random texts from those the import takes, weighted towards what breaks a file:
// separators, quotes, line breaks, blanks at either end, formula signs, apostrophes,
// sequences like the workbook's escapes (_x0041_), characters outside the BMP, and a few
// texts near the longest a cell holds.
class TextMaker
{
public:
    explicit TextMaker(quint32 seed)
        : m_random(seed)
    {
    }

    QString text()
    {
        const int kind = bounded(100);
        QString made;
        if (kind < 3)
            made = longText(32767 - bounded(40));
        else if (kind < 5)
            made = longText(20000 + bounded(12000));
        else
            made = shortText(bounded(kind < 20 ? 3 : 40));
        while (!made.isEmpty() && !endsWell(made))
            made.chop(made.back().isLowSurrogate() ? 2 : 1);
        return made;
    }

private:
    int bounded(int below) { return int(m_random.bounded(quint32(below))); }

    static bool endsWell(const QString& text)
    {
        const qsizetype size = text.size();
        const char32_t last = size >= 2 && text[size - 1].isLowSurrogate()
            ? QChar::surrogateToUcs4(text[size - 2], text[size - 1])
            : text[size - 1].unicode();
        return importTakes(last);
    }

    char32_t anyCharacter()
    {
        for (;;) {
            char32_t c = 0;
            switch (bounded(4)) {
            case 0:
                c = char32_t(bounded(0x80));
                break;
            case 1:
                c = char32_t(0x80 + bounded(0x10000 - 0x80));
                break;
            case 2:
                c = char32_t(0x10000 + bounded(0x110000 - 0x10000));
                break;
            default: {
                static constexpr char32_t breakers[] = {u'\t', u'\n', u'\r', u' ', u',', u'"', u'\'',  u'=',   u'+',
                                                        u'-',  u'@',  u'_',  u'x', u';', 0xA0, 0x2028, 0xFEFF, 0x1F600};
                c = breakers[bounded(int(std::size(breakers)))];
                break;
            }
            }
            if (importTakes(c))
                return c;
        }
    }

    // A piece that looks like the workbook's escape of a character, or nearly.
    QString escapeLike()
    {
        static const char* const pieces[] = {"_x0041_", "_x005F_", "_x000D_", "_x00e9_", "_xFFFF_",
                                             "_xD800_", "_x0000_", "_x 41 _", "_x+041_", "__x0041__"};
        return QLatin1String(pieces[bounded(int(std::size(pieces)))]);
    }

    void append(QString& text, char32_t c)
    {
        const char32_t one[] = {c};
        text += QString::fromUcs4(one, 1);
    }

    QString shortText(int pieces)
    {
        QString text;
        if (bounded(4) == 0)
            text += QLatin1String(bounded(2) ? "'" : "=");
        if (bounded(5) == 0)
            text += QLatin1String("  ");
        for (int piece = 0; piece < pieces; ++piece) {
            if (bounded(6) == 0)
                text += escapeLike();
            else if (bounded(3) == 0)
                text += QLatin1String("Boiler ");
            else
                append(text, anyCharacter());
        }
        return text;
    }

    // `units` UTF-16 code units at most, some beginning with a formula sign (which CSV
    // protects with an apostrophe) or an apostrophe before one, with a few escape-like
    // pieces: the apostrophe costs the workbook a character more, each piece 6, which the
    // length leaves room for.
    QString longText(qsizetype units)
    {
        QString text;
        const int start = bounded(4);
        if (start == 1)
            text += u'=';
        else if (start == 2)
            text += QLatin1String("'=");
        const int escapes = bounded(3);
        for (int piece = 0; piece < escapes; ++piece)
            text += escapeLike();
        const qsizetype room = units - 6 * escapes - (start == 2 ? 1 : 0);
        while (text.size() < room - 1)
            append(text, bounded(50) == 0 ? anyCharacter() : char32_t(u'a' + bounded(26)));
        return text.left(room);
    }

    QRandomGenerator m_random;
};

QByteArray numberedMac(int n)
{
    return QString::asprintf("02-10-00-%02X-%02X-%02X", n >> 16, (n >> 8) & 0xff, n & 0xff).toLatin1();
}

QByteArray written(const std::function<std::unique_ptr<sheets::SheetOutput>(QIODevice&)>& make,
                   SqliteDatabase& database, const QList<ExportedTable>& tables)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const std::unique_ptr<sheets::SheetOutput> output = make(buffer);
    for (const ExportedTable table : tables)
        exportSheet(database, table, *output);
    output->finish();
    return bytes;
}

// The rows a plan would change or add, each with the texts it would write.
QStringList changedRows(const ChangePlan& plan)
{
    QStringList rows;
    for (const RowChange& row : plan.rows) {
        if (row.action == RowAction::Unchanged)
            continue;
        QStringList fields;
        for (const FieldChange& field : row.shownFields())
            fields.append(
                QStringLiteral("%1: \"%2\" -> \"%3\"").arg(field.key, field.before.left(60), field.after.left(60)));
        rows.append(QStringLiteral("%1 #%2 %3").arg(row.mac).arg(row.modbusNo).arg(fields.join(u", ")));
    }
    return rows;
}

} // namespace

class ExportRoundTripTest : public QObject
{
    Q_OBJECT

private slots:
    void randomTextsComeBackUnchanged_data();
    void randomTextsComeBackUnchanged();
};

void ExportRoundTripTest::randomTextsComeBackUnchanged_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("workbook");
    for (const quint32 seed : {30u, 3030u}) {
        QTest::addRow("CSV, seed %u", seed) << seed << false;
        QTest::addRow("xlsx, seed %u", seed) << seed << true;
    }
}

void ExportRoundTripTest::randomTextsComeBackUnchanged()
{
    QFETCH(quint32, seed);
    QFETCH(bool, workbook);

    QTemporaryDir folder;
    const QString path = makeRegistryFile(folder.path());
    SqliteDatabase database(path);
    TextMaker maker(seed);
    constexpr int Converters = 60;
    constexpr int AnalyzersEach = 2; // 60 + 60 * 2 * 3 = 420 texts
    {
        SqliteStatement converter(database,
                                  QStringLiteral("insert into converter (ID, MacAddress, DeviceNameReg) "
                                                 "values (?, ?, ?)"));
        SqliteStatement analyzer(database,
                                 QStringLiteral("insert into analyzer (ConverterID, MODBUSNo, AnalyzerName, "
                                                "CTRFReg, Description) values (?, ?, ?, ?, ?)"));
        database.execute(QStringLiteral("begin"));
        for (int n = 1; n <= Converters; ++n) {
            converter.bind(1, n);
            converter.bind(2, QString::fromLatin1(numberedMac(n)));
            converter.bind(3, maker.text());
            converter.execute();
            converter.reset();
            for (int number = 1; number <= AnalyzersEach; ++number) {
                analyzer.bind(1, n);
                analyzer.bind(2, number);
                analyzer.bind(3, maker.text());
                analyzer.bind(4, maker.text());
                analyzer.bind(5, maker.text());
                analyzer.execute();
                analyzer.reset();
            }
        }
        database.execute(QStringLiteral("commit"));
    }

    ImportRequest request;
    request.removeMissing = true;
    if (workbook) {
        const QByteArray bytes = written([](QIODevice& device) { return std::make_unique<sheets::XlsxOutput>(device); },
                                         database, {ExportedTable::Converters, ExportedTable::Analyzers});
        request.converters = ImportFile{QStringLiteral("site.xlsx"), bytes};
        request.analyzers = ImportFile{QStringLiteral("site.xlsx"), bytes};
    } else {
        const auto csv = [](QIODevice& device) { return std::make_unique<sheets::CsvOutput>(device); };
        request.converters = ImportFile{QStringLiteral("c.csv"), written(csv, database, {ExportedTable::Converters})};
        request.analyzers = ImportFile{QStringLiteral("a.csv"), written(csv, database, {ExportedTable::Analyzers})};
    }
    const ImportPlan planned = planImport(database, request);
    QStringList errors;
    for (const ImportError& error : planned.errors)
        errors.append(error.message().left(300));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.mid(0, 5).join(u'\n')));
    const QStringList changed = changedRows(planned.changes);
    QVERIFY2(
        changed.isEmpty(),
        qPrintable(QStringLiteral("%1 rows, the first: %2").arg(changed.size()).arg(changed.mid(0, 5).join(u'\n'))));
    QCOMPARE(planned.changes.counts(RegistryTable::Converter).unchanged, Converters);
    QCOMPARE(planned.changes.counts(RegistryTable::Analyzer).unchanged, Converters * AnalyzersEach);
}

QTEST_MAIN(ExportRoundTripTest)
#include "ExportRoundTripTest.moc"
