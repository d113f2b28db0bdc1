#pragma once

#include "Failure.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrik {

class SqliteStatement;

// A statement refused because another connection held the file ("database is locked",
// the engine's text), with how long this connection really waited for it: about the
// busy time-out, or nothing where it has none.
class BusyFailure : public Failure
{
public:
    BusyFailure(const QString& text, std::chrono::milliseconds waited)
        : Failure(text)
        , m_waited(waited)
    {
    }

    std::chrono::milliseconds waited() const noexcept { return m_waited; }

private:
    std::chrono::milliseconds m_waited;
};

// One open connection to a database file. Every failure is thrown as a Failure
// carrying the engine's own message.
//
// The connection belongs to the thread that uses it, but may be lent to a thread of its
// own for a while (runBeside): a commit that waits for the disk then holds up no one
// who does not need the file. Until that work has ended, any use of the connection, or
// of its statements, from another thread waits for it first, so that nothing runs in
// between what the work runs.
class SqliteDatabase
{
public:
    // Opens an existing file read-write; the file is never created. With a busy
    // time-out, a file another connection holds is waited for that long before a
    // statement fails with "database is locked" (a BusyFailure that tells how long it
    // really waited); without one it fails at once. A transaction that reads first and
    // then writes cannot wait for another writer (the engine gives up at once rather than
    // risk two connections waiting for each other): SqliteTransaction begins as a write.
    explicit SqliteDatabase(const QString& fileName, std::chrono::milliseconds busyTimeout = {});
    ~SqliteDatabase();

    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs one statement to its end, discarding any rows it returns.
    void execute(const QString& sql);
    // Runs every statement of the text in turn, as a schema file holds them.
    void executeScript(const QString& sql);

    // A prepared statement kept for the connection's lifetime, reset and with its
    // parameters cleared, ready to be bound and stepped again.
    SqliteStatement& cachedStatement(const QString& sql);

    qint64 lastInsertRowId() const;
    // Rows the last insert, update or delete touched.
    int changedRows() const;
    // True between a "begin" and the end of that transaction.
    bool inTransaction() const;
    QString errorMessage() const;
    sqlite3* handle() const;

    // Runs work with this connection on a thread of its own and returns at once; work
    // must not throw. ended runs on that thread right after it (to tell the owner's
    // event loop, which may find the connection lent for a moment longer); neither may
    // throw. Work run beside before is waited for first.
    void runBeside(std::function<void()> work, std::function<void()> ended);
    // Returns once no work runs beside; at once on the thread that runs it.
    void awaitWorkBeside() const;
    bool isWorkingBeside() const { return m_workingBeside.load(std::memory_order_acquire); }

private:
    struct Closer
    {
        void operator()(sqlite3* handle) const;
    };

    std::unique_ptr<sqlite3, Closer> m_handle;
    // Declared after the handle: the statements are finalized before the connection closes.
    QHash<QString, std::shared_ptr<SqliteStatement>> m_statementCache;

    // How long the statement that met a busy file last waited for it (the engine's own
    // busy time-out would only say how long it was allowed to wait).
    struct BusyWait
    {
        std::chrono::milliseconds timeout{0};
        std::chrono::steady_clock::time_point began;
        std::chrono::milliseconds waited{0};
    };
    static int waitWhileBusy(void* wait, int count);
    [[noreturn]] void failWith(int resultCode) const;
    friend class SqliteStatement;

    BusyWait m_busy;

    std::atomic<bool> m_workingBeside{false};
    mutable std::mutex m_besideMutex;
    mutable std::condition_variable m_besideEnded;
    std::thread::id m_besideThreadId; // guarded by m_besideMutex
    std::thread m_besideThread;
};

// One prepared statement. Parameters are numbered from 1, result columns from 0.
class SqliteStatement
{
public:
    SqliteStatement(SqliteDatabase& database, const QString& sql);
    ~SqliteStatement();

    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // An invalid QVariant binds NULL; integral types bind integers, floating types
    // reals, QByteArray a blob, anything else its text.
    void bind(int parameter, const QVariant& value);

    bool step();    // true while a result row is ready
    void execute(); // steps to the end, discarding rows
    void reset();   // ready to run again, parameters cleared

    int columnCount() const;
    QString columnName(int column) const;
    QString columnDeclaredType(int column) const; // empty for an expression column
    QVariant columnValue(int column) const;       // NULL is an invalid QVariant
    // A text column's UTF-8 bytes, valid until the statement steps again; null for a
    // value of any other kind.
    QByteArrayView columnText(int column) const;

private:
    struct Finalizer
    {
        void operator()(sqlite3_stmt* statement) const;
    };

    [[noreturn]] void fail() const;

    SqliteDatabase& m_database;
    // Declared before the handle: freed only after the statement is finalized.
    std::vector<std::string> m_boundTexts; // the UTF-8 bytes of each text parameter bound
    std::unique_ptr<sqlite3_stmt, Finalizer> m_handle;
};

} // namespace ostrik
