// The row set on its own, without an application object: stable order, look-ups,
// in-place inserts, removals and moves, the current row through all of them, and
// the announcements a model is built on.

#include "RowSet.h"

#include <QLocale>
#include <QStringList>
#include <QTest>

using namespace ostrik;

namespace {

// The keys are unique and stay with their rows, so they show where a row went after it moved.
constexpr int Key = 0;  // column 0: a key, 1, 2, 3 ... in the order given
constexpr int Text = 1; // column 1: the value under test

// Rows of (key, value); "<null>" stands for a null value.
QList<RowSet::Values> rowsOf(const QStringList& values)
{
    // Keys start at 1. The marker becomes a null QVariant, while an empty string stays a text; the
    // order and the search treat the two differently.
    QList<RowSet::Values> rows;
    for (int i = 0; i < values.size(); ++i)
        rows.append({i + 1, values[i] == QLatin1String("<null>") ? QVariant() : QVariant(values[i])});
    return rows;
}

// The keys from first to last position, which is the present order of the rows in a form that can
// be compared.
QList<int> keys(const RowSet& rows)
{
    QList<int> result;
    for (int position = 0; position < rows.size(); ++position)
        result.append(rows.value(position, Key).toInt());
    return result;
}

// The current row by its key rather than its position, so a test can tell whether it is still the
// same row. No key is -1, so that value clearly means no current row.
int currentKey(const RowSet& rows)
{
    return rows.currentRow() < 0 ? -1 : rows.value(rows.currentRow(), Key).toInt();
}

// Replays the announcements on a copy of the rows: a missing or wrong announcement
// leaves the copy different from the set. Every announcement comes as a before and
// after pair.
class Mirror : public RowSetListener
{
public:
    // Copies the rows first and listens afterwards: the copy starts equal to the set, and from
    // then on changes through announcements alone.
    explicit Mirror(RowSet& rows)
        : m_set(rows)
    {
        for (int position = 0; position < rows.size(); ++position)
            m_rows.append(rows.values(position));
        rows.setListener(this);
    }
    // The set must not keep a pointer to a destroyed listener. In the tests the mirror is declared
    // after its set and is therefore destroyed first, while the reference is still valid.
    ~Mirror() override { m_set.setListener(nullptr); }

    bool matches() const
    {
        // A count other than zero means a before call without its after call, or the reverse, even
        // if the rows happen to agree.
        if (m_pending != 0 || m_rows.size() != m_set.size())
            return false;
        for (int position = 0; position < m_set.size(); ++position) {
            if (m_rows[position] != m_set.values(position))
                return false;
        }
        return true;
    }

    // What was announced, in order. Paired announcements are noted at their before call, so the
    // list shows the positions given before the set changed.
    QStringList announced;

    void beforeInsert(int position) override { begin(QStringLiteral("insert %1").arg(position)); }
    // The new row is read from the set at the announced position. A wrong position would fetch
    // another row and put it in the wrong place.
    void afterInsert(int position) override
    {
        end();
        m_rows.insert(position, m_set.values(position));
    }
    void beforeRemove(int position) override { begin(QStringLiteral("remove %1").arg(position)); }
    void afterRemove(int position) override
    {
        end();
        m_rows.removeAt(position);
    }
    void beforeMove(int from, int to) override { begin(QStringLiteral("move %1 to %2").arg(from).arg(to)); }
    // The target is the position the row has after the move, as in QList::move: moving 0 to 2
    // turns A C E G into C E A G.
    void afterMove(int from, int to) override
    {
        end();
        m_rows.move(from, to);
    }
    void beforeReorder() override { begin(QStringLiteral("reorder")); }
    // The list is indexed by old position and gives the new one. For B A B A ordered by text it is
    // 2, 0, 3, 1: the first B goes to position 2, the first A to 0. A second list is filled, since
    // writing in place would overwrite rows not yet moved.
    void afterReorder(const QList<int>& newPositions) override
    {
        end();
        QList<RowSet::Values> reordered(m_rows.size());
        for (int old = 0; old < m_rows.size(); ++old)
            reordered[newPositions[old]] = m_rows[old];
        m_rows = reordered;
    }
    // Just the announced columns are copied, so a range that is too narrow leaves an old value in
    // the copy and matches() fails. A change has no before call and leaves the pending count
    // alone.
    void afterChange(int position, int firstColumn, int lastColumn) override
    {
        announced.append(QStringLiteral("change %1 columns %2-%3").arg(position).arg(firstColumn).arg(lastColumn));
        for (int column = firstColumn; column <= lastColumn; ++column)
            m_rows[position][column] = m_set.value(position, column);
    }

private:
    void begin(const QString& what)
    {
        announced.append(what);
        ++m_pending;
    }
    void end() { --m_pending; }

    RowSet& m_set;
    QList<RowSet::Values> m_rows;
    int m_pending = 0;
};

} // namespace

class RowSetTest : public QObject
{
    Q_OBJECT

private slots:
    void orderIsStableWithNullsLast_data();
    void orderIsStableWithNullsLast();
    void orderingByTheSameColumnChangesNothing();
    void findTextFindsTheExactTextFirstInOrder_data();
    void findTextFindsTheExactTextFirstInOrder();
    void insertGoesAfterEqualValues();
    void removeKeepsOrMovesTheCurrentRow_data();
    void removeKeepsOrMovesTheCurrentRow();
    void changedValueMovesToItsPlace_data();
    void changedValueMovesToItsPlace();
};

void RowSetTest::orderIsStableWithNullsLast_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QList<int>>("orderedKeys");

    QTest::newRow("addresses sort as text")
        << "C" << QStringList{"10.0.0.2", "10.0.0.10", "9.0.0.1", "10.0.0.1"} << QList<int>{4, 2, 1, 3};
    QTest::newRow("equal values keep the order given")
        << "C" << QStringList{"B", "A", "B", "A"} << QList<int>{2, 4, 1, 3};
    // Empty text is a value and sorts before "a". The two nulls, keys 1 and 4, go to the end and
    // keep their order among themselves.
    QTest::newRow("empty text first, nulls last, in the order given")
        << "C" << QStringList{"<null>", "b", "", "<null>", "a"} << QList<int>{3, 5, 2, 1, 4};
    // The locale puts a, A, b, B. Plain character codes would put both capitals first and give the
    // keys 4, 2, 3, 1.
    QTest::newRow("case counts, linguistic order of en_US")
        << "en_US" << QStringList{"b", "B", "a", "A"} << QList<int>{3, 4, 1, 2};
}

void RowSetTest::orderIsStableWithNullsLast()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, values);
    QFETCH(QList<int>, orderedKeys);

    RowSet rows;
    rows.assign(rowsOf(values), QLocale(locale));
    // Assigning rows makes the first one current and leaves them in the order given, which the
    // order column shows as -1.
    QCOMPARE(rows.currentRow(), 0);
    QCOMPARE(rows.orderColumn(), -1);
    // Position 2 holds key 3 before ordering; the check below looks for that key at its new
    // position.
    rows.setCurrentRow(2);
    Mirror mirror(rows);

    rows.orderBy(Text);
    QCOMPARE(keys(rows), orderedKeys);
    QCOMPARE(rows.orderColumn(), Text);
    QCOMPARE(currentKey(rows), 3); // the same row, wherever it went
    QCOMPARE(mirror.announced, QStringList{"reorder"});
    QVERIFY(mirror.matches());

    // Back in key order: the order given, whatever order the rows came from.
    rows.orderBy(Key);
    for (int position = 1; position < rows.size(); ++position)
        QVERIFY(rows.value(position - 1, Key).toInt() < rows.value(position, Key).toInt());
    QVERIFY(mirror.matches());
}

void RowSetTest::orderingByTheSameColumnChangesNothing()
{
    RowSet rows;
    rows.assign(rowsOf({"B", "A", "C"}), QLocale::c());
    rows.orderBy(Text);
    // The mirror is attached after the first ordering, so what it hears can come from the repeated
    // one alone.
    Mirror mirror(rows);
    rows.orderBy(Text);
    QVERIFY(mirror.announced.isEmpty());
    QCOMPARE(keys(rows), (QList<int>{2, 1, 3}));
}

void RowSetTest::findTextFindsTheExactTextFirstInOrder_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("foundKey"); // -1: not found

    QTest::newRow("found") << QStringList{"C", "A", "B"} << "B" << 3;
    QTest::newRow("the first of equal texts in the order") << QStringList{"B", "A", "B"} << "B" << 1;
    QTest::newRow("other case is another text") << QStringList{"a", "A"} << "A" << 2;
    // The control character carries no weight in the collation, so "AB" with it and "AB" without
    // it count as equal and keep their given order. The search must look through such equals for
    // the exact text, or it would return key 1 here.
    QTest::newRow("collation-equal texts are told apart") << QStringList{"AB\u0001", "AB", "AA"} << "AB" << 2;
    QTest::newRow("with the control character") << QStringList{"AB\u0001", "AB", "AA"} << "AB\u0001" << 1;
    QTest::newRow("not there") << QStringList{"AB\u0001", "AB", "AA"} << "AB\u0002" << -1;
    // A null is not an empty text: the search passes over key 1 and finds key 2.
    QTest::newRow("empty text finds the empty text") << QStringList{"<null>", "", "x"} << "" << 2;
    QTest::newRow("empty text never finds a null") << QStringList{"<null>", "x"} << "" << -1;
}

void RowSetTest::findTextFindsTheExactTextFirstInOrder()
{
    QFETCH(QStringList, values);
    QFETCH(QString, text);
    QFETCH(int, foundKey);

    RowSet rows;
    // A linguistic locale, because the cases with equal collation and different text depend on it.
    rows.assign(rowsOf(values), QLocale(QStringLiteral("en_US")));
    QCOMPARE(rows.findText(text), -1); // not ordered yet: no search
    rows.orderBy(Text);
    const int found = rows.findText(text);
    QCOMPARE(found < 0 ? -1 : rows.value(found, Key).toInt(), foundKey);
    QCOMPARE(currentKey(rows), 1); // a search moves nothing
}

void RowSetTest::insertGoesAfterEqualValues()
{
    RowSet rows;
    rows.assign(rowsOf({"C", "A", "B"}), QLocale::c());
    Mirror mirror(rows);

    // In the order given a new row comes last.
    QCOMPARE(rows.insert({4, "A"}), 3);
    QCOMPARE(currentKey(rows), 1);
    // Taking the entry out leaves the list empty for the next step.
    QCOMPARE(mirror.announced.takeFirst(), QStringLiteral("insert 3"));

    rows.orderBy(Text); // A(2) A(4) B(3) C(1)
    rows.setCurrentRow(2);
    mirror.announced.clear();
    QCOMPARE(rows.insert({5, "A"}), 2); // after both A rows, however they came
    QCOMPARE(rows.insert({6, "0"}), 0);
    QCOMPARE(keys(rows), (QList<int>{6, 2, 4, 5, 3, 1}));
    QCOMPARE(currentKey(rows), 3); // the current row stays the same row
    // The current row was at position 2. Both insertions went in at or before it, so it is now at
    // 4.
    QCOMPARE(rows.currentRow(), 4);
    QCOMPARE(mirror.announced, (QStringList{"insert 2", "insert 0"}));
    QVERIFY(mirror.matches());
    // Position 0 holds key 6 and position 3 key 5. The sequence follows the order of insertion,
    // not the place in the present order.
    QVERIFY(rows.sequence(0) > rows.sequence(3));
}

void RowSetTest::removeKeepsOrMovesTheCurrentRow_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("currentKeyAfter");

    QTest::newRow("the current row removed: the following one") << 1 << 1 << 3;
    // There is no following row, so the current one falls back to the new last row, C with key 3.
    QTest::newRow("the last row removed while current: the new last") << 3 << 3 << 3;
    // The current row stays C, but its position drops from 2 to 1.
    QTest::newRow("a row before the current one") << 2 << 0 << 3;
    QTest::newRow("a row after the current one") << 1 << 3 << 2;
}

void RowSetTest::removeKeepsOrMovesTheCurrentRow()
{
    QFETCH(int, current);
    QFETCH(int, removed);
    QFETCH(int, currentKeyAfter);

    RowSet rows;
    rows.assign(rowsOf({"A", "B", "C", "D"}), QLocale::c());
    rows.setCurrentRow(current);
    Mirror mirror(rows);
    rows.remove(removed);
    QCOMPARE(currentKey(rows), currentKeyAfter);
    QCOMPARE(mirror.announced, QStringList{QStringLiteral("remove %1").arg(removed)});
    QVERIFY(mirror.matches());

    // Removing the current row again and again works because a remaining row takes its place each
    // time. With the last one gone there is no current row, and selecting position 0 is refused.
    while (rows.size() > 0)
        rows.remove(rows.currentRow());
    QCOMPARE(rows.currentRow(), -1);
    QVERIFY(!rows.setCurrentRow(0));
    QVERIFY(mirror.matches());
}

void RowSetTest::changedValueMovesToItsPlace_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("place");
    QTest::addColumn<QList<int>>("keysAfter");

    // Ordered by value: A(1) C(2) E(3) G(4), the current row E(3).
    QTest::newRow("forward past the current row") << 0 << "F" << 2 << QList<int>{2, 3, 1, 4};
    // G becomes B and goes to position 1. The current row E moves from 2 to 3 and must be followed
    // there.
    QTest::newRow("backward past the current row") << 3 << "B" << 1 << QList<int>{1, 4, 2, 3};
    QTest::newRow("the current row itself") << 2 << "0" << 0 << QList<int>{3, 1, 2, 4};
    // The changed row ties with E(3) and goes before it, since key 1 came earlier in the order
    // given. A new row with the same value would go after it.
    QTest::newRow("among equal values, in the order given") << 0 << "E" << 1 << QList<int>{2, 1, 3, 4};
    QTest::newRow("a value that keeps its place") << 1 << "D" << 1 << QList<int>{1, 2, 3, 4};
    QTest::newRow("to null: last") << 1 << "<null>" << 3 << QList<int>{1, 3, 4, 2};
}

void RowSetTest::changedValueMovesToItsPlace()
{
    QFETCH(int, position);
    QFETCH(QString, value);
    QFETCH(int, place);
    QFETCH(QList<int>, keysAfter);

    RowSet rows;
    rows.assign(rowsOf({"A", "C", "E", "G"}), QLocale::c());
    rows.orderBy(Text);
    rows.setCurrentRow(2);
    Mirror mirror(rows);

    // Setting the values leaves the row where it is; moveToPlace() then puts it where the order
    // wants it and returns that position. For A changed to F the other rows are C, E and G, so the
    // place is 2.
    rows.setValues(position, {{Text, value == QLatin1String("<null>") ? QVariant() : QVariant(value)}});
    QCOMPARE(rows.moveToPlace(position), place);
    QCOMPARE(keys(rows), keysAfter);
    QCOMPARE(currentKey(rows), 3);
    QStringList announced{QStringLiteral("change %1 columns 1-1").arg(position)};
    // A row that already stands in its place is announced as changed, with no move to the same
    // position.
    if (place != position)
        announced.append(QStringLiteral("move %1 to %2").arg(position).arg(place));
    QCOMPARE(mirror.announced, announced);
    QVERIFY(mirror.matches());
}

// Runs without an application object: the row set must not depend on one.
QTEST_APPLESS_MAIN(RowSetTest)
#include "RowSetTest.moc"
