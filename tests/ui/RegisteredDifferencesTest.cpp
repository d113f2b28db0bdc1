// Which cells of the converter grids show a difference from the register, with which
// colours and tooltip, and that a change of either side is announced for the actual cell.

#include "RegisteredDifferences.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QSignalSpy>
#include <QTest>

using namespace ostrik;

namespace {

// The order matters: the tests use a position in this list as the column index in both models.
// DHCPAct and MODBUSDisc stand here without a registered counterpart.
const QStringList kConverterColumns{"ID",           "MacAddress", "DeviceNameReg", "DeviceNameAct", "IPAddressReg",
                                    "IPAddressAct", "DHCPAct",    "MODBUSParReg",  "MODBUSParAct",  "PortReg",
                                    "PortAct",      "MODBUSDisc", "Status"};

// Rows of values under named columns, as a registry view's model gives them: the
// header texts are the file's column names, a null shows as an empty text.
class ValueTable : public QAbstractTableModel
{
public:
    // Sets the columns only; there are no rows until load() or addRow() is called, and set() needs
    // an existing row.
    explicit ValueTable(QStringList columns = kConverterColumns)
        : m_columns(std::move(columns))
    {
    }

    // Replaces columns and rows together. Values stored earlier are dropped, and every cell starts
    // as a null QVariant.
    void load(const QStringList& columns, int rows)
    {
        // Both members change between begin and end of the reset, so an attached model never sees
        // new columns with old rows.
        beginResetModel();
        m_columns = columns;
        m_rows = QList<QVariantList>(rows, QVariantList(columns.size()));
        endResetModel();
    }

    // Goes through load(), so it also blanks the existing rows: with 3 rows it leaves 4 empty
    // ones, and the new one is row 3.
    void addRow() { load(m_columns, int(m_rows.size()) + 1); }

    // The column has to be spelled exactly as loaded: indexOf() is case-sensitive, and its -1 for
    // an unknown name would index outside the row.
    void set(int row, const QString& column, const QVariant& value)
    {
        const int position = int(m_columns.indexOf(column));
        m_rows[row][position] = value;
        // Announces this single cell and names no roles, which in Qt means that any role may have
        // changed.
        emit dataChanged(index(row, position), index(row, position));
    }

    int column(const QString& name) const { return int(m_columns.indexOf(name)); }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_columns.size());
    }
    // Answers the display role alone, so a colour or tooltip seen through the tested model cannot
    // come from this table.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        const QVariant& value = m_rows[index.row()][index.column()];
        // A null turns into an empty text here, so the tested model cannot tell "registered null"
        // from "nothing registered".
        return value.isValid() ? value : QVariant(QString());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return m_columns.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    QStringList m_columns;
    QList<QVariantList> m_rows;
};

// An index outside the model yields an invalid QVariant, which reads like "no difference". Callers
// must pass a row and column that exist, or a negative check proves nothing.
QVariant roleOf(const RegisteredDifferenceModel& model, int row, int column, int role)
{
    return model.index(row, column).data(role);
}

// Judges by the role with the registered text, not by colour. actualCellShowsTheDifference checks
// that this role, both colours and the tooltip appear or stay away together.
bool isTinted(const RegisteredDifferenceModel& model, int row, int column)
{
    return roleOf(model, row, column, RegisteredDifferenceModel::RegisteredTextRole).isValid();
}

} // namespace

// Qt Test runs each private slot as a test; the slot ending in _data supplies the rows for the one
// with the same name before it.
class RegisteredDifferencesTest : public QObject
{
    Q_OBJECT

private slots:
    void actualCellShowsTheDifference_data();
    void actualCellShowsTheDifference();
    void onlyActualCellsWithAPartnerAreTinted();
    void columnsAreFoundByNameWhereverTheyStand();
    void aChangeOfTheRegisteredValueAnnouncesTheActualCell();
};

void RegisteredDifferencesTest::actualCellShowsTheDifference_data()
{
    // Names and types must match the QFETCH calls in the test, and the order must match the values
    // streamed in the row helper.
    QTest::addColumn<QString>("actualColumn");
    QTest::addColumn<QString>("registeredColumn");
    QTest::addColumn<QVariant>("registered");
    QTest::addColumn<QVariant>("actual");
    QTest::addColumn<QString>("tooltip"); // empty: no difference shown

    const auto row = [](const char* name, const char* actualColumn, const char* registeredColumn,
                        const QVariant& registered, const QVariant& actual, const QString& tooltip) {
        // fromLatin1 is enough for the ASCII column names. The cell values arrive as QVariant,
        // whose conversion from a char literal reads UTF-8, which the Cyrillic row needs.
        QTest::newRow(name) << QString::fromLatin1(actualColumn) << QString::fromLatin1(registeredColumn) << registered
                            << actual << tooltip;
    };
    row("other name", "DeviceNameAct", "DeviceNameReg", "Boiler", "BOILER-1", "Registered: Boiler");
    row("same name", "DeviceNameAct", "DeviceNameReg", "Boiler", "Boiler", "");
    row("names differ in case", "DeviceNameAct", "DeviceNameReg", "Pump", "PUMP", "Registered: Pump");
    row("blanks at the end are not stored", "DeviceNameAct", "DeviceNameReg", "Boiler  ", "Boiler", "");
    row("non-Latin name", "DeviceNameAct", "DeviceNameReg", "Котельная", "Котельная 2", "Registered: Котельная");
    row("markup is a name like any other", "DeviceNameAct", "DeviceNameReg", "<b>Fan</b>", "FAN",
        "Registered: <b>Fan</b>");
    row("other address", "IPAddressAct", "IPAddressReg", "10.0.0.11", "10.0.0.111", "Registered: 10.0.0.11");
    row("same address", "IPAddressAct", "IPAddressReg", "10.0.0.11", "10.0.0.11", "");
    // The text "502" and the number 502 have different variant types but must count as equal,
    // whichever way the register stores the port.
    row("port 502, registered as the text 502", "PortAct", "PortReg", "502", 502, "");
    row("port 502, registered as the number 502", "PortAct", "PortReg", 502, 502, "");
    row("port 502, registered 503", "PortAct", "PortReg", "503", 502, "Registered: 503");
    row("port 502, registered as a number 4001", "PortAct", "PortReg", 4001, 502, "Registered: 4001");
    row("serial parameters with and without a thousands separator", "MODBUSParAct", "MODBUSParReg", "9600,8,N,1",
        "9.600,8,N,1", "");
    // Three spellings differ at once: 19200 against 19.200, blanks after the commas, and "even"
    // against "E". Together they still mean the same parameters.
    row("serial parameters, parity as a word", "MODBUSParAct", "MODBUSParReg", "19200, 8, even, 1", "19.200,8,E,1", "");
    row("serial parameters, other parity", "MODBUSParAct", "MODBUSParReg", "9600,8,N,1", "9.600,8,E,1",
        "Registered: 9600,8,N,1");
    // The tooltip repeats the registered spelling, separator included, and not a normalised form
    // used for comparing.
    row("serial parameters, other baud rate", "MODBUSParAct", "MODBUSParReg", "19.200,8,N,1", "9.600,8,N,1",
        "Registered: 19.200,8,N,1");
    row("unknown baud rate code, registered as a rate", "MODBUSParAct", "MODBUSParReg", "9.600,8,N,1", "Err bps12",
        "Registered: 9.600,8,N,1");
    row("unknown baud rate code on both sides", "MODBUSParAct", "MODBUSParReg", "Err bps12", "Err bps12", "");
    row("nothing registered", "DeviceNameAct", "DeviceNameReg", "", "BOILER-1", "");
    row("registered null", "PortAct", "PortReg", QVariant(), 502, "");
    // An empty actual side means nothing was read, so there is nothing to compare, even though
    // "Boiler" and "" differ as texts.
    row("not seen in this run", "DeviceNameAct", "DeviceNameReg", "Boiler", "", "");
    row("no port read", "PortAct", "PortReg", 502, QVariant(), "");
}

void RegisteredDifferencesTest::actualCellShowsTheDifference()
{
    QFETCH(QString, actualColumn);
    QFETCH(QString, registeredColumn);
    QFETCH(QVariant, registered);
    QFETCH(QVariant, actual);
    QFETCH(QString, tooltip);

    ValueTable table;
    table.load(kConverterColumns, 1);
    // Both values are in place before the model is attached, so this covers the state found at
    // attaching; later changes have their own test.
    table.set(0, registeredColumn, registered);
    table.set(0, actualColumn, actual);
    RegisteredDifferenceModel model;
    model.setSourceModel(&table);
    const int column = table.column(actualColumn);

    // The text itself is left as it is.
    QCOMPARE(roleOf(model, 0, column, Qt::DisplayRole), table.index(0, column).data());
    // toString() makes an absent tooltip an empty text, so one comparison serves both kinds of
    // rows.
    QCOMPARE(roleOf(model, 0, column, Qt::ToolTipRole).toString(), tooltip);
    if (tooltip.isEmpty()) {
        QVERIFY(!roleOf(model, 0, column, Qt::BackgroundRole).isValid());
        QVERIFY(!roleOf(model, 0, column, Qt::ForegroundRole).isValid());
        QVERIFY(!isTinted(model, 0, column));
    } else {
        QCOMPARE(roleOf(model, 0, column, Qt::BackgroundRole).value<QColor>(), DifferenceTint);
        QCOMPARE(roleOf(model, 0, column, Qt::ForegroundRole).value<QColor>(), DifferenceText);
        // The role carries the bare value without the tooltip's prefix: "Registered: 503" has to
        // give "503".
        QCOMPARE(roleOf(model, 0, column, RegisteredDifferenceModel::RegisteredTextRole).toString(),
                 tooltip.mid(QStringLiteral("Registered: ").size()));
    }
}

void RegisteredDifferencesTest::onlyActualCellsWithAPartnerAreTinted()
{
    ValueTable table;
    table.load(kConverterColumns, 2);
    // Every column gets a value and all four registered/actual pairs differ, so a tint on a wrong
    // column would show up. Row 0 stays empty and must stay untinted.
    const QList<std::pair<QString, QVariant>> differing{
        {"ID", 1},
        {"MacAddress", "00-1A-2B-00-00-01"},
        {"DeviceNameReg", "Boiler"},
        {"DeviceNameAct", "BOILER-1"},
        {"IPAddressReg", "10.0.0.11"},
        {"IPAddressAct", "10.0.0.12"},
        {"DHCPAct", 1},
        {"MODBUSParReg", "9600,8,N,1"},
        {"MODBUSParAct", "9.600,8,E,1"},
        {"PortReg", 502},
        {"PortAct", 503},
        {"MODBUSDisc", "x"},
        {"Status", "Connected"},
    };
    for (const auto& [column, value] : differing)
        table.set(1, column, value);
    RegisteredDifferenceModel model;
    model.setSourceModel(&table);

    // Collected row by row and left to right, so the expected list follows the order of
    // kConverterColumns.
    QStringList tinted;
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < model.columnCount(); ++column) {
            if (isTinted(model, row, column))
                tinted.append(QStringLiteral("%1:%2").arg(row).arg(kConverterColumns[column]));
        }
    }
    QCOMPARE(tinted, (QStringList{"1:DeviceNameAct", "1:IPAddressAct", "1:MODBUSParAct", "1:PortAct"}));
}

void RegisteredDifferencesTest::columnsAreFoundByNameWhereverTheyStand()
{
    // A file's own column order and spelling, and a file without PortReg.
    ValueTable table(QStringList{});
    RegisteredDifferenceModel model;
    model.setSourceModel(&table); // before the view is opened: no columns yet
    QCOMPARE(model.columnCount(), 0);

    // The registered name stands behind its actual column and in other letter case; "portact" has
    // no registered partner, and "Note" belongs to no pair.
    const QStringList fileColumns{"portact", "Note", "deviceNameAct", "ID", "DEVICENAMEREG"};
    // Loaded after the model was attached, so the pairs have to be looked up again on the reset.
    table.load(fileColumns, 1);
    table.set(0, "portact", 502);
    table.set(0, "deviceNameAct", "BOILER-1");
    table.set(0, "DEVICENAMEREG", "Boiler");
    QCOMPARE(roleOf(model, 0, 2, Qt::ToolTipRole).toString(), QStringLiteral("Registered: Boiler"));
    // Holds 502 but has no registered column to differ from.
    QVERIFY(!isTinted(model, 0, 0));
    QVERIFY(!isTinted(model, 0, 1));
}

void RegisteredDifferencesTest::aChangeOfTheRegisteredValueAnnouncesTheActualCell()
{
    ValueTable table;
    table.load(kConverterColumns, 3);
    table.set(1, "DeviceNameAct", "BOILER-1");
    RegisteredDifferenceModel model;
    model.setSourceModel(&table);
    // Created after the setup, so it records only what the model announces from here on.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    const int actual = table.column("DeviceNameAct");

    // What the register dialog stores: the registered column alone.
    table.set(1, "DeviceNameReg", "Boiler");
    QVERIFY(isTinted(model, 1, actual));
    // Checks whether a range covers the cell, since one announcement may span several cells.
    // Arguments 0 and 1 of dataChanged are the top left and bottom right index.
    const auto announces = [&changes](int row, int column) {
        for (const QList<QVariant>& change : std::as_const(changes)) {
            const auto first = change[0].toModelIndex();
            const auto last = change[1].toModelIndex();
            if (first.row() <= row && row <= last.row() && first.column() <= column && column <= last.column())
                return true;
        }
        return false;
    };
    QVERIFY(announces(1, actual));
    // The neighbouring row must stay out of it: announcing the whole column would fail here.
    QVERIFY(!announces(0, actual));

    // An actual value that changes is announced once, by the source's own signal.
    changes.clear();
    table.set(1, "DeviceNameAct", "Boiler");
    QVERIFY(!isTinted(model, 1, actual));
    // Exactly one signal: a second one for the same cell, added as it is for a registered change,
    // would fail here.
    QCOMPARE(changes.size(), 1);

    // Columns that come with a reset are found again.
    table.addRow();
    // The reset has blanked all rows, so both sides of the pair are filled anew in the added row.
    table.set(3, "PortReg", 502);
    table.set(3, "PortAct", 503);
    QVERIFY(isTinted(model, 3, table.column("PortAct")));
}

// Runs with a QCoreApplication and needs no display; the colours compared are plain values. The
// moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(RegisteredDifferencesTest)
#include "RegisteredDifferencesTest.moc"
