// Finding the analyzers behind the converters from the main window, offscreen, in a
// private test network of simulated converters: the converter grids' menu, the
// progress dialog and its Stop, the commands' enabled states, "Analyzer #", the
// analyzer grid's "Status" and the tints.

#include "NetworkTool.h"

#include "AnalyzerView.h"
#include "RegisteredDifferences.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QRegularExpression>
#include <QTimer>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Converter k (from 1) is the simulator at 10.77.0.(10 + k), MODBUS on 502 + k.
QStringList simArguments(int k, const QStringList& modbus)
{
    // The MODBUS options come last, so an empty list, as converter 3 gets, starts a simulator with
    // none of them.
    return QStringList{"--name", QStringLiteral("CONV-%1").arg(k), "--mac", simMac(k), "--port", QString::number(502 + k),
                       "--baud", "8", "--quiet"}
           + modbus;
}

// Chosen against the analyzer rows that initTestCase() inserts: 1 is registered and answers, 2 and
// 5 answer without a row, and 7 has a row but is not served here. These give the tests a match,
// two unregistered numbers and a missing analyzer on one converter.
const QStringList FirstModbus{"--modbus", "tcp", "--modbus-analyzers", "1,2,5", "--modbus-absent", "0x0b"};
const QStringList SecondModbus{"--modbus", "rtu", "--modbus-analyzers", "3", "--modbus-absent", "0x0b"};
// The third converter serves no MODBUS: its port refuses.

// The texts and enabled states of the items of a grid's right-click menu.
QList<std::pair<QString, bool>> menuItems(QTableView* grid)
{
    // The lambda fills this local by reference, so it must run before the function returns. That
    // holds because the emitted signal opens the menu in an event loop of its own and comes back
    // once the menu is closed. With no popup the list stays empty.
    QList<std::pair<QString, bool>> items;
    // Queued before the signal is emitted: the emit blocks while the menu is open, so nothing
    // placed after it could reach the menu.
    QTimer::singleShot(0, grid, [&items] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                items.append({action->text(), action->isEnabled()});
        }
        // Ends the menu's event loop; without it the emit below would not return.
        menu->close();
    });
    emit grid->customContextMenuRequested(QPoint(10, 30));
    return items;
}

// Chooses that item of the grid's right-click menu.
void chooseFromMenu(QTableView* grid, const QString& text)
{
    // Same order as in menuItems(): the choice is queued first, then the menu is opened and blocks
    // until the timer has dealt with it.
    QTimer::singleShot(0, grid, [text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                // The Return key acts on the active item, so the item is made active first and the
                // command runs as it would for a user at the keyboard.
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // Reached when no item has the text: the menu is closed without a choice so that the
        // caller goes on and fails in its own checks.
        menu->close();
    });
    emit grid->customContextMenuRequested(QPoint(10, 30));
}

// Compares the whole header text, case included, and returns the first match, or -1 when no column
// has that title.
int columnTitled(const QAbstractItemModel& model, const QString& name)
{
    for (int column = 0; column < model.columnCount(); ++column) {
        if (model.headerData(column, Qt::Horizontal).toString() == name)
            return column;
    }
    return -1;
}

} // namespace

// The slots run in the order declared and build on each other, so the order matters. The first
// scans and reads the configurations, the second searches, and the third looks at those findings.
// The fourth registers numbers 2 and 5, which the filter count in the Stop test relies on. The
// last one shuts the program down and reads its file.
class FindAnalyzersWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theMenuOffersTheSearchOnceTheCommandsAreAvailable();
    void findAnalyzersProbesEveryConverterAndShowsWhatAnswered();
    void registeredAnalyzersShowWhetherTheyAnswered();
    void registeringWhatAnsweredClearsTheTint();
    void stopEndsTheSearchAndKeepsTheWindowUsable();
    void theFindingsAreStoredInTheFile();

private:
    // An empty columnTitle means the last column, the one that shows whether the analyzer
    // answered.
    QString analyzerCell(int analyzerId, const QString& columnTitle, int role = Qt::DisplayRole) const;
    QString converterDisc(int k, int role = Qt::DisplayRole) const;
    int converterRow(int k) const;

    std::unique_ptr<ToolFixture> m_tool;
    // Converter k is at index k - 1, as in m_hosts.
    std::vector<std::unique_ptr<SimulatorProcess>> m_sims;
    QList<SimHost> m_hosts;
};

void FindAnalyzersWindowTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    m_hosts = testSims();
    // The loop below indexes the hosts up to 2; a failed comparison leaves the function before
    // that.
    QCOMPARE(m_hosts.size(), 3);
    const QList<QStringList> modbus{FirstModbus, SecondModbus, {}};
    for (int k = 1; k <= 3; ++k) {
        m_sims.push_back(std::make_unique<SimulatorProcess>(m_hosts.at(k - 1), simArguments(k, modbus.at(k - 1))));
        QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
    }
    // Converter k has ID k. Analyzers: 11 and 17 on converter 1 (number 7 is not there),
    // 23 on converter 2, 31 on converter 3.
    m_tool = std::make_unique<ToolFixture>(
        ToolFixture::Registry::Fresh,
        QStringLiteral("INSERT INTO converter (ID, MacAddress, DeviceNameReg) VALUES (1, '%1', 'first'),"
                       " (2, '%2', 'second'), (3, '%3', 'third');"
                       "INSERT INTO analyzer (ID, ConverterID, AnalyzerName, MODBUSNo) VALUES"
                       " (11, 1, 'meter one', 1), (17, 1, 'meter seven', 7), (23, 2, 'meter three', 3),"
                       " (31, 3, 'meter one', 1);")
            .arg(simMac(1), simMac(2), simMac(3)));
    // The simulators are already up and the registry rows are in place when the program starts.
    QCOMPARE(m_tool->start(), 0);
    QVERIFY(m_tool->messages.isEmpty());
}

void FindAnalyzersWindowTest::cleanupTestCase()
{
    // The program goes first, while the simulators it may still be connected to are running.
    m_tool.reset();
    m_sims.clear();
}

int FindAnalyzersWindowTest::converterRow(int k) const
{
    // Looked up on each call, since a row's position depends on the grid's current order while its
    // ID stays the same.
    return m_tool->program->dm().converters().positionOfId(k);
}

QString FindAnalyzersWindowTest::converterDisc(int k, int role) const
{
    const MainForm form(*m_tool->program->fMain());
    const QAbstractItemModel& model = *form.DBGrid4->model();
    // Whatever the role, the value is read as text: an unset tooltip or tint gives an empty
    // string, and a tint is compared through the text of DifferenceTint.
    return model.data(model.index(converterRow(k), columnTitled(model, "MODBUSDisc")), role).toString();
}

QString FindAnalyzersWindowTest::analyzerCell(int analyzerId, const QString& columnTitle, int role) const
{
    const MainForm form(*m_tool->program->fMain());
    const QAbstractItemModel& model = *form.DBGrid2->model();
    const int idColumn = columnTitled(model, "ID");
    // The last column has an empty header, so it is taken by position instead of by title.
    const int column = columnTitle.isEmpty() ? model.columnCount() - 1 : columnTitled(model, columnTitle);
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.data(model.index(row, idColumn)).toInt() == analyzerId)
            return model.data(model.index(row, column), role).toString();
    }
    // Differs from an empty cell on purpose: for analyzer 31 an empty cell is the expected result,
    // and a missing row must not pass for it.
    return QStringLiteral("(no row)");
}

void FindAnalyzersWindowTest::theMenuOffersTheSearchOnceTheCommandsAreAvailable()
{
    const MainForm form(*m_tool->program->fMain());
    // Taken before any scan or read. value() gives an empty pair for an index out of range, so a
    // menu that did not open fails the comparisons instead of stopping the program.
    const QList<std::pair<QString, bool>> before = menuItems(form.DBGrid3);
    QCOMPARE(before.value(0).first, QStringLiteral("Copy"));
    QCOMPARE(before.value(1).first, QStringLiteral("Export to CSV..."));
    QCOMPARE(before.value(2), std::pair(QStringLiteral("Find Analyzers"), false));
    QCOMPARE(before.value(3), std::pair(QStringLiteral("Find Analyzers on This Converter"), false));

    pressScanAndWait(*m_tool);
    const PollRecord poll = pressGetConfigAndWait(*m_tool, 60000);
    QCOMPARE(poll.order.size(), 3);
    for (QTableView* grid : {form.DBGrid3, form.DBGrid4}) {
        const QList<std::pair<QString, bool>> items = menuItems(grid);
        QCOMPARE(items.value(2), std::pair(QStringLiteral("Find Analyzers"), true));
        QCOMPARE(items.value(3), std::pair(QStringLiteral("Find Analyzers on This Converter"), true));
    }
    // The analyzer grid's menu is its own.
    const QList<std::pair<QString, bool>> analyzerItems = menuItems(form.DBGrid2);
    // Four items leave no room for the search commands beside the two analyzer commands checked
    // below.
    QCOMPARE(analyzerItems.size(), 4);
    QCOMPARE(analyzerItems.value(2), std::pair(QStringLiteral("Add Analyzer..."), true));
    QCOMPARE(analyzerItems.value(3), std::pair(QStringLiteral("Edit Analyzer..."), true));
}

void FindAnalyzersWindowTest::findAnalyzersProbesEveryConverterAndShowsWhatAnswered()
{
    const MainForm form(*m_tool->program->fMain());
    auto* dialog = m_tool->program->fMain()->findChild<QDialog*>("dlgFindAnalyzers");
    QVERIFY(dialog);
    // Returns while the search is still running, so the checks that follow see the window in the
    // middle of it.
    chooseFromMenu(form.DBGrid4, QStringLiteral("Find Analyzers"));
    QVERIFY(dialog->isVisible());
    QVERIFY(!form.bScanCon->isEnabled());
    QVERIFY(!form.bGetConfig->isEnabled());
    QVERIFY(form.bUpdateCon->isEnabled());
    QCOMPARE(menuItems(form.DBGrid3).value(2), std::pair(QStringLiteral("Find Analyzers"), false));

    // The wait keeps the event loop running, which lets the search proceed; Get Config coming back
    // is taken as its end.
    QTRY_VERIFY_WITH_TIMEOUT(form.bGetConfig->isEnabled(), 60000);
    QVERIFY(form.bScanCon->isEnabled());
    QVERIFY(!dialog->isVisible());
    // The closed dialog is only hidden and keeps its last texts.
    QCOMPARE(dialog->findChild<QLabel*>("lConverters")->text(), QStringLiteral("Converters: 3 of 3"));
    // Three numbers on the first converter (1, 2, 5) and one on the second (3); the third refused.
    QCOMPARE(dialog->findChild<QLabel*>("lAnalyzersFound")->text(), QStringLiteral("Analyzers found: 4"));
    QVERIFY(m_tool->messages.isEmpty());

    QCOMPARE(converterDisc(1), QStringLiteral("1, 2, 5"));
    QCOMPARE(converterDisc(2), QStringLiteral("3"));
    QCOMPARE(converterDisc(3), QStringLiteral("refused"));
    // Numbers 2 and 5 answered on the first converter, and no analyzer row has them.
    QCOMPARE(converterDisc(1, Qt::ToolTipRole), QStringLiteral("Not registered: 2, 5"));
    QCOMPARE(converterDisc(1, Qt::BackgroundRole), QVariant(DifferenceTint).toString());
    // Number 3 is registered as analyzer 23, so nothing is left to report for converter 2.
    QCOMPARE(converterDisc(2, Qt::ToolTipRole), QString());
}

void FindAnalyzersWindowTest::registeredAnalyzersShowWhetherTheyAnswered()
{
    const MainForm form(*m_tool->program->fMain());
    // Guards what analyzerCell() assumes when it gets an empty title.
    QCOMPARE(form.DBGrid2->model()->headerData(form.DBGrid2->model()->columnCount() - 1, Qt::Horizontal).toString(),
             QString());
    QCOMPARE(analyzerCell(11, {}), QStringLiteral("Answered"));
    QCOMPARE(analyzerCell(17, {}), QStringLiteral("No answer"));
    QCOMPARE(analyzerCell(23, {}), QStringLiteral("Answered"));
    QCOMPARE(analyzerCell(31, {}), QString()); // its converter refused: nothing was asked
    QCOMPARE(analyzerCell(17, {}, Qt::ToolTipRole), QStringLiteral("Registered at MODBUS number 7: no answer"));
    QCOMPARE(analyzerCell(17, "MODBUSNo", Qt::BackgroundRole), QVariant(DifferenceTint).toString());
    QCOMPARE(analyzerCell(11, {}, Qt::BackgroundRole), QString());
    QCOMPARE(analyzerCell(17, "MODBUSNo"), QStringLiteral("7"));
}

void FindAnalyzersWindowTest::registeringWhatAnsweredClearsTheTint()
{
    const MainForm form(*m_tool->program->fMain());
    // The command works on the grid's current row, so converter 1 is made current first.
    form.DBGrid4->setCurrentIndex(form.DBGrid4->model()->index(converterRow(1), 1));
    QStringList reviewed;
    // A repeating timer, because the review opens only after the menu has been dealt with, at a
    // moment not known here. It must be running before chooseFromMenu(), which does not return
    // until the review is closed.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, poll, [poll, &reviewed] {
        QWidget* review = QApplication::activeModalWidget();
        if (!review || review->objectName() != QStringLiteral("fChangeReview"))
            return;
        poll->deleteLater();
        // The lines are read before Apply is clicked, while the review is still open.
        const QAbstractItemModel* lines = review->findChild<QTableView*>(QStringLiteral("gChanges"))->model();
        for (int row = 0; row < lines->rowCount(); ++row)
            reviewed.append(lines->index(row, 3).data().toString());
        review->findChild<QPushButton*>(QStringLiteral("bApply"))->click();
    });
    poll->start(10);
    chooseFromMenu(form.DBGrid4, QStringLiteral("Register Found Analyzers"));
    QCOMPARE(reviewed, (QStringList{"2", "5"}));
    QCOMPARE(converterDisc(1, Qt::ToolTipRole), QString());
    QCOMPARE(converterDisc(1, Qt::BackgroundRole), QString());
    // 1 and 7 were registered from the start, 2 and 5 are new. Number 7 stays although it did not
    // answer.
    QCOMPARE(m_tool->program->dm().analyzers().registeredNumbers(1), (QList<int>{1, 2, 5, 7}));
}

void FindAnalyzersWindowTest::stopEndsTheSearchAndKeepsTheWindowUsable()
{
    // The first converter again, now with its absent numbers silent: a whole range
    // takes about a minute, unless it is stopped.
    m_sims[0].reset();
    // The old simulator is destroyed beforehand because the new one uses the same host and port
    // 503; a plain assignment would start the new process while the old one still ran.
    m_sims[0] = std::make_unique<SimulatorProcess>(
        m_hosts.at(0), simArguments(1, {"--modbus", "tcp", "--modbus-analyzers", "1,2,5"}));
    QVERIFY2(m_sims[0]->isReady(), qPrintable(m_sims[0]->errorText()));
    const MainForm form(*m_tool->program->fMain());
    form.DBGrid4->setCurrentIndex(form.DBGrid4->model()->index(converterRow(1), 1));
    auto* dialog = m_tool->program->fMain()->findChild<QDialog*>("dlgFindAnalyzers");
    chooseFromMenu(form.DBGrid4, QStringLiteral("Find Analyzers on This Converter"));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>("lConverters")->text(), QStringLiteral("Converters: 0 of 1"));
    // The window stays usable meanwhile: the analyzer filter works.
    QTest::mouseClick(form.rSelected, Qt::LeftButton);
    QCOMPARE(m_tool->program->dm().analyzers().rowCount(), 4); // two of them registered from what answered
    QTest::mouseClick(form.rAll, Qt::LeftButton);

    auto* stop = dialog->findChild<QPushButton*>("bStop");
    QTest::mouseClick(stop, Qt::LeftButton);
    // Disabled at once, while the search itself may still need a moment to end.
    QVERIFY(!stop->isEnabled());
    // Ten seconds is far below the minute a whole range takes, so passing shows that Stop ended
    // the search.
    QTRY_VERIFY_WITH_TIMEOUT(form.bGetConfig->isEnabled(), 10000);
    QVERIFY(!dialog->isVisible());
    const QString disc = converterDisc(1);
    // What was found, and where the search stopped: never the look of a finished search.
    QVERIFY2(QRegularExpression(QStringLiteral("^(stopped at \\d+|1(, 2(, 5)?)? \\(stopped at \\d+\\))$"))
                 .match(disc)
                 .hasMatch(),
             qPrintable(disc));
    QCOMPARE(converterDisc(2), QStringLiteral("3")); // not probed this time: kept
}

void FindAnalyzersWindowTest::theFindingsAreStoredInTheFile()
{
    // Read while the program still runs; the stopping point varies, so the file is compared with
    // this text and not with a constant.
    const QString disc = converterDisc(1);
    // The program is ended before its file is queried, so the query sees what it left behind.
    m_tool->stop();
    const QList<QVariantList> rows
        = queryRows(m_tool->registryPath, QStringLiteral("SELECT ID, MODBUSDisc FROM converter ORDER BY ID"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].value(1).toString(), disc);
    QCOMPARE(rows[1].value(1).toString(), QStringLiteral("3"));
    QCOMPARE(rows[2].value(1).toString(), QStringLiteral("refused"));
}

QTEST_MAIN(FindAnalyzersWindowTest)
#include "FindAnalyzersWindowTest.moc"
