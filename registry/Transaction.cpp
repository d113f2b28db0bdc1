#include "Transaction.h"

#include "Sqlite.h"

namespace ostrik {

namespace {

// For the clean-up paths, which must not throw: the failure that led there is the one told.
void executeQuietly(SqliteDatabase& database, const QString& sql)
{
    try {
        database.cachedStatement(sql).execute();
    } catch (...) {
    }
}

} // namespace

SqliteTransaction::SqliteTransaction(SqliteDatabase& database)
    : m_database(database)
{
    // Begun as a write: a transaction that read first would hold its read lock while it
    // asks for the write lock, and the engine gives that up at once, without the busy
    // wait, when another connection is writing (each would wait for the other).
    m_database.cachedStatement(QStringLiteral("begin immediate")).execute();
}

SqliteTransaction::~SqliteTransaction()
{
    if (isActive())
        executeQuietly(m_database, QStringLiteral("rollback"));
}

void SqliteTransaction::commit()
{
    try {
        m_database.cachedStatement(QStringLiteral("commit")).execute();
    } catch (...) {
        if (m_database.inTransaction())
            executeQuietly(m_database, QStringLiteral("rollback"));
        m_ended = true;
        throw;
    }
    m_ended = true;
}

bool SqliteTransaction::isActive() const
{
    // A commit beside (SqliteDatabase::runBeside) ends the transaction on its own thread.
    m_database.awaitWorkBeside();
    return !m_ended && m_database.inTransaction();
}

SqliteSavepoint::SqliteSavepoint(SqliteDatabase& database)
    : m_database(database)
{
    m_database.cachedStatement(QStringLiteral("savepoint store")).execute();
}

SqliteSavepoint::~SqliteSavepoint()
{
    // After a failure that ended the whole transaction there is nothing left to undo.
    if (m_released || !m_database.inTransaction())
        return;
    executeQuietly(m_database, QStringLiteral("rollback to store"));
    executeQuietly(m_database, QStringLiteral("release store"));
}

void SqliteSavepoint::release()
{
    m_database.cachedStatement(QStringLiteral("release store")).execute();
    m_released = true;
}

} // namespace ostrik
