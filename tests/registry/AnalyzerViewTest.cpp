// The analyzer view: both modes, following the converter view's current row, and
// deleting an analyzer.

#include "AnalyzerView.h"
#include "ConverterView.h"
#include "RegistryFile.h"
#include "RegistryTestSupport.h"
#include "ViewModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Converters 1, 2 and 3 (none of them has analyzer 30's converter 9); the analyzers
// are inserted out of converter order.
const QString Rows = QStringLiteral(
    "insert into converter (ID, MacAddress, DeviceNameReg) values (1, 'A', 'North'), (2, 'B', 'South'), (3, 'C', null);"
    "pragma foreign_keys=off;"
    "insert into analyzer (ID, ConverterID, AnalyzerName, MODBUSNo) values"
    " (10, 2, 'M10', 1), (11, 1, 'M11', 2), (12, 2, 'M12', 3), (30, 9, 'Orphan', 4), (13, 1, 'M13', 5);");

// Reads the IDs through the view itself, not through the grid's model, in row order, so a
// comparison with a list checks the order of the rows as well as which ones are shown.
QStringList shownIds(const AnalyzerView& view)
{
    QStringList ids;
    for (int row = 0; row < view.rowCount(); ++row)
        ids.append(view.value(row, AnalyzerColumn::ID).toString());
    return ids;
}

} // namespace

// Qt Test calls init() before a test function, and again before a further data row of it, and
// cleanup() after, also when a check has failed. A test may therefore delete rows or switch the
// mode without the next one seeing it.
class AnalyzerViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void allAnalyzersInStoreOrder();
    void selectedConverterShowsItsAnalyzers_data();
    void selectedConverterShowsItsAnalyzers();
    void followsTheConverterViewsCurrentRow();
    void catchesUpOnceWhenUnfrozen();
    void noConverterRowShowsNoAnalyzers();
    void deleteCurrentDeletesTheAnalyzerRow();
    void rowsPreparedOnAThreadKeepTheModeAndTheCurrentRow();

private:
    // The order of these four matters: the tester watches the model, the model refers to a view
    // inside the registry, and the registry works on a file in the folder. Members are destroyed
    // from last to first, which fits that chain.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Registry> m_registry;
    std::unique_ptr<ViewModel> m_model; // as the analyzer grid shows the view
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void AnalyzerViewTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_registry = std::make_unique<Registry>(makeRegistryFile(m_folder->path(), Rows));
    m_model = std::make_unique<ViewModel>(m_registry->tdm->analyzers());
    // The tester follows the model's signals for the whole test and checks that resets, removals
    // and indexes are consistent. With QtTest reporting, a broken model contract fails the running
    // test even where no line of it compares anything.
    m_tester = std::make_unique<QAbstractItemModelTester>(m_model.get(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
}

// Takes down in the reverse order of init(), so nothing is left referring to an object already
// gone, and the registry is destroyed before the folder that holds its file is removed.
void AnalyzerViewTest::cleanup()
{
    m_tester.reset();
    m_model.reset();
    m_registry.reset();
    m_folder.reset();
}

void AnalyzerViewTest::allAnalyzersInStoreOrder()
{
    AnalyzerView& view = m_registry->tdm->analyzers();
    QCOMPARE(view.mode(), AnalyzerView::Mode::AllAnalyzers);
    // Analyzer 30 was inserted before 13 but comes last, so the rows run by ID and not by
    // insertion. Row 4 is thus the orphan that the checks below use.
    QCOMPARE(shownIds(view), (QStringList{"10", "11", "12", "13", "30"}));
    QCOMPARE(view.currentRow(), 0);

    // The join adds the converter's registered name as the last column.
    const ViewModel& model = *m_model;
    // The index comes from the view and is used on the model, so this also holds the two to the
    // same column numbering.
    const int name = view.columnIndex(QStringLiteral("DeviceNameReg"));
    QCOMPARE(name, model.columnCount() - 1);
    QCOMPARE(model.headerData(name, Qt::Horizontal), QVariant("DeviceNameReg"));
    QCOMPARE(model.data(model.index(0, name)), QVariant("South"));
    QCOMPARE(model.data(model.index(4, name)), QVariant(QString()));      // no converter 9
    QCOMPARE(model.data(model.index(4, name), Qt::EditRole), QVariant()); // a null, shown empty
    QCOMPARE(model.data(model.index(0, view.columnIndex("MODBUSNo"))), QVariant(1));
    QCOMPARE(view.value(4, AnalyzerColumn::DeviceNameReg), QVariant());
}

void AnalyzerViewTest::selectedConverterShowsItsAnalyzers_data()
{
    QTest::addColumn<int>("converterRow");
    QTest::addColumn<QStringList>("analyzerIds");

    // The first number is a row of the converter view, not an ID: rows 0, 1 and 2 hold converters
    // 1, 2 and 3.
    QTest::newRow("converter 1") << 0 << QStringList{"11", "13"};
    QTest::newRow("converter 2") << 1 << QStringList{"10", "12"};
    QTest::newRow("converter without analyzers") << 2 << QStringList{};
}

void AnalyzerViewTest::selectedConverterShowsItsAnalyzers()
{
    QFETCH(int, converterRow);
    QFETCH(QStringList, analyzerIds);

    ConverterView& converters = m_registry->converters();
    AnalyzerView& view = m_registry->tdm->analyzers();
    // The converter is chosen before the mode is switched, so setMode() must pick up the row that
    // is already current; no later move of the row helps it.
    converters.setCurrentRow(converterRow);
    QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);

    view.setMode(AnalyzerView::Mode::SelectedConverter);
    QCOMPARE(shownIds(view), analyzerIds);
    // A list with rows starts on row 0; an empty one has no current row, given as -1.
    QCOMPARE(view.currentRow(), analyzerIds.isEmpty() ? -1 : 0);
    // One reset is expected even for the converter without analyzers, where the grid has to be
    // emptied.
    QCOMPARE(resets.count(), 1);

    view.setMode(AnalyzerView::Mode::AllAnalyzers);
    QCOMPARE(shownIds(view), (QStringList{"10", "11", "12", "13", "30"}));
}

void AnalyzerViewTest::followsTheConverterViewsCurrentRow()
{
    ConverterView& converters = m_registry->converters();
    AnalyzerView& view = m_registry->tdm->analyzers();

    // In all-analyzers mode a move of the converter row changes nothing.
    QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);
    converters.setCurrentRow(1);
    QCOMPARE(resets.count(), 0);

    view.setMode(AnalyzerView::Mode::SelectedConverter);
    QCOMPARE(shownIds(view), (QStringList{"10", "12"}));
    // The lookup makes the converter it finds the current row, and the analyzers follow it just as
    // they follow setCurrentRow().
    QVERIFY(converters.lookUpByMac(QStringLiteral("A")));
    QCOMPARE(shownIds(view), (QStringList{"11", "13"}));

    // Re-ordering keeps the same converter: the analyzers stay as they are.
    resets.clear();
    converters.orderBy(ConverterColumn::DeviceNameReg);
    QCOMPARE(resets.count(), 0);

    // The stored converter becomes the current row and no analyzer refers to it, so the list goes
    // empty.
    converters.appendAndStore({{ConverterColumn::MacAddress, QStringLiteral("D")}});
    QCOMPARE(shownIds(view), QStringList());
    QVERIFY(converters.lookUpByMac(QStringLiteral("B")));
    QCOMPARE(shownIds(view), (QStringList{"10", "12"}));
}

void AnalyzerViewTest::catchesUpOnceWhenUnfrozen()
{
    ConverterView& converters = m_registry->converters();
    AnalyzerView& view = m_registry->tdm->analyzers();
    view.setMode(AnalyzerView::Mode::SelectedConverter);
    QCOMPARE(shownIds(view), (QStringList{"11", "13"}));
    QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);
    // A second model, over the converter view, lets the test move the row from the grid's side
    // too. Being local, it is gone before cleanup() destroys the registry it refers to.
    ViewModel converterGrid(converters);

    converters.freeze();
    QVERIFY(converters.lookUpByMac(QStringLiteral("B")));
    converterGrid.setDisplayedCurrentRow(2);
    // Freezing does not stop the converter view's own row from moving; what waits is the analyzer
    // view's reaction.
    QCOMPARE(converters.currentId(), 3);
    // The last move ends on converter 2, not on converter 1 that the analyzers still show, so the
    // catching up has something to change.
    QVERIFY(converters.lookUpByMac(QStringLiteral("B")));
    QCOMPARE(shownIds(view), (QStringList{"11", "13"}));

    // Switching modes while frozen still uses the converter last followed.
    view.setMode(AnalyzerView::Mode::AllAnalyzers);
    view.setMode(AnalyzerView::Mode::SelectedConverter);
    QCOMPARE(shownIds(view), (QStringList{"11", "13"}));
    // The two mode switches reset the model as well; clearing the spy leaves just what unfreeze()
    // causes.
    resets.clear();

    converters.unfreeze();
    // Three moves were made while frozen, 1 to 2, 2 to 3 and 3 to 2, yet the model is reset once,
    // for the final converter.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(shownIds(view), (QStringList{"10", "12"}));
}

void AnalyzerViewTest::noConverterRowShowsNoAnalyzers()
{
    ConverterView& converters = m_registry->converters();
    AnalyzerView& view = m_registry->tdm->analyzers();
    view.setMode(AnalyzerView::Mode::SelectedConverter);
    // Converter 3 has no analyzers, so its delete is allowed; 1 and 2 lose theirs first.
    m_registry->database().execute(QStringLiteral("delete from analyzer where ConverterID in (1, 2)"));
    for (int i = 0; i < 3; ++i)
        converters.deleteCurrent();
    QCOMPARE(converters.currentId(), -1);
    // Analyzer 30 is still in the table, so the list is empty for want of a converter and not for
    // want of analyzers.
    QCOMPARE(shownIds(view), QStringList());
    QCOMPARE(view.currentRow(), -1);
}

void AnalyzerViewTest::deleteCurrentDeletesTheAnalyzerRow()
{
    ConverterView& converters = m_registry->converters();
    AnalyzerView& view = m_registry->tdm->analyzers();
    converters.setCurrentRow(1);
    view.setMode(AnalyzerView::Mode::SelectedConverter);
    QSignalSpy removals(m_model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy currentRowChanges(&view, &AnalyzerView::currentRowChanged);

    view.setCurrentRow(1); // analyzer 12
    view.deleteCurrent();
    QCOMPARE(shownIds(view), QStringList{"10"});
    QCOMPARE(view.currentRow(), 0);
    QCOMPARE(removals.count(), 1);
    // One change is setCurrentRow() going from 0 to 1, the other the delete, which takes the last
    // row away and moves the current one back to 0.
    QCOMPARE(currentRowChanges.count(), 2);
    QCOMPARE(m_registry->queryValue("select group_concat(ID) from analyzer"), QVariant("10,11,13,30"));
    // The view's rows are joined with the converter's name, but a delete must remove the analyzer
    // and leave its converter.
    QCOMPARE(m_registry->queryValue("select count(*) from converter"), 3);

    view.setMode(AnalyzerView::Mode::AllAnalyzers);
    QCOMPARE(shownIds(view), (QStringList{"10", "11", "13", "30"}));
    // Row 3 of 10, 11, 13, 30 is analyzer 30, whose converter does not exist; the delete must work
    // without one.
    view.setCurrentRow(3);
    view.deleteCurrent(); // the orphan
    QCOMPARE(shownIds(view), (QStringList{"10", "11", "13"}));
    QCOMPARE(view.currentRow(), 2);
    QCOMPARE(m_registry->queryValue("select group_concat(ID) from analyzer"), QVariant("10,11,13"));

    view.setMode(AnalyzerView::Mode::SelectedConverter);
    QCOMPARE(shownIds(view), QStringList{"10"});
}

// Rows written past the view (as an import writes them), read again on another thread
// and taken at once: the view keeps its mode, its converter and its current row, and
// knows every analyzer of the file, shown or not.
void AnalyzerViewTest::rowsPreparedOnAThreadKeepTheModeAndTheCurrentRow()
{
    ConverterView& converters = m_registry->converters();
    AnalyzerView& view = m_registry->tdm->analyzers();
    converters.setCurrentRow(1); // converter 2
    view.setMode(AnalyzerView::Mode::SelectedConverter);
    view.setCurrentRow(1);
    QCOMPARE(view.value(view.currentRow(), AnalyzerColumn::ID), QVariant(12));
    m_registry->database().execute(QStringLiteral("insert into analyzer (ID, ConverterID, AnalyzerName, MODBUSNo) "
                                                  "values (14, 2, 'M14', 6), (15, 1, 'M15', 7)"));
    m_registry->database().execute(QStringLiteral("delete from analyzer where ID = 10"));
    QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);

    RegistryView::PreparedRows prepared;
    // The lambda writes to prepared by reference, so the test must not read it until wait() has
    // returned true. The view itself changes later, in reload() on the test's own thread.
    std::unique_ptr<QThread> thread(QThread::create([&] { prepared = view.prepareReload(); }));
    thread->start();
    QVERIFY(thread->wait(60000));
    view.reload(prepared);

    QCOMPARE(resets.count(), 1);
    QCOMPARE(view.mode(), AnalyzerView::Mode::SelectedConverter);
    QCOMPARE(shownIds(view), (QStringList{"12", "14"}));
    // Analyzer 12 was on row 1 and is on row 0 now that 10 is gone: the current row is kept by ID,
    // not by its number.
    QCOMPARE(view.value(view.currentRow(), AnalyzerColumn::ID), QVariant(12));
    QCOMPARE(m_model->rowCount(), 2);
    // The list shows converter 2, yet the numbers of converter 1 are known: 2 and 5 from analyzers
    // 11 and 13, and 7 from the newly written 15.
    QCOMPARE(view.registeredNumbers(1), (QList<int>{2, 5, 7}));
    view.setMode(AnalyzerView::Mode::AllAnalyzers);
    QCOMPARE(shownIds(view), (QStringList{"11", "12", "13", "14", "15", "30"}));
}

// This main creates a QCoreApplication, so the models, signals and thread are tested without a
// display.
QTEST_GUILESS_MAIN(AnalyzerViewTest)
#include "AnalyzerViewTest.moc"
