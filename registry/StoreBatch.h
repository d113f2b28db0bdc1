#pragma once

#include "Transaction.h"

#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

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

    int keptCount() const { return int(m_kept.size()); }

private:
    void runInSavepoint(const std::function<void()>& change);
    void startOver();
    void showFile() noexcept;

    ConverterView& m_view;
    bool m_holding = false;
    quint64 m_viewChangesBefore = 0;
    std::optional<SqliteTransaction> m_transaction;
    std::vector<std::function<void()>> m_kept; // the changes stored so far, to make again
};

} // namespace ostrik
