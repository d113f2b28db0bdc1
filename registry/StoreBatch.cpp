#include "StoreBatch.h"

#include "ConverterView.h"
#include "Failure.h"
#include "Sqlite.h"

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

namespace ostrik {

StoreBatch::StoreBatch(ConverterView& view)
    : m_view(view)
{
    if (!view.isOpen())
        return;
    view.holdCurrentRowAnnouncements();
    m_holding = true;
    m_viewChangesBefore = view.changeCount();
    if (view.database().inTransaction())
        return;
    try {
        m_transaction.emplace(view.database());
    } catch (const Failure&) {
        // The file refuses even to begin: each change then stores on its own, and
        // tells its own failure.
    }
}

StoreBatch::~StoreBatch()
{
    if (m_transaction && m_transaction->isActive()) {
        m_transaction.reset(); // rolls back
        if (m_view.changeCount() != m_viewChangesBefore)
            showFile();
    }
    releaseAnnouncements();
}

void StoreBatch::releaseAnnouncements()
{
    if (std::exchange(m_holding, false))
        m_view.releaseCurrentRowAnnouncements();
}

void StoreBatch::run(const std::function<void()>& change)
{
    if (!m_transaction) {
        change();
        return;
    }
    try {
        runInSavepoint(change);
    } catch (...) {
        if (!m_transaction->isActive())
            startOver();
        throw;
    }
    m_kept.push_back(change);
}

void StoreBatch::commit()
{
    if (!m_transaction)
        return;
    if (!m_transaction->isActive())
        startOver();
    try {
        m_transaction->commit();
    } catch (...) {
        if (m_view.changeCount() != m_viewChangesBefore)
            showFile();
        throw;
    }
}

void StoreBatch::commitBeside(QObject* context, CommitEnded ended)
{
    auto end = std::make_shared<CommitBesideEnd>();
    end->ended = std::move(ended);
    m_besideEnd = end;
    // Posted to the owner's event loop: the view is the owner's, shown again there as
    // commit() does. An end told already (finishCommitBeside) is not told again.
    const auto tell = [this, end] {
        if (!end->told)
            endCommitBeside(*end);
    };
    if (!m_transaction) {
        releaseAnnouncements();
        QMetaObject::invokeMethod(context, tell, Qt::QueuedConnection);
        return;
    }
    if (!m_transaction->isActive())
        startOver();
    // Every change is made: the grids follow the current row now, not once the file has synced.
    releaseAnnouncements();
    m_transaction->database().runBeside(
        [this, end] {
            try {
                m_transaction->commit();
            } catch (...) {
                end->refusal = failureTextOf(std::current_exception());
            }
        },
        [context, tell] { QMetaObject::invokeMethod(context, tell, Qt::QueuedConnection); });
}

void StoreBatch::finishCommitBeside()
{
    const std::shared_ptr<CommitBesideEnd> end = m_besideEnd;
    if (!end || end->told)
        return;
    if (m_transaction)
        m_transaction->database().awaitWorkBeside();
    endCommitBeside(*end);
}

// ended may end the batch itself: nothing of it is used after.
void StoreBatch::endCommitBeside(CommitBesideEnd& end)
{
    end.told = true;
    if (end.refusal && m_view.changeCount() != m_viewChangesBefore)
        showFile();
    const CommitEnded ended = std::move(end.ended);
    ended(end.refusal);
}

void StoreBatch::runInSavepoint(const std::function<void()>& change)
{
    const quint64 viewChanges = m_view.changeCount();
    try {
        SqliteSavepoint savepoint(m_view.database());
        change();
        savepoint.release();
    } catch (...) {
        // A change that failed after it had changed the view (a second store refused) is
        // undone in the file by now: the view reads the file again.
        if (m_view.changeCount() != viewChanges && m_transaction->isActive())
            showFile();
        throw;
    }
}

// The engine threw the whole transaction away, with every change kept so far: the view
// shows the file as it was before the batch, and the kept changes are made again.
void StoreBatch::startOver()
{
    showFile();
    m_transaction.emplace(m_view.database());
    std::vector<std::function<void()>> kept = std::exchange(m_kept, {});
    for (const std::function<void()>& change : kept) {
        try {
            runInSavepoint(change);
            m_kept.push_back(change);
        } catch (...) {
            if (!m_transaction->isActive()) { // it fails the same way again: what is left is lost
                showFile();
                m_transaction.emplace(m_view.database());
                m_kept.clear();
                return;
            }
        }
    }
}

void StoreBatch::showFile() noexcept
{
    try {
        m_view.reload();
    } catch (...) {
    }
}

} // namespace ostrik
