// The converter view over real registry files: order, look-ups, edits, appends,
// deletes, the rules for written values, and the model it presents.

#include "ConverterView.h"
#include "RegistryFile.h"
#include "RegistryTestSupport.h"
#include "TableStore.h"
#include "ViewModel.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Short names for the three text columns used most below. In the look-up test the choice between
// Mac and Ip also decides which look-up method of the view is called.
constexpr ConverterColumn Mac = ConverterColumn::MacAddress;
constexpr ConverterColumn Ip = ConverterColumn::IPAddressAct;
constexpr ConverterColumn Name = ConverterColumn::DeviceNameAct;

// Rows holding one value each in `column`, IDs from 1, in that order.
QString rowsWithValues(ConverterColumn column, const QStringList& sqlValues)
{
    QString sql;
    // Each value is pasted into the SQL as it stands, so the caller writes the quotes: 'b' with
    // quotes is a text, null and 10 without them are a null and a number. The value is filled in
    // last, so a percent sign in it cannot be taken for a place marker.
    for (int i = 0; i < sqlValues.size(); ++i)
        sql += QStringLiteral("insert into converter (ID, %1) values (%2, %3);\n")
                   .arg(columnName(column))
                   .arg(i + 1)
                   .arg(sqlValues[i]);
    return sql;
}

// Logs, per column, every UPDATE that names the column, whether or not its value changes.
QString updateLogTriggers()
{
    QString sql = QStringLiteral("create table sent (name text);\n");
    for (const char* column :
         {"MacAddress", "DeviceNameReg", "DeviceNameAct", "IPAddressReg", "IPAddressAct", "DHCPAct", "MODBUSParReg",
          "MODBUSParAct", "PortReg", "PortAct", "MODBUSDisc", "Status"}) {
        // SQLite fires an "update of" trigger when the column stands in the SET list, even if the
        // value written equals the old one. One row in sent therefore means the column was sent,
        // which a comparison of values before and after could not show. ID has no trigger, so an
        // update naming it would leave no trace here.
        sql += QStringLiteral("create trigger sent_%1 after update of %1 on converter begin insert into sent values "
                              "('%1'); end;\n")
                   .arg(QLatin1String(column));
    }
    return sql;
}

QStringList ids(const ConverterView& view)
{
    // Reads the live rows in their present order. While the view is frozen these differ from the
    // rows a model displays, as freezeKeepsDisplayedRows relies on.
    return liveColumn(view, ConverterColumn::ID);
}

// A column of the file by its name, for the columns the tool does not name itself.
int columnNamed(const ConverterView& view, const QString& name)
{
    return view.columnIndex(name);
}

} // namespace

// Drives a ConverterView over an SQLite file made anew for each run, and compares three things
// after each operation: the live rows, the file's content as read by SQL, and what a ViewModel
// presents. Qt Test calls the private slots itself: a slot ending in _data fills a table, and the
// slot of the same name without the ending runs once per table row and fetches its values. init
// and cleanup run around each such run, so no file or locale setting passes from one to the next.
// Statement logs and signal spies are set up after the file is open, so they count just what the
// tested calls cause.
class ConverterViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void orderBy_data();
    void orderBy();
    void orderDependsOnlyOnColumnAndReadOrder();
    void lookUp_data();
    void lookUp();
    void lookUpFindsExactTextAmongCollationEqualTexts();
    void twoLookUpsLeaveTheLastOrder();
    void editSendsOnlyChangedColumns_data();
    void editSendsOnlyChangedColumns();
    void editOfOrderColumnMovesRow();
    void appendStoresAndPlacesRow();
    void deleteMovesCurrentRow_data();
    void deleteMovesCurrentRow();
    void deleteRefusedByForeignKeyLosesNothing();
    void writtenTextRules_data();
    void writtenTextRules();
    void integerColumnRules_data();
    void integerColumnRules();
    void refusedAppendSendsNothing();
    void extraColumnsSurviveEdits();
    void declaredTypesOfTheFileDecide_data();
    void declaredTypesOfTheFileDecide();
    void freezeKeepsDisplayedRows();
    void modelSignalsFollowLiveChanges();
    void readingAgainKeepsTheOrderAndTheCurrentRow_data();
    void readingAgainKeepsTheOrderAndTheCurrentRow();
    void closedViewRefusesOperations();

private:
    QString makeFile(const QString& extraSql);

    // One folder per run, deleted with its files when the pointer is reset. The registries are
    // local to the test slots, so they are destroyed before cleanup removes the folder under them.
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Runs before each table row too, not just before each test slot. If the check here fails, Qt Test
// does not run the test that would need the folder.
void ConverterViewTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void ConverterViewTest::cleanup()
{
    // Two tests change the default locale, which is shared by the whole process. A failed QCOMPARE
    // returns from the test at once, so a reset at the end of those tests could be skipped; here
    // it is reached either way.
    QLocale::setDefault(QLocale::system());
    m_folder.reset();
}

// extraSql may insert into converter and analyzer without creating them, and may alter converter,
// so it has to run after the helper has made the tables.
QString ConverterViewTest::makeFile(const QString& extraSql)
{
    return makeRegistryFile(m_folder->path(), extraSql);
}

// The values get the IDs 1, 2, 3, 4 by position, and orderedIds lists those IDs as they should
// stand after ordering.
void ConverterViewTest::orderBy_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<ConverterColumn>("column");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("orderedIds");

    QTest::newRow("addresses sort as text")
        << "C" << Ip << QStringList{"'10.0.0.2'", "'10.0.0.10'", "'9.0.0.1'", "'10.0.0.1'"}
        << QStringList{"4", "2", "1", "3"};
    QTest::newRow("empty text first, nulls last")
        << "C" << Ip << QStringList{"null", "'b'", "''", "'a'"} << QStringList{"3", "4", "2", "1"};
    // The sort must be stable: both 'A' rows come first as 2, 4 and both 'B' rows follow as 1, 3,
    // each pair in the order it was read.
    QTest::newRow("equal values keep the read order")
        << "C" << Mac << QStringList{"'B'", "'A'", "'B'", "'A'"} << QStringList{"2", "4", "1", "3"};
    // By character code capitals come before small letters: A (4), B (2), a (3), b (1). The en_US
    // row below has the same values and gives a, A, b, B, which is 3, 4, 1, 2.
    QTest::newRow("case counts in the C locale")
        << "C" << Mac << QStringList{"'b'", "'B'", "'a'", "'A'"} << QStringList{"4", "2", "3", "1"};
    QTest::newRow("case counts in the linguistic order of en_US")
        << "en_US" << Mac << QStringList{"'b'", "'B'", "'a'", "'A'"} << QStringList{"3", "4", "1", "2"};
    // As text, 10 and 100 would both come before 9. As numbers the order is 9 (ID 2), 10 (ID 1),
    // 100 (ID 3), with the null at the end as for texts.
    QTest::newRow("integers compare as numbers")
        << "C" << ConverterColumn::DHCPAct << QStringList{"10", "9", "100", "null"} << QStringList{"2", "1", "3", "4"};
}

void ConverterViewTest::orderBy()
{
    QFETCH(QString, locale);
    QFETCH(ConverterColumn, column);
    QFETCH(QStringList, values);
    QFETCH(QStringList, orderedIds);

    // Set before the registry is opened, so that opening and ordering both happen under the locale
    // of this table row.
    QLocale::setDefault(QLocale(locale));
    Registry registry(makeFile(rowsWithValues(column, values)));
    ConverterView& view = registry.converters();
    QCOMPARE(ids(view), (QStringList{"1", "2", "3", "4"}));
    // Row 2 holds ID 3 in the order read. Ordering takes it to row 3 in the address case and to
    // row 0 in the en_US case, so a view that kept the row number instead of the row would be
    // caught.
    view.setCurrentRow(2);

    view.orderBy(column);
    QCOMPARE(ids(view), orderedIds);
    QCOMPARE(view.orderColumn(), std::optional(column));
    QCOMPARE(view.currentId(), 3); // the same row, wherever it went
    QCOMPARE(view.currentRow(), int(orderedIds.indexOf(QStringLiteral("3"))));
}

void ConverterViewTest::orderDependsOnlyOnColumnAndReadOrder()
{
    Registry registry(makeFile(
        converterRows({"1, 'C', '10.0.0.2'", "2, 'A', '10.0.0.1'", "3, 'B', '10.0.0.2'", "4, 'A', '10.0.0.2'"})));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    // The MAC order is 2, 4, 3, 1. A stable sort applied on top of it would leave the three equal
    // addresses as 4, 3, 1; the expected 1, 3, 4 comes out only if each sort starts from the order
    // read.
    view.orderBy(Mac);
    view.orderBy(Ip);
    // Rows with equal addresses stay in the order read, not in the MAC order they came from.
    QCOMPARE(ids(view), (QStringList{"2", "1", "3", "4"}));

    QSignalSpy layoutChanges(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy currentRowChanges(&view, &ConverterView::currentRowChanged);
    view.setCurrentRow(3);
    // Making row 3 current may send the signal by itself, so the count starts again here. What
    // follows then shows that ordering by the column already in use does nothing: no layout
    // change, no signal, same current row.
    currentRowChanges.clear();
    view.orderBy(Ip);
    QCOMPARE(ids(view), (QStringList{"2", "1", "3", "4"}));
    QCOMPARE(layoutChanges.count(), 0);
    QCOMPARE(currentRowChanges.count(), 0);
    QCOMPARE(view.currentRow(), 3);
}

void ConverterViewTest::lookUp_data()
{
    QTest::addColumn<QString>("changeSql");
    QTest::addColumn<ConverterColumn>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<qint64>("currentId");
    QTest::addColumn<QStringList>("orderedIds");

    const QStringList byMac{"2", "4", "1", "5", "3"};
    const QStringList byIp{"4", "3", "1", "5", "2"};
    QTest::newRow("MAC found") << "" << Mac << "00-00-00-00-00-0A" << true << qint64(5) << byMac;
    QTest::newRow("MAC with other case is another MAC")
        << "" << Mac << "00-00-00-00-00-0a" << true << qint64(3) << byMac;
    // A failed look-up still has an effect: the rows are now ordered by MAC. The current row stays
    // ID 1, the row that was current after opening, although its row number goes from 0 to 2.
    QTest::newRow("MAC not found keeps the row, leaves the order")
        << "" << Mac << "00-00-00-00-00-02" << false << qint64(1) << byMac;
    QTest::newRow("first of equal MACs in the current order")
        << "" << Mac << "00-00-00-00-00-01" << true << qint64(2) << byMac;
    QTest::newRow("IP found, first of two") << "" << Ip << "10.0.0.2" << true << qint64(1) << byIp;
    QTest::newRow("empty text finds the empty address") << "" << Ip << "" << true << qint64(4) << byIp;
    QTest::newRow("IP not found") << "" << Ip << "10.0.0.1" << false << qint64(1) << byIp;
    // With the address of ID 4 set to null, no empty text is left in the column. The two nulls
    // stand at the end in read order, 2 then 4, and a search for empty text must not take either
    // of them as a match.
    QTest::newRow("empty text never finds a null address")
        << "update converter set IPAddressAct=null where ID=4;" << Ip << "" << false << qint64(1)
        << QStringList{"3", "1", "5", "2", "4"};
}

void ConverterViewTest::lookUp()
{
    QFETCH(QString, changeSql);
    QFETCH(ConverterColumn, column);
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(qint64, currentId);
    QFETCH(QStringList, orderedIds);

    // changeSql is appended after the inserts, so it can change rows that already exist; in all
    // table rows but the last it is empty.
    Registry registry(makeFile(converterRows({"1, '00-00-00-00-00-03', '10.0.0.2'", "2, '00-00-00-00-00-01', null",
                                              "3, '00-00-00-00-00-0a', '10.0.0.10'", "4, '00-00-00-00-00-01', ''",
                                              "5, '00-00-00-00-00-0A', '10.0.0.2'"})
                               + changeSql));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    // Captures by reference and is called twice with the same input: once from the order read, and
    // once from the order the first call left behind.
    const auto lookUp = [&] { return column == Mac ? view.lookUpByMac(text) : view.lookUpByActualIp(text); };

    QCOMPARE(lookUp(), found);
    QCOMPARE(view.currentId(), currentId);
    QCOMPARE(view.orderColumn(), std::optional(column));
    QCOMPARE(ids(view), orderedIds);

    // Again in the order it left: no second sort, same outcome.
    QSignalSpy layoutChanges(&model, &QAbstractItemModel::layoutChanged);
    QCOMPARE(lookUp(), found);
    QCOMPARE(view.currentId(), currentId);
    QCOMPARE(layoutChanges.count(), 0);
}

void ConverterViewTest::lookUpFindsExactTextAmongCollationEqualTexts()
{
    // The linguistic order ignores control characters, so both texts sort as equals.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    // char(1) puts the control character U+0001 after AB. In the order by MAC the rows stand as 3,
    // 1, 2: AA first, then the two texts that compare as equal, in the order read.
    Registry registry(makeFile(converterRows({"1, 'AB' || char(1), ''", "2, 'AB', ''", "3, 'AA', ''"})));
    ConverterView& view = registry.converters();
    // Finding a text that compares as equal is not enough. The first of the equal rows is ID 1,
    // whose text has the extra character, so the look-up has to go on through the equal rows until
    // the text is exactly the same, which is ID 2.
    QVERIFY(view.lookUpByMac(QStringLiteral("AB")));
    QCOMPARE(view.currentId(), 2);
    QVERIFY(view.lookUpByMac(QStringLiteral("AB\u0001")));
    QCOMPARE(view.currentId(), 1);
    // This text sorts as equal to two rows but is identical to neither, so the look-up must fail
    // and leave ID 1 current.
    QVERIFY(!view.lookUpByMac(QStringLiteral("AB\u0002")));
    QCOMPARE(view.currentId(), 1);
}

// The second look-up has to order by address before it searches, since the rows then stand in MAC
// order 2, 1, 3. The order of the first look-up is not restored afterwards.
void ConverterViewTest::twoLookUpsLeaveTheLastOrder()
{
    Registry registry(makeFile(converterRows({"1, 'B', '10.0.0.3'", "2, 'A', '10.0.0.2'", "3, 'C', '10.0.0.1'"})));
    ConverterView& view = registry.converters();
    QVERIFY(view.lookUpByMac(QStringLiteral("B")));
    QVERIFY(view.lookUpByActualIp(QStringLiteral("10.0.0.2")));
    QCOMPARE(view.orderColumn(), std::optional(Ip));
    QCOMPARE(ids(view), (QStringList{"3", "2", "1"}));
    QCOMPARE(view.currentId(), 2);
}

void ConverterViewTest::editSendsOnlyChangedColumns_data()
{
    QTest::addColumn<ConverterValues>("values");
    QTest::addColumn<QStringList>("sentColumns");

    using enum ConverterColumn;
    QTest::newRow("one of three changed")
        << ConverterValues{{Name, "New"}, {Ip, "10.0.0.1"}, {DHCPAct, 1}} << QStringList{"DeviceNameAct"};
    QTest::newRow("nothing changed sends nothing")
        << ConverterValues{{Name, "Old"}, {DHCPAct, 1}, {PortReg, 502}} << QStringList{};
    // The given text has to be turned into the column's integer before it is compared with the
    // row. Compared as they are, "1" and 1 would count as a change and be sent for nothing.
    QTest::newRow("integers given as their text are unchanged")
        << ConverterValues{{DHCPAct, "1"}, {PortReg, "502"}} << QStringList{};
    QTest::newRow("null to empty text is a change")
        << ConverterValues{{MODBUSParAct, ""}} << QStringList{"MODBUSParAct"};
    // Empty text for an integer column means null, so DHCPAct goes from 1 to null. In the text
    // column above, empty text stays a value of its own and differs from null.
    QTest::newRow("empty text to null integer is a change") << ConverterValues{{DHCPAct, ""}} << QStringList{"DHCPAct"};
    QTest::newRow("several changed among unchanged")
        << ConverterValues{{Ip, "10.0.0.9"}, {Name, "Old"}, {Status, "Connected"}, {MODBUSParAct, QVariant()}}
        << QStringList{"IPAddressAct", "Status"};
}

void ConverterViewTest::editSendsOnlyChangedColumns()
{
    QFETCH(ConverterValues, values);
    QFETCH(QStringList, sentColumns);

    // Inserts do not fire the update triggers, so the table sent is still empty when the edit
    // begins.
    Registry registry(makeFile(updateLogTriggers()
                               + "insert into converter (ID, MacAddress, DeviceNameAct, IPAddressAct, DHCPAct, PortReg)"
                                 " values (1, 'M1', 'Old', '10.0.0.1', 1, 502);"
                                 "insert into converter (ID, MacAddress) values (2, 'M2');"));
    ConverterView& view = registry.converters();
    StatementLog log(registry.database());

    view.editAndStore(values);

    // All changed columns go out in a single UPDATE, and when nothing changed there is no
    // statement at all. This is checked before the test runs its own queries through the registry.
    QCOMPARE(log.sent().size(), sentColumns.isEmpty() ? 0 : 1);
    QStringList sent;
    for (const QVariantList& row : registry.query(QStringLiteral("select name from sent order by name")))
        sent.append(row.value(0).toString());
    // The triggers may fire in any order, so both lists are compared sorted by name.
    sentColumns.sort();
    QCOMPARE(sent, sentColumns);

    // The row and the file agree on every value given; the other row is untouched.
    for (const auto& [column, given] : values) {
        const QVariant inFile
            = registry.queryValue(QStringLiteral("select %1 from converter where ID=1").arg(columnName(column)));
        QVERIFY2(sameValue(view.currentValue(column), inFile), qPrintable(columnName(column)));
    }
    // Row 2 never had a name; if the UPDATE were not limited to the edited row's ID, it would have
    // one in the cases that change the name.
    QCOMPARE(registry.queryValue(QStringLiteral("select count(*) from converter where ID=2 and DeviceNameAct is null")),
             1);
    QCOMPARE(view.currentId(), 1);
}

// An edit of the column the rows are ordered by must put the row in its new place without a full
// new order. The model tester checks the model's rules at each signal, and the mirror is compared
// with the model after each step.
void ConverterViewTest::editOfOrderColumnMovesRow()
{
    Registry registry(makeFile(converterRows({"1, 'A', '10.0.0.1'", "2, 'B', '10.0.0.3'", "3, 'C', '10.0.0.5'"})));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ModelMirror mirror(model);
    view.orderBy(Ip);
    QSignalSpy currentRowChanges(&view, &ConverterView::currentRowChanged);

    view.editAndStore({{Ip, "10.0.0.4"}});
    QCOMPARE(ids(view), (QStringList{"2", "1", "3"}));
    QCOMPARE(view.currentId(), 1);
    QCOMPARE(view.currentRow(), 1);
    QCOMPARE(currentRowChanges.count(), 1);
    QVERIFY(mirror.matchesModel());

    // A row edited by key moves too; the current row stays the current row.
    view.editAndStoreById(3, {{Ip, "10.0.0.0"}});
    QCOMPARE(ids(view), (QStringList{"3", "2", "1"}));
    QCOMPARE(view.currentId(), 1);
    QCOMPARE(view.currentRow(), 2);
    QCOMPARE(currentRowChanges.count(), 2);
    QVERIFY(mirror.matchesModel());

    // An equal value goes after the rows read before it.
    view.editAndStoreById(3, {{Ip, "10.0.0.3"}});
    QCOMPARE(ids(view), (QStringList{"2", "3", "1"}));
    QVERIFY(mirror.matchesModel());
    QCOMPARE(registry.queryValue("select IPAddressAct from converter where ID=3"), QVariant("10.0.0.3"));
}

void ConverterViewTest::appendStoresAndPlacesRow()
{
    // The Note column is unknown to the tool and has a default, so the test can see whether the
    // view picks up a value that the file supplied by itself.
    Registry registry(makeFile(converterRows({"1, 'A', ''", "2, 'C', ''", "5, 'B', ''"})
                               + "alter table converter add column Note text default 'fresh';"));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ModelMirror mirror(model);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy currentRowChanges(&view, &ConverterView::currentRowChanged);
    StatementLog log(registry.database());

    // In the store's order a new row comes last.
    view.appendAndStore({{Mac, "D"}, {Name, "Pump  "}, {ConverterColumn::DHCPAct, QVariant()}});
    QCOMPARE(ids(view), (QStringList{"1", "2", "5", "6"}));
    QCOMPARE(view.currentId(), 6);
    QCOMPARE(view.currentRow(), 3);
    // A null is not sent: its column, like every column not given, takes the default.
    QCOMPARE(log.sent().value(0),
             QStringLiteral("insert into converter (\"MacAddress\",\"DeviceNameAct\") values (?,?)"));
    QCOMPARE(view.valueAt(view.currentRow(), columnNamed(view, "Note")), QVariant("fresh"));
    QCOMPARE(view.currentValue(Name), QVariant("Pump")); // as read back from the file
    QCOMPARE(registry.queryValue("select MacAddress || '|' || DeviceNameAct || '|' || Note from converter where ID=6"),
             QVariant("D|Pump|fresh"));

    // In MAC order it goes to its place, after the equal MAC already there.
    view.orderBy(Mac);
    // In MAC order the rows are A (1), B (5), C (2), D (6). The new B with ID 7 was read after ID
    // 5, so it goes behind it, to row 2.
    view.appendAndStore({{Mac, "B"}});
    QCOMPARE(ids(view), (QStringList{"1", "5", "7", "2", "6"}));
    QCOMPARE(view.currentId(), 7);
    QCOMPARE(view.currentRow(), 2);
    QCOMPARE(inserts.count(), 2);
    // The arguments of rowsInserted are the parent, the first row and the last row, so index 1 is
    // the row where the insert took place.
    QCOMPARE(inserts.last().at(1).toInt(), 2);
    QCOMPARE(currentRowChanges.count(), 2); // the re-sort left row 6 where it was
    QVERIFY(mirror.matchesModel());

    // With no value to send there is no column list to write, and SQL then needs the "default
    // values" form. The insert is the last logged statement but one, because the append logs one
    // more statement after it; hence the minus 2 below.
    view.appendAndStore({});
    QCOMPARE(view.currentId(), 8);
    QCOMPARE(view.currentValue(Mac), QVariant());
    QCOMPARE(log.sent().value(log.sent().size() - 2), QStringLiteral("insert into converter default values"));
    QCOMPARE(registry.queryValue("select count(*) from converter"), 6);
}

// A nextCurrentId of -1 stands for no current row, which is what an empty view reports.
void ConverterViewTest::deleteMovesCurrentRow_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<qint64>("nextCurrentId");

    const QStringList three{"1, 'A', ''", "2, 'B', ''", "3, 'C', ''"};
    QTest::newRow("the following row becomes current") << three << 1 << qint64(3);
    QTest::newRow("the first row deleted") << three << 0 << qint64(2);
    QTest::newRow("the last row deleted: the new last") << three << 2 << qint64(2);
    QTest::newRow("the only row deleted: none") << QStringList{"1, 'A', ''"} << 0 << qint64(-1);
}

void ConverterViewTest::deleteMovesCurrentRow()
{
    QFETCH(QStringList, rows);
    QFETCH(int, currentRow);
    QFETCH(qint64, nextCurrentId);

    Registry registry(makeFile(converterRows(rows)));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ModelMirror mirror(model);
    view.setCurrentRow(currentRow);
    // Taken before the delete, since afterwards currentId already names the next row.
    const qint64 deletedId = view.currentId();
    QSignalSpy currentRowChanges(&view, &ConverterView::currentRowChanged);

    view.deleteCurrent();
    QCOMPARE(view.currentId(), nextCurrentId);
    QCOMPARE(view.rowCount(), rows.size() - 1);
    // The signal must come even when the number stays the same. Deleting row 1 of three leaves 1
    // as the current row number, but it now means ID 3 instead of ID 2, and listeners have to show
    // another row.
    QCOMPARE(currentRowChanges.count(), 1);
    QVERIFY(mirror.matchesModel());
    QCOMPARE(registry.queryValue(QStringLiteral("select count(*) from converter where ID=%1").arg(deletedId)), 0);
    QCOMPARE(registry.queryValue("select count(*) from converter"), rows.size() - 1);
}

void ConverterViewTest::deleteRefusedByForeignKeyLosesNothing()
{
    // The analyzer row refers to converter 2, so SQLite refuses to delete that converter. SQLite
    // checks foreign keys only on connections where this is switched on, so the test also shows
    // that the registry's connection has it on.
    Registry registry(makeFile(converterRows({"1, 'A', ''", "2, 'B', ''"})
                               + "insert into analyzer (ID, ConverterID, AnalyzerName) values (1, 2, 'Meter');"));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    ModelMirror mirror(model);
    view.setCurrentRow(1);

    // The file has to accept the delete before the row leaves the view. Otherwise the view would
    // lack a row that the file still holds.
    QCOMPARE(failureText([&] { view.deleteCurrent(); }), QStringLiteral("FOREIGN KEY constraint failed"));
    QCOMPARE(ids(view), (QStringList{"1", "2"}));
    QCOMPARE(view.currentId(), 2);
    QVERIFY(mirror.matchesModel());
    QCOMPARE(registry.queryValue("select count(*) from converter"), 2);
    QCOMPARE(registry.queryValue("select count(*) from analyzer"), 1);

    // Nothing stays pending: the next statement stands on its own.
    view.setCurrentRow(0);
    // No analyzer refers to ID 1, so this delete goes through. A transaction left open by the
    // refused one could disturb it.
    view.deleteCurrent();
    QCOMPARE(registry.queryValue("select group_concat(ID) from converter"), QVariant("2"));
}

// inRow is what the view holds right after an edit, inFile what the file holds. They differ where
// blanks at the end are cut: the row keeps the text as given until it is read again, while the
// file gets the shorter text.
void ConverterViewTest::writtenTextRules_data()
{
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<QVariant>("inRow");
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<QVariant>("inFile");

    QTest::newRow("blanks and controls at the end are left off in the file")
        << QVariant("Boiler \t\r\n\x1f ") << QVariant("Boiler \t\r\n\x1f ") << "text" << QVariant("Boiler");
    QTest::newRow("leading and inner blanks stay")
        << QVariant("  Bo  iler") << QVariant("  Bo  iler") << "text" << QVariant("  Bo  iler");
    // The zero character ends the text in both places, so "ab", zero, "cd" becomes "ab" in the row
    // and in the file.
    QTest::newRow("a text ends at its first zero character")
        << QVariant(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")) << QVariant("ab") << "text"
        << QVariant("ab");
    QTest::newRow("empty text is stored as empty text") << QVariant("") << QVariant("") << "text" << QVariant("");
    QTest::newRow("only blanks are stored as empty text")
        << QVariant("   ") << QVariant("   ") << "text" << QVariant("");
    // QVariant(QString()) holds a string, though a null one, and so counts as empty text. Only a
    // QVariant without any value, as in the next row, is written as null.
    QTest::newRow("a null QString is an empty text") << QVariant(QString()) << QVariant("") << "text" << QVariant("");
    QTest::newRow("no value is null") << QVariant() << QVariant() << "null" << QVariant();
    // The limit is 32767 characters and applies to the row as well as to the file, unlike the cut
    // of blanks at the end.
    QTest::newRow("long text is cut") << QVariant(QString(40000, u'x')) << QVariant(QString(32767, u'x')) << "text"
                                      << QVariant(QString(32767, u'x'));
    QTest::newRow("a number in a text column is its text")
        << QVariant(502) << QVariant("502") << "text" << QVariant("502");
    QTest::newRow("non-Latin text") << QVariant(QStringLiteral("Ölçer ünitesi"))
                                    << QVariant(QStringLiteral("Ölçer ünitesi")) << "text"
                                    << QVariant(QStringLiteral("Ölçer ünitesi"));
}

void ConverterViewTest::writtenTextRules()
{
    QFETCH(QVariant, given);
    QFETCH(QVariant, inRow);
    QFETCH(QString, fileType);
    QFETCH(QVariant, inFile);

    // The name starts as Old so that each given value is a real change. From a null start the "no
    // value" case would count as unchanged, and nothing would be sent.
    Registry registry(makeFile(converterRows({"1, 'A', ''"}) + "update converter set DeviceNameAct='Old';"));
    ConverterView& view = registry.converters();
    view.editAndStore({{Name, given}});

    QVERIFY2(sameValue(view.currentValue(Name), inRow), qPrintable(view.currentValue(Name).toString()));
    // typeof is asked for as well because a null and an empty text look alike once they are turned
    // into strings.
    const QList<QVariantList> file
        = registry.query("select typeof(DeviceNameAct), DeviceNameAct from converter where ID=1");
    QCOMPARE(file.first().value(0).toString(), fileType);
    QVERIFY2(sameValue(file.first().value(1), inFile), qPrintable(file.first().value(1).toString()));
}

// An empty failure text means that the value is accepted, and stored then says what the column
// must hold. In the refused cases stored is not looked at.
void ConverterViewTest::integerColumnRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QVariant>("stored");

    QTest::newRow("letters are refused") << "abc"
                                         << "'abc' is not a valid integer value for column PortReg" << QVariant();
    QTest::newRow("digits then letters are refused")
        << "12x"
        << "'12x' is not a valid integer value for column PortReg" << QVariant();
    QTest::newRow("a decimal is refused") << "1.5"
                                          << "'1.5' is not a valid integer value for column PortReg" << QVariant();
    // Blanks at the end are cut before the text is checked, so the tab and the space do not appear
    // in the message, while the blank inside stays.
    QTest::newRow("the message shows the text as written")
        << "ab c \t"
        << "'ab c' is not a valid integer value for column PortReg" << QVariant();
    // Twenty nines exceed 9223372036854775807, the largest signed 64-bit integer. The text must be
    // refused and not cut down or turned into a decimal number.
    QTest::newRow("too large for 64 bits is refused")
        << "99999999999999999999"
        << "'99999999999999999999' is not a valid integer value for column PortReg" << QVariant();
    QTest::newRow("a whole number with a trailing blank") << "502 "
                                                          << "" << QVariant(502);
    QTest::newRow("a negative number") << "-7"
                                       << "" << QVariant(-7);
    QTest::newRow("empty text becomes null") << ""
                                             << "" << QVariant();
    QTest::newRow("blanks become null") << "  "
                                        << "" << QVariant();
}

void ConverterViewTest::integerColumnRules()
{
    QFETCH(QString, text);
    QFETCH(QString, failure);
    QFETCH(QVariant, stored);

    // PortReg starts at 9, so that a change to null can be told from no change.
    Registry registry(makeFile(converterRows({"1, 'A', ''"}) + "update converter set PortReg=9, DeviceNameReg='Old';"));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    ModelMirror mirror(model);
    StatementLog log(registry.database());

    const QString got = failureText([&] {
        // A good value for DeviceNameReg goes along with the tested one. If PortReg is refused,
        // the name must not be stored either, so all values have to be checked before the first
        // one is applied or sent.
        view.editAndStore({{ConverterColumn::DeviceNameReg, "New"}, {ConverterColumn::PortReg, text}});
    });
    if (!failure.isEmpty()) {
        QCOMPARE(got, failure);
        QCOMPARE(log.sent(), QStringList()); // refused before anything was sent
        QCOMPARE(view.currentValue(ConverterColumn::DeviceNameReg), QVariant("Old"));
        QCOMPARE(view.currentValue(ConverterColumn::PortReg), QVariant(9));
        // Joining both columns checks them in one query: "Old9" comes out only if neither has
        // changed, and a null in either would make the whole result null.
        QCOMPARE(registry.queryValue("select DeviceNameReg || PortReg from converter"), QVariant("Old9"));
        QVERIFY(mirror.matchesModel());
        return;
    }
    QCOMPARE(got, QStringLiteral("<no failure>"));
    QVERIFY(sameValue(view.currentValue(ConverterColumn::PortReg), stored));
    const QList<QVariantList> file = registry.query("select typeof(PortReg), PortReg from converter");
    QCOMPARE(file.first().value(0).toString(), stored.isValid() ? QStringLiteral("integer") : QStringLiteral("null"));
    QVERIFY(sameValue(file.first().value(1), stored));
    // The model shows a null as an empty string, while currentValue keeps it as a QVariant without
    // a value. Code that must tell null from empty text has to ask the view.
    QCOMPARE(model.data(model.index(0, columnNamed(view, "PortReg"))), stored.isValid() ? stored : QVariant(QString()));
    QVERIFY(mirror.matchesModel());
}

void ConverterViewTest::refusedAppendSendsNothing()
{
    // The tool's column list still names Status, but this file no longer has it. An edit or append
    // that uses the column must therefore fail in the view, with a message that names the column,
    // before any SQL is built.
    Registry registry(makeFile(converterRows({"1, 'A', ''"}) + "alter table converter drop column Status;"));
    ConverterView& view = registry.converters();
    StatementLog log(registry.database());
    QCOMPARE(failureText([&] {
                 view.appendAndStore({{Mac, "B"}, {ConverterColumn::PortAct, "port"}});
             }),
             QStringLiteral("'port' is not a valid integer value for column PortAct"));
    QCOMPARE(log.sent(), QStringList());
    QCOMPARE(view.rowCount(), 1);
    QCOMPARE(view.currentId(), 1);
    // Name would be a valid change, yet it is not sent on its own: one unknown column refuses the
    // whole edit.
    QCOMPARE(failureText([&] {
                 view.editAndStore({{Name, "x"}, {ConverterColumn::Status, 1}});
             }),
             QStringLiteral("ConverterView: the converter table has no column Status"));
    QCOMPARE(failureText([&] {
                 view.appendAndStore({{Mac, "B"}, {ConverterColumn::Status, "new"}});
             }),
             QStringLiteral("ConverterView: the converter table has no column Status"));
    QCOMPARE(log.sent(), QStringList());
}

void ConverterViewTest::extraColumnsSurviveEdits()
{
    // A column name with quotes in it, which has to be written with each quote doubled in SQL. It
    // shows whether names from the file are quoted properly when a statement is put together.
    const QString quotedColumn = QStringLiteral("Site \"A\"");
    Registry registry(makeFile(converterRows({"1, 'A', ''"})
                               + "alter table converter add column Note text;"
                                 "alter table converter add column \"Site \"\"A\"\"\" integer;"
                                 "update converter set Note='keep', \"Site \"\"A\"\"\"=3;"));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    QCOMPARE(view.columnNames(),
             (QStringList{"ID", "MacAddress", "DeviceNameReg", "DeviceNameAct", "IPAddressReg", "IPAddressAct",
                          "DHCPAct", "MODBUSParReg", "MODBUSParAct", "PortReg", "PortAct", "MODBUSDisc", "Status",
                          "Note", quotedColumn}));
    // The thirteen columns the tool knows take the indexes 0 to 12, so Note is column 13 and the
    // quoted name is column 14, in the order they were added.
    QCOMPARE(model.headerData(14, Qt::Horizontal), QVariant(quotedColumn));
    QCOMPARE(model.data(model.index(0, 13)), QVariant("keep"));

    view.editAndStore({{Name, "Pump"}, {Ip, "10.0.0.1"}});
    view.lookUpByActualIp(QStringLiteral("10.0.0.1"));
    // The store writes any column of the file: an integer column, whatever its name.
    TableStore store(QStringLiteral("ConverterView"), QStringLiteral("converter"),
                     QStringLiteral("select * from converter"));
    // This store is opened from its own read and works beside the view. Its update goes straight
    // to the file, and the view is not told of it.
    store.open(registry.database(), store.read(registry.database()));
    const int site = columnNamed(view, quotedColumn);
    // prepare turns the text "4" into the value to bind for this column, and the row is picked by
    // the ID column and the key 1.
    store.update({site}, {store.prepare(site, QStringLiteral("4")).boundValue}, columnNamed(view, "ID"), 1);
    QCOMPARE(
        registry.queryValue("select Note || '|' || typeof(\"Site \"\"A\"\"\") || '|' || \"Site \"\"A\"\"\" || '|' || "
                            "DeviceNameAct from converter"),
        QVariant("keep|integer|4|Pump"));
    QCOMPARE(view.valueAt(view.currentRow(), columnNamed(view, "Note")), QVariant("keep"));
}

void ConverterViewTest::declaredTypesOfTheFileDecide_data()
{
    QTest::addColumn<ConverterColumn>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("fileType");

    using enum ConverterColumn;
    QTest::newRow("PortReg TEXT keeps letters") << PortReg << "abc "
                                                << ""
                                                << "text";
    QTest::newRow("PortReg TEXT keeps a number as text") << PortReg << "502"
                                                         << ""
                                                         << "text";
    // What counts is the type declared in the file, not the type that the tool's usual tables give
    // the column. "unsigned big int" is treated as an integer column, so "on" is refused.
    QTest::newRow("UNSIGNED BIG INT is an integer column") << DHCPAct << "on"
                                                           << "'on' is not a valid integer value for column DHCPAct"
                                                           << "";
    // NUMERIC is not taken as an integer type, so the text is passed on unchecked. SQLite turns
    // only texts that look like numbers into numbers in such a column, so "n/a" stays text.
    QTest::newRow("NUMERIC is not an integer column") << PortAct << "n/a"
                                                      << ""
                                                      << "text";
}

void ConverterViewTest::declaredTypesOfTheFileDecide()
{
    QFETCH(ConverterColumn, column);
    QFETCH(QString, text);
    QFETCH(QString, failure);
    QFETCH(QString, fileType);

    // makeFile is not used here, because the test needs its own declared types: PortReg as TEXT,
    // PortAct as numeric and DHCPAct as unsigned big int.
    const QString path = m_folder->filePath(QStringLiteral("Data.db"));
    QCOMPARE(
        runSql(path,
               QStringLiteral("create table converter (ID integer primary key, MacAddress text, DeviceNameReg text,"
                              " DeviceNameAct text, IPAddressReg text, IPAddressAct text, DHCPAct unsigned big int,"
                              " MODBUSParReg text, MODBUSParAct text, PortReg TEXT, PortAct numeric, MODBUSDisc text,"
                              " Status text);"
                              "create table analyzer (ID integer primary key, ConverterID integer, AnalyzerName text,"
                              " MODBUSNo integer, CTRFReg text, CTRFAct text, Description text);"
                              "insert into converter (ID, MacAddress) values (1, 'A');")),
        QString());
    Registry registry(path, Registry::WithReset);
    ConverterView& view = registry.converters();

    const QString got = failureText([&] { view.editAndStore({{column, text}}); });
    QCOMPARE(got, failure.isEmpty() ? QStringLiteral("<no failure>") : failure);
    if (failure.isEmpty()) {
        const QList<QVariantList> file
            = registry.query(QStringLiteral("select typeof(%1), %1 from converter").arg(columnName(column)));
        QCOMPARE(file.first().value(0).toString(), fileType);
        // The text is compared after the same cut of blanks as on writing: "abc " must be found as
        // "abc".
        QCOMPARE(file.first().value(1).toString(), textAsWritten(text));
    }
}

void ConverterViewTest::freezeKeepsDisplayedRows()
{
    Registry registry(makeFile(converterRows({"1, 'C', '10.0.0.1'", "2, 'A', '10.0.0.2'", "3, 'B', '10.0.0.3'"})));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ModelMirror mirror(model);
    view.setCurrentRow(1);
    // A plain index is enough here. It is used only while the view is frozen, and during that time
    // the model must not change at all.
    const QModelIndex macCell = model.index(1, columnNamed(view, "MacAddress"));

    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy layoutChanges(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy dataChanges(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy currentRowChanges(&view, &ConverterView::currentRowChanged);

    // While frozen, the live rows go through this: B is found, which orders by MAC as 2, 3, 1; ID
    // 3 gets a new address; ID 4 is added; C, which is ID 1, is found and deleted, and ID 4
    // becomes current; ordering by ID gives 2, 3, 4. The model must show none of it.
    view.freeze();
    QVERIFY(view.lookUpByMac(QStringLiteral("B")));
    view.editAndStore({{Ip, "10.0.0.9"}});
    view.appendAndStore({{Mac, "D"}});
    QVERIFY(view.lookUpByMac(QStringLiteral("C")));
    view.deleteCurrent();
    view.orderBy(ConverterColumn::ID);

    // Live: 2 A, 3 B (edited), 4 D; displayed: the three rows as they were.
    QCOMPARE(ids(view), (QStringList{"2", "3", "4"}));
    // One row was added and one deleted, so the count is 3 in both sets of rows and proves little
    // by itself. The cell values below tell them apart: ID 1 is gone from the live rows but still
    // displayed in row 0.
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.data(macCell), QVariant("A"));
    QCOMPARE(model.data(model.index(0, 0)), QVariant(1));
    QCOMPARE(model.displayedCurrentRow(), 1);
    for (QSignalSpy* spy : {&inserts, &removals, &layoutChanges, &dataChanges, &resets, &currentRowChanges})
        QCOMPARE(spy->count(), 0);

    // A row picked in the frozen display makes its live row current.
    model.setDisplayedCurrentRow(2);
    QCOMPARE(model.displayedCurrentRow(), 2);
    QCOMPARE(view.currentId(), 3);
    QCOMPARE(currentRowChanges.count(), 0);

    // The many changes made while frozen are not replayed one by one. A single reset hands over
    // the live rows, and a single currentRowChanged follows for the row that is now current.
    view.unfreeze();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(currentRowChanges.count(), 1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.data(model.index(1, columnNamed(view, "IPAddressAct"))), QVariant("10.0.0.9"));
    QCOMPARE(model.displayedCurrentRow(), view.currentRow());
    QCOMPARE(view.currentRow(), 1);
    QVERIFY(mirror.matchesModel());
    for (QSignalSpy* spy : {&inserts, &removals, &layoutChanges, &dataChanges})
        QCOMPARE(spy->count(), 0);
}

void ConverterViewTest::modelSignalsFollowLiveChanges()
{
    Registry registry(
        makeFile(converterRows({"1, 'C', '10.0.0.30'", "2, 'A', '10.0.0.2'", "3, 'B', null", "4, 'E', '10.0.0.10'"})));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ModelMirror mirror(model);
    // A persistent index must follow its row through moves, inserts and deletes. That works only
    // if the model updates such indexes on every layout change, so it is checked after each new
    // order.
    const QPersistentModelIndex secondRow = model.index(1, 1); // ID 2, MAC A

    view.orderBy(Ip);
    QVERIFY(mirror.matchesModel());
    QCOMPARE(secondRow.data(), QVariant("A"));
    QCOMPARE(secondRow.row(), 1);

    view.orderBy(Mac);
    QVERIFY(mirror.matchesModel());
    QCOMPARE(secondRow.row(), 0);

    view.appendAndStore({{Mac, "D"}, {Ip, "10.0.0.4"}});
    QVERIFY(mirror.matchesModel());
    QVERIFY(view.lookUpByActualIp(QStringLiteral("10.0.0.30")));
    QVERIFY(mirror.matchesModel());
    // The new address moves ID 1 from row 2 to the front. The name changes in the same edit, so
    // the model has to report both a move and changed data.
    view.editAndStore({{Ip, "10.0.0.1"}, {Name, "Meter"}});
    QVERIFY(mirror.matchesModel());
    view.editAndStoreById(3, {{Ip, "10.0.0.5"}});
    QVERIFY(mirror.matchesModel());
    QVERIFY(view.lookUpByMac(QStringLiteral("E")));
    view.deleteCurrent();
    QVERIFY(mirror.matchesModel());
    QCOMPARE(secondRow.data(), QVariant("A"));
    QCOMPARE(model.displayedCurrentRow(), view.currentRow());
    QCOMPARE(ids(view), (QStringList{"2", "3", "1", "5"}));
    QCOMPARE(view.currentId(), 5); // E was last; the new last row
}

void ConverterViewTest::readingAgainKeepsTheOrderAndTheCurrentRow_data()
{
    QTest::addColumn<bool>("preparedOnAThread");
    QTest::addColumn<QString>("currentMac");
    QTest::addColumn<bool>("currentDeleted");
    QTest::addColumn<qint64>("currentIdAfter");

    // For the current row B the new order is A (2), AA (4), B (3), C (1), D (5). ID 3 moves from
    // row 1 to row 2 and must be found again by its ID.
    QTest::newRow("at once, the current row still there") << false << "B" << false << qint64(3);
    QTest::newRow("prepared on a thread, the current row still there") << true << "B" << false << qint64(3);
    // Its row deleted: the row now at its place becomes current, or the new last row.
    QTest::newRow("prepared on a thread, the current row deleted") << true << "C" << true << qint64(3);
    // E is row 3 of A, B, C, E. With E deleted and D added there are again four rows, so row 3
    // exists and is D, ID 5. The update of ID 4 finds no row in this case.
    QTest::newRow("prepared on a thread, the last row current and deleted") << true << "E" << true << qint64(5);
}

// Rows changed past the view (as an import writes them) are read again: the view shows
// exactly what the file holds, in the order it had, whether it reads them at once or
// takes rows made ready on another thread.
void ConverterViewTest::readingAgainKeepsTheOrderAndTheCurrentRow()
{
    QFETCH(bool, preparedOnAThread);
    QFETCH(QString, currentMac);
    QFETCH(bool, currentDeleted);
    QFETCH(qint64, currentIdAfter);
    Registry registry(makeFile(converterRows({"1, 'C', '10.0.0.1'", "2, 'A', '10.0.0.2'", "3, 'B', '10.0.0.3'",
                                              "4, 'E', '10.0.0.4'"})));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ModelMirror mirror(model);
    QVERIFY(view.lookUpByMac(currentMac)); // ordered by MacAddress: A B C E
    if (currentDeleted)
        registry.database().execute(QStringLiteral("delete from converter where MacAddress = '%1'").arg(currentMac));
    registry.database().execute(QStringLiteral("insert into converter (ID, MacAddress) values (5, 'D')"));
    // Renaming E to AA takes ID 4 from the last place to the second, so the rows cannot just be
    // read again; they must also be put in order again.
    registry.database().execute(QStringLiteral("update converter set MacAddress = 'AA' where ID = 4"));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    if (preparedOnAThread) {
        RegistryView::PreparedRows prepared;
        // The thread works on references to view and prepared, which both live on in this
        // function. The wait has to end before prepared is used here, since only then is the other
        // thread done writing to it.
        std::unique_ptr<QThread> thread(QThread::create([&] { prepared = view.prepareReload(); }));
        thread->start();
        QVERIFY(thread->wait(60000));
        // Preparing must not touch what is shown: model signals belong to the thread of the model,
        // so the reset may come only from the reload below.
        QCOMPARE(resets.count(), 0);
        view.reload(prepared);
        // reload swaps the two sets of rows. Four is the number of rows before the changes; in the
        // case where B stays there are five new ones, so the count shows that prepared now holds
        // the old set.
        QCOMPARE(prepared.shown->size(), 4); // the rows shown before, to be freed
    } else {
        view.reload();
    }

    // The file itself is the measure. SQLite compares the texts by their bytes here, which for
    // these capital letters gives the same order as the view.
    const QList<QVariantList> file = registry.query(QStringLiteral("select ID from converter order by MacAddress"));
    QStringList fileOrder;
    for (const QVariantList& row : file)
        fileOrder.append(row[0].toString());
    QCOMPARE(ids(view), fileOrder);
    QCOMPARE(view.orderColumn(), std::optional(Mac));
    QCOMPARE(view.currentId(), currentIdAfter);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.displayedCurrentRow(), view.currentRow());
    QVERIFY(mirror.matchesModel());
}

void ConverterViewTest::closedViewRefusesOperations()
{
    // A view that was never given a file. Operations that need a row or the store must fail with
    // one clear message, and this includes moving the current row through the model.
    ConverterView view;
    ViewModel model(view);
    const QString closed = QStringLiteral("ConverterView: the view is closed");
    const QList<std::pair<const char*, std::function<void()>>> operations = {
        {"lookUpByMac", [&] { view.lookUpByMac(QStringLiteral("A")); }},
        {"lookUpByActualIp", [&] { view.lookUpByActualIp(QStringLiteral("10.0.0.1")); }},
        {"editAndStore",
         [&] {
             view.editAndStore({{Name, "x"}});
         }},
        {"editAndStoreById",
         [&] {
             view.editAndStoreById(1, {{Name, "x"}});
         }},
        {"appendAndStore",
         [&] {
             view.appendAndStore({{Mac, "x"}});
         }},
        {"deleteCurrent", [&] { view.deleteCurrent(); }},
        {"setCurrentRow", [&] { view.setCurrentRow(0); }},
        {"setDisplayedCurrentRow", [&] { model.setDisplayedCurrentRow(0); }},
        {"currentValue", [&] { view.currentValue(Mac); }},
    };
    // The name is passed as the message of the check, so a failure tells which operation did not
    // refuse.
    for (const auto& [name, operation] : operations)
        QVERIFY2(failureText(operation) == closed, name);

    // The tool's state changes order and freeze the view even after a failed start.
    view.freeze();
    view.orderBy(ConverterColumn::ID);
    view.unfreeze();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(view.currentId(), -1);
    QCOMPARE(view.rowCount(), 0);
}

// Starts the tests with a QCoreApplication and no window system, which is enough because the model
// is used without widgets. The moc include below is needed because a class with Q_OBJECT is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(ConverterViewTest)
#include "ConverterViewTest.moc"
