#pragma once

#include "Transaction.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace ostrik {

class ConverterView;

// Stores a run of changes to the converter view (the discovery replies the listener
// takes in one go) in one transaction, so that the file is synced once for all of them
// rather than once a change. Each change runs in a savepoint of its own: a change that
// fails is undone alone and the others are kept, as if each had been stored on its own.
// The view never shows what the file does not hold: when the engine throws the whole
// transaction away, the view reads the file again and the kept changes are made once
// more; when the commit fails, the view reads the file again.
//
// While the batch lasts, moves of the view's current row are announced once, at its end.
// A closed view, a connection already in a transaction, or a file that refuses to
// begin one gets no transaction of its own: each change then stores as it would alone.
class StoreBatch
{
public:
    explicit StoreBatch(ConverterView& view);
    // Without commit(), the changes are rolled back and the view reads the file again.
    ~StoreBatch();

    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

    // Runs one change; a failure is thrown after the change was undone.
    void run(const std::function<void()>& change);
    // Throws Failure with the engine's text when the file refuses the commit; the kept
    // changes are then lost, and the view shows the file again.
    void commit();
    // The same commit on a thread of its own (SqliteDatabase::runBeside), for a thread
    // that must go on meanwhile, such as a window's: returns at once. Until the commit
    // has ended, any use of the connection from this thread waits for it, so nothing
    // joins the committing transaction. ended then runs on this thread's event loop,
    // in context, with the engine's text when the file refused the commit (the kept
    // changes are then lost and the view shows the file again), with none when it kept
    // them. The moves of the current row are announced at once. The batch must outlive
    // context, or ended.
    using CommitEnded = std::function<void(const std::optional<QString>& refusal)>;
    void commitBeside(QObject* context, CommitEnded ended);
    // Waits for that commit and ends it here and now (ended runs at once, not from the
    // event loop), for a caller that must know its outcome before going on. Nothing
    // when no commit runs beside or its end was told already.
    void finishCommitBeside();

    int keptCount() const { return int(m_kept.size()); }

private:
    struct CommitBesideEnd
    {
        CommitEnded ended;
        std::optional<QString> refusal;
        bool told = false;
    };

    void endCommitBeside(CommitBesideEnd& end);
    void releaseAnnouncements();
    void runInSavepoint(const std::function<void()>& change);
    void startOver();
    void showFile() noexcept;

    ConverterView& m_view;
    bool m_holding = false;
    quint64 m_viewChangesBefore = 0;
    std::optional<SqliteTransaction> m_transaction;
    std::vector<std::function<void()>> m_kept; // the changes stored so far, to make again
    std::shared_ptr<CommitBesideEnd> m_besideEnd;
};

} // namespace ostrik
