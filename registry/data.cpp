#include "data.h"

#include "AnalyzerView.h"
#include "ConverterView.h"
#include "Failure.h"
#include "Sqlite.h"

#include <QStringList>

namespace ostrik {

namespace {

// synchronous=FULL: with a rollback journal, anything less lets a power cut or an
// operating-system crash corrupt the file. The journal's header counts the pages it
// holds; FULL syncs those pages before the header that counts them, and the header
// before the file is written, so every moment of a commit leaves either a whole
// journal to roll back or none. NORMAL skips the first sync and may leave a header
// that counts pages never written, which a later open "rolls back" into the file.
// Discovery replies are stored in batches (StoreBatch), which pay for the syncs once.
const QStringList ConnectionSettings = {
    QStringLiteral("PRAGMA cache_size=10000"), QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"),
    QStringLiteral("PRAGMA synchronous=FULL"), QStringLiteral("PRAGMA journal_mode=DELETE"),
    QStringLiteral("PRAGMA foreign_keys=ON"),
};

// The actual values describe only what this run has seen.
const QString ResetStatement = QStringList{
    QStringLiteral("Update converter "),
    QStringLiteral("set DeviceNameAct='',"),
    QStringLiteral("      IPAddressAct='',"),
    QStringLiteral("      DHCPAct=null,"),
    QStringLiteral("      PortAct=null,"),
    QStringLiteral("      MODBUSParAct='',"),
    QStringLiteral("      MODBUSDisc='',"),
    QStringLiteral("      Status=''"),
}.join(u'\n');

} // namespace

const QStringList& TDM::connectionSettings()
{
    return ConnectionSettings;
}

TDM::TDM(QObject* parent)
    : QObject(parent)
    , m_converters(new ConverterView(this))
    , m_analyzers(new AnalyzerView(this))
{
}

// The views only point at the connection; they never use it while being destroyed.
TDM::~TDM() = default;

void TDM::connectTo(const QString& fileName)
{
    connectTo(fileName, std::chrono::milliseconds{});
}

void TDM::connectTo(const QString& fileName, std::chrono::milliseconds busyTimeout)
{
    closeConnection();
    auto database = std::make_unique<SqliteDatabase>(fileName, busyTimeout);
    for (const QString& setting : ConnectionSettings) {
        // A connection that waits for others lets them in between its own transactions:
        // in exclusive locking mode it would keep its read lock while it waits for the
        // write lock, and a writer waiting to commit would wait for it in turn.
        if (busyTimeout.count() > 0 && setting == QLatin1String("PRAGMA locking_mode=EXCLUSIVE"))
            database->execute(QStringLiteral("PRAGMA locking_mode=NORMAL"));
        else
            database->execute(setting);
    }
    m_database = std::move(database);
}

void TDM::connectToScratch(const QString& schemaSql)
{
    closeConnection();
    auto database = std::make_unique<SqliteDatabase>(QStringLiteral(":memory:"));
    for (const QString& setting : ConnectionSettings)
        database->execute(setting);
    database->executeScript(schemaSql);
    m_database = std::move(database);
}

void TDM::closeConnection()
{
    m_analyzers->close();
    m_converters->close();
    m_database.reset();
}

bool TDM::isConnected() const
{
    return m_database != nullptr;
}

void TDM::runReset()
{
    database().execute(ResetStatement);
}

void TDM::openViews()
{
    SqliteDatabase& connection = database();
    m_converters->open(connection);
    m_analyzers->open(connection, *m_converters);
}

ConverterView& TDM::converters()
{
    return *m_converters;
}

AnalyzerView& TDM::analyzers()
{
    return *m_analyzers;
}

SqliteDatabase& TDM::database()
{
    if (!m_database)
        throw Failure(QStringLiteral("TDM: the registry file is not connected"));
    return *m_database;
}

} // namespace ostrik
