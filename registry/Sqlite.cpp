/*
 * Wraps an SQLite connection and its prepared statements, turning the engine's result codes into
 * exceptions. A statement is prepared, bound, stepped to its end and reset before it is bound
 * again; cachedStatement() does that reset itself. Errors from statements go through failWith(),
 * which tells a busy file apart and adds the wait that waitWhileBusy() recorded in m_busy.
 * runBeside() lends the connection to another thread, and the calls that start with
 * awaitWorkBeside() block until it is given back.
 */
#include "Sqlite.h"

#include "Failure.h"
#include "Utf8Bytes.h"
#include "Values.h"

#include <sqlite3.h>

namespace ostrik {

namespace {

QString engineMessage(sqlite3* handle, int resultCode)
{
    // Without a handle (out of memory at open) only the result code has a text.
    return QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(resultCode));
}

} // namespace

// sqlite3_close() refuses while a statement is unfinalized and would leave the connection open, so
// a SqliteStatement must be destroyed before its database.
void SqliteDatabase::Closer::operator()(sqlite3* handle) const
{
    sqlite3_close(handle);
}

SqliteDatabase::SqliteDatabase(const QString& fileName, std::chrono::milliseconds busyTimeout)
{
    sqlite3* handle = nullptr;
    // Serialized: the connection may be lent to another thread (runBeside).
    const int result = sqlite3_open_v2(fileName.toUtf8().constData(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // A failed open may still hand back a handle that carries the message; it must be closed too.
    m_handle.reset(handle);
    if (result != SQLITE_OK)
        throw Failure(engineMessage(handle, result));
    if (busyTimeout.count() > 0) {
        m_busy.timeout = busyTimeout;
        // The engine keeps the address of m_busy, so this object must not change its place in
        // memory.
        sqlite3_busy_handler(handle, &SqliteDatabase::waitWhileBusy, &m_busy);
    }
}

int SqliteDatabase::waitWhileBusy(void* context, int count)
{
    using namespace std::chrono;
    // The engine's own busy time-out sleeps as long: short first, in case the other
    // connection is about to end, then a tenth of a second at a time.
    static constexpr int SleepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    auto& wait = *static_cast<BusyWait*>(context);
    const steady_clock::time_point now = steady_clock::now();
    if (count == 0)
        wait.began = now;
    wait.waited = duration_cast<milliseconds>(now - wait.began);
    if (wait.waited >= wait.timeout)
        return 0;
    // Counts past the table use its last entry, and no sleep asked for is longer than the time
    // left. With a 250 ms time-out and exact sleeps, the first eleven take 228 ms, so the twelfth
    // is 22 ms and not 100; the next call sees 250 ms waited and returns 0, which makes the engine
    // report busy.
    const int sleepMs = SleepsMs[std::min<std::size_t>(std::size_t(count), std::size(SleepsMs) - 1)];
    sqlite3_sleep(int(std::min<milliseconds>(milliseconds(sleepMs), wait.timeout - wait.waited).count()));
    return 1;
}

void SqliteDatabase::failWith(int resultCode) const
{
    const QString text = engineMessage(m_handle.get(), resultCode);
    // The low byte is the primary code, so extended ones count as busy too: SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xFF is 5.
    if ((resultCode & 0xFF) == SQLITE_BUSY)
        throw BusyFailure(text, m_busy.waited);
    throw Failure(text);
}

// The thread uses this object, so it has to end before the members are destroyed.
SqliteDatabase::~SqliteDatabase()
{
    if (m_besideThread.joinable())
        m_besideThread.join();
}

void SqliteDatabase::runBeside(std::function<void()> work, std::function<void()> ended)
{
    // The wait ends when the flag drops, a little before the thread itself is over; assigning to a
    // std::thread still joinable would terminate the program, hence the join.
    awaitWorkBeside();
    if (m_besideThread.joinable())
        m_besideThread.join();
    // Lent before the thread starts: no use from here can come between.
    m_workingBeside.store(true, std::memory_order_release);
    m_besideThread = std::thread([this, work = std::move(work), ended = std::move(ended)] {
        {
            // Noted before the work starts, so that its own calls on this connection pass
            // awaitWorkBeside() and do not wait for themselves.
            const std::lock_guard<std::mutex> lock(m_besideMutex);
            m_besideThreadId = std::this_thread::get_id();
        }
        work();
        // Told before the connection is free: whoever waited for the work may then end
        // what ended tells.
        ended();
        {
            // The flag drops under the mutex, so a waiter cannot test it and then miss the
            // notification. The id is cleared because a later thread may be given the same one.
            const std::lock_guard<std::mutex> lock(m_besideMutex);
            m_besideThreadId = {};
            m_workingBeside.store(false, std::memory_order_release);
        }
        m_besideEnded.notify_all();
    });
}

void SqliteDatabase::awaitWorkBeside() const
{
    // Without lent work this costs one atomic load. The acquire pairs with the release in
    // runBeside(), so what the work wrote is visible here.
    if (!m_workingBeside.load(std::memory_order_acquire))
        return;
    std::unique_lock<std::mutex> lock(m_besideMutex);
    if (m_besideThreadId == std::this_thread::get_id())
        return;
    m_besideEnded.wait(lock, [this] { return !m_workingBeside.load(std::memory_order_acquire); });
}

sqlite3* SqliteDatabase::handle() const
{
    awaitWorkBeside();
    return m_handle.get();
}

void SqliteDatabase::execute(const QString& sql)
{
    SqliteStatement(*this, sql).execute();
}

// Each pass prepares one statement and moves on to the tail the engine returns. A failure leaves
// the statements before it done, unless a transaction around them is rolled back.
void SqliteDatabase::executeScript(const QString& sql)
{
    awaitWorkBeside();
    const QByteArray text = sql.toUtf8();
    const char* next = text.constData();
    const char* const end = next + text.size();
    while (next < end) {
        sqlite3_stmt* handle = nullptr;
        const char* tail = nullptr;
        const int result = sqlite3_prepare_v2(m_handle.get(), next, int(end - next), &handle, &tail);
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(handle, &sqlite3_finalize);
        if (result != SQLITE_OK)
            failWith(result);
        next = tail;
        if (!statement) // blanks or a comment at the end
            continue;
        // The handler may not be called at all, and a busy failure would then carry the wait of an
        // earlier statement.
        m_busy.waited = std::chrono::milliseconds{0};
        int step = SQLITE_ROW;
        while (step == SQLITE_ROW)
            step = sqlite3_step(statement.get());
        if (step != SQLITE_DONE)
            failWith(step);
    }
}

SqliteStatement& SqliteDatabase::cachedStatement(const QString& sql)
{
    awaitWorkBeside();
    auto cached = m_statementCache.constFind(sql);
    // Shared pointers let the hash hold a type that cannot be copied, and keep the returned
    // reference valid when the hash grows.
    if (cached == m_statementCache.constEnd())
        cached = m_statementCache.insert(sql, std::make_shared<SqliteStatement>(*this, sql));
    SqliteStatement& statement = **cached;
    statement.reset();
    return statement;
}

qint64 SqliteDatabase::lastInsertRowId() const
{
    awaitWorkBeside();
    return sqlite3_last_insert_rowid(m_handle.get());
}

int SqliteDatabase::changedRows() const
{
    awaitWorkBeside();
    return sqlite3_changes(m_handle.get());
}

bool SqliteDatabase::inTransaction() const
{
    awaitWorkBeside();
    // The engine is asked because it may end a transaction on its own after some errors.
    return sqlite3_get_autocommit(m_handle.get()) == 0;
}

QString SqliteDatabase::errorMessage() const
{
    awaitWorkBeside();
    return engineMessage(m_handle.get(), SQLITE_NOMEM);
}

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

SqliteStatement::SqliteStatement(SqliteDatabase& database, const QString& sql)
    : m_database(database)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(database.handle(), text.constData(), int(text.size()), &statement, nullptr);
    m_handle.reset(statement);
    if (result != SQLITE_OK)
        database.failWith(result);
    if (!statement) // only blanks or a comment: nothing to run
        throw Failure(QStringLiteral("not an SQL statement: %1").arg(sql));
    // Sized once and never resized: a short std::string may hold its bytes inside itself, so
    // moving it would leave the engine with a stale pointer.
    m_boundTexts.resize(std::size_t(sqlite3_bind_parameter_count(statement)));
}

SqliteStatement::~SqliteStatement() = default;

void SqliteStatement::fail() const
{
    m_database.failWith(sqlite3_errcode(m_database.handle()));
}

namespace {

// A bound text's room kept for the next value up to this size.
constexpr std::size_t LargestKeptText = 4096;

} // namespace

void SqliteStatement::bind(int parameter, const QVariant& value)
{
    m_database.awaitWorkBeside();
    sqlite3_stmt* statement = m_handle.get();
    const auto type = QMetaType::Type(value.metaType().id());
    int result;
    if (!value.isValid() || type == QMetaType::Nullptr) {
        result = sqlite3_bind_null(statement, parameter);
    } else if (holdsInteger(value)) {
        result = sqlite3_bind_int64(statement, parameter, value.toLongLong());
    } else if (type == QMetaType::Double || type == QMetaType::Float) {
        result = sqlite3_bind_double(statement, parameter, value.toDouble());
    } else if (type == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        // The engine copies the blob, because bytes is gone when this branch ends.
        result = sqlite3_bind_blob64(statement, parameter, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
    } else if (parameter >= 1 && std::size_t(parameter) <= m_boundTexts.size()) {
        // The statement keeps the bytes until the parameter is bound again or cleared, so
        // the engine need not copy them; the room is used again for the next value.
        std::string& text = m_boundTexts[std::size_t(parameter) - 1];
        text.clear();
        if (type == QMetaType::QString)
            appendUtf8(text, *static_cast<const QString*>(value.constData()));
        else
            appendUtf8(text, value.toString());
        result = sqlite3_bind_text64(statement, parameter, text.data(), sqlite3_uint64(text.size()), SQLITE_STATIC,
                                     SQLITE_UTF8);
    } else { // out of range: the engine says so
        result = sqlite3_bind_text64(statement, parameter, "", 0, SQLITE_STATIC, SQLITE_UTF8);
    }
    if (result != SQLITE_OK)
        fail();
}

bool SqliteStatement::step()
{
    m_database.awaitWorkBeside();
    m_database.m_busy.waited = std::chrono::milliseconds{0};
    const int result = sqlite3_step(m_handle.get());
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    fail();
}

void SqliteStatement::execute()
{
    while (step()) { }
}

void SqliteStatement::reset()
{
    m_database.awaitWorkBeside();
    // The outcome of the last run was already reported by step().
    sqlite3_reset(m_handle.get());
    // Cleared before the texts are touched, as the bindings point into them.
    sqlite3_clear_bindings(m_handle.get());
    for (std::string& text : m_boundTexts) {
        if (text.capacity() > LargestKeptText)
            std::string().swap(text); // a long text's room is given back
        else
            text.clear();
    }
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_handle.get());
}

QString SqliteStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_handle.get(), column));
}

QString SqliteStatement::columnDeclaredType(int column) const
{
    return QString::fromUtf8(sqlite3_column_decltype(m_handle.get(), column));
}

QVariant SqliteStatement::columnValue(int column) const
{
    sqlite3_stmt* statement = m_handle.get();
    // The type is asked first, since reading a value as another kind may convert it and make the
    // type meaningless. NULL takes the default branch.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        // The pointer is fetched before the byte count, the order that keeps the two matching. The
        // explicit length keeps zero bytes inside the text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        return QVariant(QByteArray(bytes, sqlite3_column_bytes(statement, column)));
    }
    default:
        return QVariant();
    }
}

QByteArrayView SqliteStatement::columnText(int column) const
{
    sqlite3_stmt* statement = m_handle.get();
    // Checked first because sqlite3_column_text() would turn a number into text.
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QByteArrayView(text, sqlite3_column_bytes(statement, column));
}

} // namespace ostrik
