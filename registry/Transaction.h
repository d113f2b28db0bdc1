#pragma once

namespace ostrik {

class SqliteDatabase;

// A write transaction on one connection, begun when it is made (BEGIN IMMEDIATE: the
// file's write lock is taken at once, waited for as the connection's busy time-out says):
// commit() ends it, and going out of scope without commit() rolls it back. Throws
// Failure with the engine's text.
class SqliteTransaction
{
public:
    explicit SqliteTransaction(SqliteDatabase& database);
    ~SqliteTransaction();

    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // A commit the file refuses rolls the transaction back before it throws.
    void commit();
    // False once it is committed or rolled back, including by the engine itself, which
    // ends the whole transaction on some failures (an I/O error, a full disk, a trigger's
    // RAISE(ROLLBACK)).
    bool isActive() const;
    SqliteDatabase& database() const { return m_database; }

private:
    SqliteDatabase& m_database;
    bool m_ended = false;
};

// A savepoint inside a transaction: release() keeps the changes made since, going out of
// scope without release() undoes them and nothing else. Throws Failure with the engine's text.
class SqliteSavepoint
{
public:
    explicit SqliteSavepoint(SqliteDatabase& database);
    ~SqliteSavepoint();

    SqliteSavepoint(const SqliteSavepoint&) = delete;
    SqliteSavepoint& operator=(const SqliteSavepoint&) = delete;

    void release();

private:
    SqliteDatabase& m_database;
    bool m_released = false;
};

} // namespace ostrik
