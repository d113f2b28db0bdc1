// Texts through the real registry: a scratch registry file made from the schema, the
// data holder opened on it as at start-up, then one or two stores into a converter row
// (appended or edited) of a device name and of a TCP port as the operator typed it.
// After the data holder has closed the file, a separate connection reads it back:
// the name must be the given text cut at its first zero character and at 32767
// characters (never inside a surrogate pair), less its trailing blanks and control
// characters, and stored as text; the port must be refused with a Failure, or stored
// as the integer it spells (null for an empty text).
// A text that another program left in the file is read into the view by the same cut.

#include "ConverterView.h"
#include "Failure.h"
#include "FuzzCheck.h"
#include "data.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <memory>

using namespace ostrik;
using namespace ostrik::fuzz;

namespace {

constexpr qsizetype TextCap = 32767;
constexpr qint64 FirstRowId = 1;
constexpr ConverterColumn NameColumn = ConverterColumn::DeviceNameAct;
constexpr ConverterColumn PortColumn = ConverterColumn::PortReg;

// ---- The text rules, worked out apart from the registry's own code ----

// Cut at the first zero character and at the cap, but never between the two halves
// of a surrogate pair.
QString expectedHeld(const QString& text)
{
    const qsizetype zero = text.indexOf(QChar(u'\0'));
    const QString upToZero = text.left(zero < 0 ? text.size() : zero);
    if (upToZero.size() <= TextCap)
        return upToZero;
    const bool splitsPair = QStringView(upToZero).sliced(TextCap - 1, 2).toUcs4().size() == 1;
    return upToZero.left(splitsPair ? TextCap - 1 : TextCap);
}

QString expectedWritten(const QString& text)
{
    const QString held = expectedHeld(text);
    qsizetype end = held.size();
    while (end > 0 && held.at(end - 1).unicode() <= 32)
        --end;
    return held.left(end);
}

// An optional sign and decimal digits that fit 64 bits.
std::optional<qlonglong> plainInteger(const QString& text)
{
    const qsizetype digitsFrom = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool fits = false;
    const qlonglong number = text.toLongLong(&fits);
    return fits ? std::optional(number) : std::nullopt;
}

// What a row of the file should hold after the stores. A null port is an invalid QVariant.
struct StoredRow
{
    QString name;
    QVariant port;
};

// ---- The scratch registry file and an independent connection to it ----

struct StatementFinalizer
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct ConnectionCloser
{
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};

// Made once per process. The plain connection uses normal locking and holds no lock
// between statements, so the data holder's exclusive connection can take the file.
class ScratchRegistry
{
public:
    ScratchRegistry()
    {
        if (!m_folder.isValid())
            fail("cannot make a temporary folder");
        m_path = m_folder.filePath(QStringLiteral("Data.db"));
        QFile schema(QStringLiteral(OSTRIK_SCHEMA_PATH));
        if (!schema.open(QIODevice::ReadOnly))
            fail("cannot read the schema");

        sqlite3* connection = nullptr;
        sqlite3_open(QFile::encodeName(m_path).constData(), &connection);
        m_connection.reset(connection);
        execute("PRAGMA synchronous=OFF");
        execute("PRAGMA journal_mode=MEMORY");
        execute(schema.readAll());
        execute("insert into converter (MacAddress) values ('00-00-00-00-00-01')");
        m_prepareRow = prepare("update converter set DeviceNameReg=?, DeviceNameAct='left from a run', PortReg=NULL"
                               " where ID=1");
        m_readRows = prepare("select ID, DeviceNameAct, typeof(DeviceNameAct), PortReg, typeof(PortReg)"
                             " from converter order by ID");
    }

    const QString& path() const { return m_path; }

    // Row 1 only, with a registered name as another program may have written it:
    // uncut and untrimmed, zero characters included.
    void prepareRun(const QString& registeredName)
    {
        execute("begin; delete from converter where ID<>1");
        const QByteArray text = registeredName.toUtf8();
        sqlite3_bind_text64(m_prepareRow.get(), 1, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
        const int result = sqlite3_step(m_prepareRow.get());
        sqlite3_reset(m_prepareRow.get());
        if (result != SQLITE_DONE)
            fail(sqlite3_errmsg(m_connection.get()));
        execute("commit");
    }

    QMap<qint64, StoredRow> readRows()
    {
        QMap<qint64, StoredRow> rows;
        sqlite3_stmt* select = m_readRows.get();
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto text = [&](int column) {
                return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, column)),
                                         sqlite3_column_bytes(select, column));
            };
            const QString nameType = text(2);
            const QString portType = text(4);
            FUZZ_CHECK(nameType == QStringLiteral("text"), QStringLiteral("DeviceNameAct stored as ") + nameType);
            FUZZ_CHECK(portType == QStringLiteral("integer") || portType == QStringLiteral("null"),
                       QStringLiteral("PortReg stored as ") + portType);
            StoredRow row{text(1), {}};
            if (portType == QStringLiteral("integer"))
                row.port = qlonglong(sqlite3_column_int64(select, 3));
            rows.insert(sqlite3_column_int64(select, 0), row);
        }
        const int result = sqlite3_reset(select);
        if (result != SQLITE_OK)
            fail(sqlite3_errmsg(m_connection.get()));
        return rows;
    }

private:
    [[noreturn]] static void fail(const char* what)
    {
        std::fprintf(stderr, "scratch registry: %s\n", what);
        std::abort();
    }

    void execute(const QByteArray& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_connection.get(), sql.constData(), nullptr, nullptr, &message) != SQLITE_OK)
            fail(message ? message : "sqlite3_exec failed");
    }

    Statement prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_connection.get(), sql, -1, &statement, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(m_connection.get()));
        return Statement(statement);
    }

    QTemporaryDir m_folder;
    QString m_path;
    std::unique_ptr<sqlite3, ConnectionCloser> m_connection;
    Statement m_prepareRow;
    Statement m_readRows;
};

ScratchRegistry& scratchRegistry()
{
    static ScratchRegistry registry;
    return registry;
}

// ---- One run ----

QString textFromInput(const std::string& bytes, bool latin1)
{
    return latin1 ? QString::fromLatin1(bytes.data(), qsizetype(bytes.size()))
                  : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

void checkViewValue(const ConverterView& view, ConverterColumn columnId, const QVariant& expected)
{
    const QVariant value = view.currentValue(columnId);
    const QString column = columnName(columnId);
    if (!expected.isValid()) {
        FUZZ_CHECK(valueKind(value) == ValueKind::Null, column + QStringLiteral(" not null: ") + value.toString());
    } else if (expected.metaType().id() == QMetaType::QString) {
        FUZZ_CHECK(valueKind(value) == ValueKind::Text && value.toString() == expected.toString(),
                   column + QStringLiteral(" in the view: \"") + value.toString() + u'"');
    } else {
        FUZZ_CHECK(valueKind(value) == ValueKind::Number && value.toLongLong() == expected.toLongLong(),
                   column + QStringLiteral(" in the view: ") + value.toString());
    }
}

// One append or edit of a name and a port text; keeps `rows` as the file should be.
void storeNameAndPort(ConverterView& view, bool append, const QString& name, const QString& port,
                      QMap<qint64, StoredRow>& rows)
{
    const QString portWritten = expectedWritten(port);
    const std::optional<qlonglong> portNumber = plainInteger(portWritten);
    const bool refused = !portWritten.isEmpty() && !portNumber;
    const qint64 idBefore = view.currentId();
    const ConverterValues values = {{NameColumn, name}, {PortColumn, port}};
    try {
        if (append)
            view.appendAndStore(values);
        else
            view.editAndStore(values);
    } catch (const Failure& failure) {
        FUZZ_CHECK(refused, QStringLiteral("refused port text \"%1\": %2").arg(port, failure.text()));
        FUZZ_CHECK(failure.text().endsWith(columnName(PortColumn)), failure.text());
        FUZZ_CHECK(view.currentId() == idBefore, QStringLiteral("the current row moved on a refused store"));
        return;
    }
    FUZZ_CHECK(!refused, QStringLiteral("port text \"%1\" was taken").arg(port));

    const qint64 id = view.currentId();
    FUZZ_CHECK(append ? !rows.contains(id) : id == idBefore, QStringLiteral("current row %1").arg(id));
    const QVariant portValue = portNumber ? QVariant(*portNumber) : QVariant();
    rows[id] = StoredRow{expectedWritten(name), portValue};
    // An edited row keeps the text as given until it is read again; an appended row is
    // read back at once, to learn its key and the table's defaults.
    checkViewValue(view, NameColumn, append ? expectedWritten(name) : expectedHeld(name));
    checkViewValue(view, PortColumn, portValue);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ScratchRegistry& registry = scratchRegistry();
    FuzzedDataProvider input(data, size);

    const bool append = input.ConsumeBool();
    const bool latin1 = input.ConsumeBool();
    // A long run of one character in front of the names brings their ends to the cap.
    const bool nearCap = input.ConsumeBool();
    const QChar fill = input.ConsumeBool() ? u' ' : u'x';
    const QString padding
        = nearCap ? QString(TextCap - input.ConsumeIntegralInRange<qsizetype>(0, 64), fill) : QString();

    const QString firstName = padding + textFromInput(input.ConsumeRandomLengthString(64), latin1);
    const QString firstPort = textFromInput(input.ConsumeRandomLengthString(32), latin1);
    const QString secondName = padding + textFromInput(input.ConsumeRandomLengthString(64), latin1);
    const QString secondPort = textFromInput(input.ConsumeRandomLengthString(32), latin1);
    const QString registeredName = padding + textFromInput(input.ConsumeRemainingBytesAsString(), latin1);

    registry.prepareRun(registeredName);
    QMap<qint64, StoredRow> rows = {{FirstRowId, StoredRow{QString(), QVariant()}}};
    {
        TDM holder;
        holder.connectTo(registry.path());
        holder.runReset();
        holder.openViews();
        ConverterView& view = holder.converters();
        FUZZ_CHECK(view.currentId() == FirstRowId, QStringLiteral("first row %1").arg(view.currentId()));
        checkViewValue(view, ConverterColumn::DeviceNameReg, expectedHeld(registeredName));
        checkViewValue(view, NameColumn, QString());

        storeNameAndPort(view, append, firstName, firstPort, rows);
        // The second store compares with the text the row holds, not with what was written.
        storeNameAndPort(view, false, secondName, secondPort, rows);
    }

    const QMap<qint64, StoredRow> stored = registry.readRows();
    FUZZ_CHECK(stored.keys() == rows.keys(), QStringLiteral("%1 rows in the file").arg(stored.size()));
    for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
        const StoredRow& inFile = stored[row.key()];
        FUZZ_CHECK(inFile.name == row->name,
                   QStringLiteral("row %1 DeviceNameAct \"%2\", expected \"%3\"")
                       .arg(row.key())
                       .arg(inFile.name.right(80), row->name.right(80)));
        FUZZ_CHECK(inFile.port.isValid() == row->port.isValid()
                       && (!row->port.isValid() || inFile.port.toLongLong() == row->port.toLongLong()),
                   QStringLiteral("row %1 PortReg %2, expected %3")
                       .arg(row.key())
                       .arg(inFile.port.toString(), row->port.toString()));
    }
    return 0;
}
