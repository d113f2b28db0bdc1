// The register completed from what was found and by hand: the analyzer rows of the
// numbers that answered, an analyzer entered or edited and checked as an import checks
// its rows, and a plan that meets rows deleted since it was worked out.

#include "RegistryFile.h"
#include "RegistryTestSupport.h"

#include "AnalyzerEntry.h"
#include "AnalyzerView.h"
#include "ConverterView.h"
#include "Failure.h"
#include "FoundAnalyzers.h"
#include "RegistryExport.h"
#include "Sqlite.h"
#include "data.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Converter 1 found 1, 2, 3 and 7 and has 2 registered; converter 2 holds only an outcome in
// words; converter 3 found 5 and has it registered, but as text with a leading blank. Adoption
// therefore has exactly 1, 3 and 7 of converter 1 left to add, which the tests below count on.
const QString kRows
    = QStringLiteral("INSERT INTO converter (ID, MacAddress, DeviceNameReg, MODBUSDisc) VALUES "
                     "(1, '00-1A-2B-00-00-01', 'Boiler', '1-3, 7'),"
                     "(2, '00-1A-2B-00-00-02', 'Pump', 'no answer (tcp and rtu tried)'),"
                     "(3, '00-1A-2B-00-00-03', 'Gate', '5');"
                     "INSERT INTO analyzer (ID, ConverterID, AnalyzerName, MODBUSNo, CTRFReg, Description) VALUES "
                     "(10, 1, 'Feed', 2, '100/5', 'inlet'),"
                     "(11, 3, 'Gate A', ' 5', NULL, NULL);");

// Reduces a plan to pairs of converter ID and MODBUS number, in plan order. Changes and rows of
// the converter table are passed over, so the comparisons also hold the order in which the plan
// lists its additions.
QList<QPair<qint64, int>> addedAnalyzers(const ChangePlan& plan)
{
    QList<QPair<qint64, int>> added;
    for (const RowChange& row : plan.rows) {
        if (row.action == RowAction::Add && row.table == RegistryTable::Analyzer)
            added.append({row.converterId, row.modbusNo});
    }
    return added;
}

} // namespace

// Each test starts from kRows in a new registry file. The tests follow one path: a text or an
// entry is read, a ChangePlan is worked out from it without writing, and applyChangePlan writes
// the plan. Database contents are read back through the same connection, and refusals are checked
// by comparing dumps from before and after.
class RegisterCompletionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void answeredNumbersReadsTheShownList_data();
    void answeredNumbersReadsTheShownList();
    void foundAnalyzersBecomeRowsWhereNoneRegistersThem();
    void numbersBeforeTheBracketsAreAdoptedAndCutShortSearchesNamed();
    void aPlanMeetingADeletedRowChangesNothing_data();
    void aPlanMeetingADeletedRowChangesNothing();
    void anEntryIsRefusedBesideItsField_data();
    void anEntryIsRefusedBesideItsField();
    void anEditKeepsTheRowsIdAndChangesOnlyWhatDiffers();
    void theAnalyzerViewReloadsWhatWasWrittenPastIt();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    // Declared after the folder and so destroyed before it: the registry lets go of its file while
    // the file still exists.
    std::unique_ptr<Registry> m_registry;
    // The reference belongs to the current registry and is dead once init() replaces that.
    SqliteDatabase& database() { return m_registry->tdm->database(); }
    // Every row of both tables, through the registry's own connection (which holds the file).
    QList<QVariantList> registryDumpOf()
    {
        // Sorting by ID makes two dumps comparable, since SQL promises no row order without it.
        return queryConnection(database(), QStringLiteral("select * from converter order by ID"))
            + queryConnection(database(), QStringLiteral("select * from analyzer order by ID"));
    }
};

void RegisterCompletionTest::init()
{
    // The old registry has to go first; assigning m_folder removes the old folder, and with it the
    // file the registry holds open.
    m_registry.reset();
    m_folder = std::make_unique<QTemporaryDir>();
    m_registry = std::make_unique<Registry>(makeRegistryFile(m_folder->path(), kRows));
}

// Every form the analyzer search stores in MODBUSDisc (findingDisplayText): the numbers
// before the brackets answered, whatever the brackets say.
void RegisterCompletionTest::answeredNumbersReadsTheShownList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QList<int>>("late");
    QTest::addColumn<QList<int>>("busy");
    QTest::addColumn<QString>("cutShort");

    const QList<int> none;
    // Starts a row with its first two values and returns it, so that the caller can stream the
    // other three. The order has to stay text, numbers, late, busy, cutShort, as the columns were
    // added.
    const auto row = [](const char* name, const char* text, const QList<int>& numbers) -> QTestData& {
        return QTest::newRow(name) << QString::fromUtf8(text) << numbers;
    };
    row("ranges and single numbers", "1-3, 7", {1, 2, 3, 7}) << none << none << "";
    row("neighbours", "4, 5", {4, 5}) << none << none << "";
    row("empty", "", none) << none << none << "";
    row("an outcome", "no answer (tcp and rtu tried)", none) << none << none << "";
    // The range is cut at 247, the highest address a MODBUS device can have: 246 and 247 stay, 248
    // and 249 go.
    row("reserved numbers left out", "7, 246-249", {7, 246, 247}) << none << none << "";
    // Unlike a reserved number, one above 255 spoils the whole list, so even the 7 is not taken.
    row("beyond 255", "7, 256", none) << none << none << "";
    // Zero spoils the list as well: the result is empty, not 1 and 2.
    row("zero", "0-2", none) << none << none << "";
    row("backwards", "9-3", none) << none << none << "";

    row("late", "1-3 (late: 5)", {1, 2, 3}) << QList<int>{5} << none << "";
    row("late ranges", "1, 2 (late: 4-6, 9)", {1, 2}) << QList<int>{4, 5, 6, 9} << none << "";
    row("busy", "4 (busy: 9)", {4}) << none << QList<int>{9} << "";
    // A semicolon parts the groups inside the brackets, while commas part the numbers within a
    // group.
    row("late and busy", "1-3 (late: 4, 5; busy: 7-9)", {1, 2, 3}) << QList<int>{4, 5} << QList<int>{7, 8, 9} << "";
    // The 5 tells where the search ended and is not a number that answered; the phrase is kept
    // whole, without its brackets.
    row("closed midway", "1, 2 (closed at 5)", {1, 2}) << none << none << "closed at 5";
    row("reset midway", "1-3 (reset at 5)", {1, 2, 3}) << none << none << "reset at 5";
    row("stopped midway", "1, 2 (stopped at 6)", {1, 2}) << none << none << "stopped at 6";
    row("closed after every number was asked", "4 (closed)", {4}) << none << none << "closed";
    row("reset after every number was asked", "4 (reset)", {4}) << none << none << "reset";
    row("cut short, late and busy", "1 (stopped at 12; late: 7; busy: 3)", {1})
        << QList<int>{7} << QList<int>{3} << "stopped at 12";
    row("no answer", "no answer", none) << none << none << "";
    row("no answer, late", "no answer (late: 5)", none) << QList<int>{5} << none << "";
    row("no answer, busy", "no answer (busy: 3)", none) << none << QList<int>{3} << "";
    // Two pairs of brackets follow each other. The first belongs to the outcome, and the late
    // numbers have to be found in the second.
    row("neither framing, late", "no answer (tcp and rtu tried) (late: 5, 8)", none) << QList<int>{5, 8} << none << "";
    // These words yield no numbers; they are not spread out to 1 to 247.
    row("every number answers", "every number answers", none) << none << none << "";
    row("port unknown", "port unknown", none) << none << none << "";
    row("no connection", "no connection", none) << none << none << "";
    row("refused", "refused", none) << none << none << "";
    // With no answers in front, the phrase stands without brackets and still counts as cut short.
    row("closed before any answer", "closed at 5", none) << none << none << "closed at 5";
    row("reset at the first number", "reset at 1", none) << none << none << "reset at 1";
    row("stopped before its search began", "stopped at 1", none) << none << none << "stopped at 1";
    row("stopped before any answer, busy", "stopped at 3 (busy: 1, 2)", none)
        << none << QList<int>{1, 2} << "stopped at 3";
    row("stopped after every number was asked", "stopped", none) << none << none << "stopped";
}

void RegisterCompletionTest::answeredNumbersReadsTheShownList()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, numbers);
    QFETCH(QList<int>, late);
    QFETCH(QList<int>, busy);
    QFETCH(QString, cutShort);
    // The short function and the full reading have to agree on the numbers, because both are held
    // to the same column.
    QCOMPARE(answeredNumbers(text), numbers);
    const FoundAnalyzers found = readFoundAnalyzers(text);
    QCOMPARE(found.answered, numbers);
    QCOMPARE(found.late, late);
    QCOMPARE(found.busy, busy);
    QCOMPARE(found.cutShort, cutShort);
    // A search counts as incomplete exactly when there is a phrase for how it was cut short; late
    // or busy numbers alone do not make it so.
    QCOMPARE(found.incomplete(), !cutShort.isEmpty());
}

void RegisterCompletionTest::foundAnalyzersBecomeRowsWhereNoneRegistersThem()
{
    // Number 2 of converter 1 and number 5 of converter 3 (stored as " 5") are registered.
    const ChangePlan all = planAnalyzerAdoption(database());
    QCOMPARE(addedAnalyzers(all), (QList<QPair<qint64, int>>{{1, 1}, {1, 3}, {1, 7}}));
    // The second argument narrows the plan to one converter. Converter 3 has nothing to add, since
    // its stored " 5" counts as the number 5.
    QCOMPARE(planAnalyzerAdoption(database(), 3).rows.size(), 0);
    QCOMPARE(addedAnalyzers(planAnalyzerAdoption(database(), 1)), addedAnalyzers(all));

    applyChangePlan(database(), all);
    // Leaving out IDs 10 and 11 keeps just the adopted rows. They carry a converter and a number,
    // and the three text columns have no value.
    QCOMPARE(queryConnection(database(),
                             QStringLiteral("select ConverterID, MODBUSNo, AnalyzerName, CTRFReg, Description "
                                            "from analyzer where ID not in (10, 11) order by MODBUSNo")),
             (QList<QVariantList>{{1, 1, {}, {}, {}}, {1, 3, {}, {}, {}}, {1, 7, {}, {}, {}}}));
    // Once written, the numbers count as registered, so planning again finds nothing to do.
    QVERIFY(!planAnalyzerAdoption(database()).changesAnything());
}

void RegisterCompletionTest::numbersBeforeTheBracketsAreAdoptedAndCutShortSearchesNamed()
{
    database().executeScript(QStringLiteral("INSERT INTO converter (ID, MacAddress, MODBUSDisc) VALUES "
                                            "(4, '00-1A-2B-00-00-04', '1-3 (late: 5)'),"
                                            "(5, '00-1A-2B-00-00-05', '4 (busy: 9)'),"
                                            "(6, '00-1A-2B-00-00-06', '1, 2 (closed at 5)'),"
                                            "(7, '00-1A-2B-00-00-07', 'stopped at 1'),"
                                            "(8, '00-1A-2B-00-00-08', 'no answer (tcp and rtu tried) (late: 5)');"));
    const ChangePlan plan = planAnalyzerAdoption(database());
    // The late 5 behind converters 4 and 8 and the busy 9 behind converter 5 are not adopted.
    // Converter 6 still gives 1 and 2, although its search ended early.
    QCOMPARE(addedAnalyzers(plan),
             (QList<QPair<qint64, int>>{{1, 1}, {1, 3}, {1, 7}, {4, 1}, {4, 2}, {4, 3}, {5, 4}, {6, 1}, {6, 2}}));
    // Only converters 6 and 7 were cut short. Converter 7 is listed although it adds no row, so
    // the list cannot be derived from plan.rows.
    QCOMPARE(plan.incompleteSearches.size(), 2);
    QCOMPARE(plan.incompleteSearches[0].converterId, 6);
    QCOMPARE(plan.incompleteSearches[0].mac, QStringLiteral("00-1A-2B-00-00-06"));
    QCOMPARE(plan.incompleteSearches[0].cutShort, QStringLiteral("closed at 5"));
    QCOMPARE(plan.incompleteSearches[1].converterId, 7);
    QCOMPARE(plan.incompleteSearches[1].cutShort, QStringLiteral("stopped at 1"));
    QCOMPARE(incompleteSearchesText(plan.incompleteSearches, 10),
             QStringLiteral("The analyzer search was incomplete behind 2 converters: 00-1A-2B-00-00-06 (closed at 5), "
                            "00-1A-2B-00-00-07 (stopped at 1). Only the numbers that answered before it ended are "
                            "registered; search again for the numbers it did not ask."));
    // The second argument limits how many converters are named: with 1, the first is named and the
    // other only counted.
    QVERIFY(incompleteSearchesText(plan.incompleteSearches, 1)
                .contains(QStringLiteral(": 00-1A-2B-00-00-06 (closed at 5) and 1 more.")));
    // Converter 4 was searched to the end, and an empty list gives an empty text rather than a
    // sentence about 0 converters.
    QCOMPARE(incompleteSearchesText(planAnalyzerAdoption(database(), 4).incompleteSearches, 10), QString());
    QCOMPARE(planAnalyzerAdoption(database(), 6).incompleteSearches.size(), 1);
}

void RegisterCompletionTest::aPlanMeetingADeletedRowChangesNothing_data()
{
    QTest::addColumn<QString>("deletion");
    QTest::addColumn<QString>("failure");

    // The analyzers go first, so none is left pointing to a missing converter. Analyzer 10 goes
    // with them, yet the failure expected is the converter's, whose additions stand before the
    // edit in the plan.
    QTest::newRow("the converter of found analyzers")
        << "delete from analyzer where ConverterID=1; delete from converter where ID=1"
        << "the converter 00-1A-2B-00-00-01 is no longer in the registry";
    // Only the last row of the plan fails here. The three additions before it could be written, so
    // an unchanged dump shows that none of them stays behind.
    QTest::newRow("the analyzer edited")
        << "delete from analyzer where ID=10"
        << "the analyzer of MODBUS number 2 behind the converter 00-1A-2B-00-00-01 is no "
           "longer in the registry";
}

void RegisterCompletionTest::aPlanMeetingADeletedRowChangesNothing()
{
    QFETCH(QString, deletion);
    QFETCH(QString, failure);
    // Found analyzers of converter 1 and a changed name of analyzer 10, in one plan.
    ChangePlan plan = planAnalyzerAdoption(database());
    // The values are the row's ID, its converter, the number as typed, the name, the CTRFReg text
    // and the description. Only the name differs from what kRows stored for analyzer 10.
    AnalyzerEntry edit{
        10, 1, QStringLiteral("2"), QStringLiteral("Feed 2"), QStringLiteral("100/5"), QStringLiteral("inlet")};
    plan.rows.append(planAnalyzerEntry(database(), edit).rows);
    // Deleting after both plans are worked out is what makes them out of date.
    database().executeScript(deletion);
    // Taken after the deletion, so that a difference can only come from applying the plan.
    const QList<QVariantList> before = registryDumpOf();
    const QString text = failureText([&] { applyChangePlan(database(), plan); });
    // Only the beginning is compared, because the message may go on after it.
    QVERIFY2(text.startsWith(failure), qPrintable(text));
    QCOMPARE(registryDumpOf(), before);
}

void RegisterCompletionTest::anEntryIsRefusedBesideItsField_data()
{
    QTest::addColumn<qint64>("converterId");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("converterRefusal");
    QTest::addColumn<QString>("numberRefusal");

    const QString wholeNumber = QStringLiteral("The MODBUS number must be a whole number from 1 to 247");
    QTest::newRow("good") << qint64(1) << "8"
                          << ""
                          << "";
    // An ID of 0 means that no converter has been chosen, which gets a different text from an ID
    // the registry does not know.
    QTest::newRow("no converter") << qint64(0) << "8"
                                  << "Choose the converter the analyzer is wired behind"
                                  << "";
    QTest::newRow("a converter that is gone") << qint64(99) << "8"
                                              << "This converter is no longer in the registry"
                                              << "";
    QTest::newRow("zero") << qint64(1) << "0"
                          << "" << wholeNumber;
    QTest::newRow("248") << qint64(1) << "248"
                         << "" << wholeNumber;
    QTest::newRow("a fraction") << qint64(1) << "2.5"
                                << "" << wholeNumber;
    QTest::newRow("empty") << qint64(1) << ""
                           << "" << wholeNumber;
    // The blank is trimmed before the comparison, so " 2" meets the 2 of analyzer 10.
    QTest::newRow("held by another row") << qint64(1) << " 2"
                                         << ""
                                         << "Another analyzer of this converter has MODBUS number 2";
    // The stored value is ' 5', so the clash is found only if both sides are compared as numbers.
    QTest::newRow("held as text") << qint64(3) << "5"
                                  << ""
                                  << "Another analyzer of this converter has MODBUS number 5";
    // A number has to be unique behind its own converter only: 2 is taken behind converter 1 and
    // free behind converter 2.
    QTest::newRow("held behind another converter") << qint64(2) << "2"
                                                   << ""
                                                   << "";
}

void RegisterCompletionTest::anEntryIsRefusedBesideItsField()
{
    QFETCH(qint64, converterId);
    QFETCH(QString, number);
    QFETCH(QString, converterRefusal);
    QFETCH(QString, numberRefusal);
    // The ID 0 marks a new analyzer; an edit carries the ID of its row, as in the tests around
    // this one.
    const AnalyzerEntry entry{0, converterId, number, QStringLiteral("New"), {}, {}};
    const AnalyzerEntryRefusals refusals = checkAnalyzerEntry(database(), entry);
    QCOMPARE(refusals.converter, converterRefusal);
    QCOMPARE(refusals.modbusNo, numberRefusal);
    const QList<QVariantList> before = registryDumpOf();
    if (refusals.any()) {
        // Planning has to refuse by itself too, so that a caller who skips the check cannot get a
        // plan. failureText gives "<no failure>" when nothing was thrown.
        QVERIFY(failureText([&] { planAnalyzerEntry(database(), entry); }) != QStringLiteral("<no failure>"));
        QCOMPARE(registryDumpOf(), before);
        return;
    }
    applyChangePlan(database(), planAnalyzerEntry(database(), entry));
    // The rows of kRows end at ID 11, so this finds just the new one. Its number is expected as an
    // integer, not as the text that was typed.
    QCOMPARE(queryConnection(database(),
                             QStringLiteral("select ConverterID, MODBUSNo, AnalyzerName, CTRFReg from analyzer "
                                            "where ID > 11")),
             (QList<QVariantList>{{converterId, number.trimmed().toInt(), QStringLiteral("New"), {}}}));
}

void RegisterCompletionTest::anEditKeepsTheRowsIdAndChangesOnlyWhatDiffers()
{
    // Its own number is no refusal; the row moves to converter 2 and is renamed.
    const AnalyzerEntry entry{10, 2, QStringLiteral("2"), QStringLiteral("Feed \x01 north"), QStringLiteral("100/5"),
                              {}};
    // Number 2 is free behind converter 2 and held behind converter 1 only by the row being
    // edited.
    QVERIFY(!checkAnalyzerEntry(database(), entry).any());
    const ChangePlan plan = planAnalyzerEntry(database(), entry);
    QCOMPARE(plan.rows.size(), 1);
    QCOMPARE(plan.rows[0].action, RowAction::Change);
    QStringList keys;
    for (const FieldChange& field : plan.rows[0].fields)
        keys.append(field.key);
    // The number and 100/5 are as stored and do not appear. The description does, since an empty
    // value replaces 'inlet'.
    QCOMPARE(keys, (QStringList{"converter", "name", "description"}));
    applyChangePlan(database(), plan);
    // The control character in the name has to reach the table as it was entered.
    QCOMPARE(queryConnection(database(),
                             QStringLiteral("select ID, ConverterID, MODBUSNo, AnalyzerName, CTRFReg, "
                                            "Description from analyzer where ID=10")),
             (QList<QVariantList>{{10, 2, 2, QStringLiteral("Feed \x01 north"), QStringLiteral("100/5"), {}}}));
}

void RegisterCompletionTest::theAnalyzerViewReloadsWhatWasWrittenPastIt()
{
    AnalyzerView& analyzers = m_registry->tdm->analyzers();
    ConverterView& converters = m_registry->converters();
    // The mode set next shows the analyzers of the converter view's current row, so converter 1
    // has to be the current one.
    converters.setCurrentRow(converters.positionOfId(1));
    analyzers.setMode(AnalyzerView::Mode::SelectedConverter);
    QCOMPARE(analyzers.rowCount(), 1);
    // This writes straight to the database and not through the view, which is why reload() has to
    // follow.
    applyChangePlan(database(), planAnalyzerAdoption(database()));
    analyzers.reload();
    QCOMPARE(analyzers.mode(), AnalyzerView::Mode::SelectedConverter);
    // Feed, with number 2, and the adopted 1, 3 and 7 make four; rows of other converters stay out
    // because reloading keeps the mode.
    QCOMPARE(analyzers.rowCount(), 4);
    QCOMPARE(analyzers.registeredNumbers(1), (QList<int>{1, 2, 3, 7}));
}

QTEST_GUILESS_MAIN(RegisterCompletionTest)
#include "RegisterCompletionTest.moc"
