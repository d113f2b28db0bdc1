// Batches of stores on real registry files: one transaction for the batch, a change
// that fails undone alone whatever way the engine refuses it, and a view that always
// shows what the file holds.

#include "StoreBatch.h"
#include "ConverterView.h"
#include "RegistryFile.h"
#include "RegistryTestSupport.h"
#include "ViewModel.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>
#include <thread>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

constexpr ConverterColumn Mac = ConverterColumn::MacAddress;
constexpr ConverterColumn Name = ConverterColumn::DeviceNameAct;

// What the discovery of a new converter stores.
void appendConverter(ConverterView& view, const QString& mac)
{
    if (view.lookUpByMac(mac))
        throw Failure(QStringLiteral("%1 is there already").arg(mac));
    view.appendAndStore({{Mac, mac}, {Name, QStringLiteral("name of ") + mac}});
}

// "ID MacAddress DeviceNameAct" of every row, by ID: of the file as the registry's own
// connection sees it (inside its transaction), and of the view.
QStringList fileRows(Registry& registry)
{
    QStringList rows;
    for (const QVariantList& row : registry.query(QStringLiteral("select ID, MacAddress, DeviceNameAct from converter "
                                                                 "order by ID")))
        rows.append(QStringLiteral("%1 %2 %3").arg(row[0].toString(), row[1].toString(), row[2].toString()));
    return rows;
}

QStringList viewRows(const ConverterView& view)
{
    QList<std::pair<qint64, QString>> rows;
    for (int row = 0; row < view.rowCount(); ++row) {
        rows.append({view.value(row, ConverterColumn::ID).toLongLong(),
                     QStringLiteral("%1 %2 %3")
                         .arg(view.value(row, ConverterColumn::ID).toString(), view.value(row, Mac).toString(),
                              view.value(row, Name).toString())});
    }
    std::sort(rows.begin(), rows.end());
    QStringList texts;
    for (const auto& row : rows)
        texts.append(row.second);
    return texts;
}

// The view is in MAC order, as the discovery leaves it.
bool inMacOrder(const ConverterView& view)
{
    const QStringList macs = liveColumn(view, Mac);
    return std::is_sorted(macs.begin(), macs.end());
}

int countOf(const QStringList& statements, const QString& text)
{
    return int(statements.count(text));
}

// Holds the next commit of a connection, on the thread that commits, until the test
// lets it go, and then keeps or refuses it; later commits pass.
class HeldCommits
{
public:
    HeldCommits(SqliteDatabase& database, bool refuse)
        : m_handle(database.handle())
        , m_refuse(refuse)
    {
        sqlite3_commit_hook(m_handle, &HeldCommits::hold, this);
    }
    ~HeldCommits() { sqlite3_commit_hook(m_handle, nullptr, nullptr); }

    HeldCommits(const HeldCommits&) = delete;
    HeldCommits& operator=(const HeldCommits&) = delete;

    void waitForACommit() { m_entered.acquire(); }
    // Lets the held commit go once this thread has had a moment to run into it.
    std::thread letGoSoon()
    {
        return std::thread([this] {
            QThread::msleep(50);
            m_letGo.release();
        });
    }
    void letGo() { m_letGo.release(); }

private:
    static int hold(void* self)
    {
        auto* commits = static_cast<HeldCommits*>(self);
        if (commits->m_heldOne.exchange(true))
            return 0;
        commits->m_entered.release();
        commits->m_letGo.acquire();
        return commits->m_refuse ? 1 : 0; // non-zero turns the commit into a rollback
    }

    sqlite3* m_handle;
    bool m_refuse;
    QSemaphore m_entered;
    QSemaphore m_letGo;
    std::atomic<bool> m_heldOne{false};
};

} // namespace

class StoreBatchTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void batchIsOneTransaction();
    void failedChangeIsUndoneAlone_data();
    void failedChangeIsUndoneAlone();
    void changeThatFailsAfterChangingTheViewIsUndoneInBoth();
    void refusedCommitLeavesTheViewShowingTheFile();
    void batchEndedWithoutCommitIsRolledBack();
    void currentRowIsAnnouncedOnceWhenTheBatchEnds();
    void closedViewRunsChangesAsTheyAre();
    void connectionWaitsForWorkBeside();
    void commitBesideEndsAsCommitDoes_data();
    void commitBesideEndsAsCommitDoes();

private:
    QString makeFile(const QString& extraSql = {}) { return makeRegistryFile(m_folder->path(), extraSql); }

    std::unique_ptr<QTemporaryDir> m_folder;
};

void StoreBatchTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void StoreBatchTest::cleanup()
{
    m_folder.reset();
}

void StoreBatchTest::batchIsOneTransaction()
{
    Registry registry(makeFile());
    ConverterView& view = registry.converters();
    StatementLog log(registry.database());

    appendConverter(view, QStringLiteral("00-00-00-00-00-01"));
    QCOMPARE(countOf(log.sent(), QStringLiteral("begin immediate")), 0); // alone, a store commits on its own
    log.clear();

    StoreBatch batch(view);
    for (const char* mac : {"00-00-00-00-00-03", "00-00-00-00-00-02", "00-00-00-00-00-04"})
        batch.run([&] { appendConverter(view, QLatin1String(mac)); });
    batch.commit();

    QCOMPARE(countOf(log.sent(), QStringLiteral("begin immediate")), 1);
    QCOMPARE(countOf(log.sent(), QStringLiteral("commit")), 1);
    QCOMPARE(countOf(log.sent(), QStringLiteral("savepoint store")), 3);
    QCOMPARE(countOf(log.sent(), QStringLiteral("release store")), 3);
    QCOMPARE(batch.keptCount(), 3);
    QVERIFY(!registry.database().inTransaction());
    QCOMPARE(fileRows(registry).size(), 4);
    QCOMPARE(viewRows(view), fileRows(registry));
}

void StoreBatchTest::failedChangeIsUndoneAlone_data()
{
    QTest::addColumn<QString>("refusal");
    // RAISE(FAIL) keeps what the statement did before it failed; RAISE(ROLLBACK) throws
    // away the whole transaction, with the changes made before it in the batch.
    QTest::newRow("statement aborted") << "abort";
    QTest::newRow("statement failed after a trigger had written") << "fail";
    QTest::newRow("whole transaction rolled back") << "rollback";
}

void StoreBatchTest::failedChangeIsUndoneAlone()
{
    QFETCH(QString, refusal);
    const QString refused = QStringLiteral("00-00-00-00-00-0B");
    Registry registry(makeFile(QStringLiteral("insert into converter (ID, MacAddress, DeviceNameAct) values (1, "
                                              "'00-00-00-00-00-09', 'old');"
                                              "create table side (note text);"
                                              "create trigger refuse before insert on converter when NEW.MacAddress "
                                              "= '%1' begin insert into side values ('written'); "
                                              "select raise(%2, 'refused by the site'); end;")
                                   .arg(refused, refusal)));
    ConverterView& view = registry.converters();

    StoreBatch batch(view);
    batch.run([&] { appendConverter(view, QStringLiteral("00-00-00-00-00-0C")); });
    batch.run([&] { appendConverter(view, QStringLiteral("00-00-00-00-00-0A")); });
    const QString currentBefore = view.currentValue(Mac).toString();
    QCOMPARE(failureText([&] { batch.run([&] { appendConverter(view, refused); }); }),
             QStringLiteral("refused by the site"));

    // The other changes of the batch are there, in the view as in the file, and the
    // view keeps its order and current row.
    QCOMPARE(batch.keptCount(), 2);
    QCOMPARE(viewRows(view), fileRows(registry));
    QCOMPARE(fileRows(registry).size(), 3);
    QVERIFY(inMacOrder(view));
    QCOMPARE(view.currentValue(Mac).toString(), currentBefore);
    QVERIFY(registry.query(QStringLiteral("select * from side")).isEmpty());

    batch.run([&] { appendConverter(view, QStringLiteral("00-00-00-00-00-0D")); });
    batch.commit();
    QCOMPARE(viewRows(view), fileRows(registry));
    QCOMPARE(fileRows(registry),
             (QStringList{"1 00-00-00-00-00-09 old", "2 00-00-00-00-00-0C name of 00-00-00-00-00-0C",
                          "3 00-00-00-00-00-0A name of 00-00-00-00-00-0A",
                          "4 00-00-00-00-00-0D name of 00-00-00-00-00-0D"}));
    QVERIFY(inMacOrder(view));
    QCOMPARE(view.currentValue(Mac).toString(), QStringLiteral("00-00-00-00-00-0D"));
}

void StoreBatchTest::changeThatFailsAfterChangingTheViewIsUndoneInBoth()
{
    Registry registry(makeFile(QStringLiteral("create trigger refuse before update on converter when "
                                              "NEW.DeviceNameAct = 'BAD' begin select raise(abort, 'refused'); end;")));
    ConverterView& view = registry.converters();

    StoreBatch batch(view);
    batch.run([&] { appendConverter(view, QStringLiteral("00-00-00-00-00-01")); });
    QCOMPARE(failureText([&] {
                 batch.run([&] {
                     appendConverter(view, QStringLiteral("00-00-00-00-00-02"));
                     view.editAndStore({{Name, QStringLiteral("BAD")}});
                 });
             }),
             QStringLiteral("refused"));
    QCOMPARE(viewRows(view), (QStringList{"1 00-00-00-00-00-01 name of 00-00-00-00-00-01"}));
    QCOMPARE(fileRows(registry), viewRows(view));
    QVERIFY(inMacOrder(view));
    batch.commit();
    QCOMPARE(fileRows(registry), viewRows(view));
}

void StoreBatchTest::refusedCommitLeavesTheViewShowingTheFile()
{
    // A deferred foreign key is checked only when the transaction commits.
    Registry registry(makeFile(converterRows({"1, '00-00-00-00-00-01', ''", "2, '00-00-00-00-00-02', ''"})
                               + QStringLiteral("create table audit (converter integer references converter(ID) "
                                                "deferrable initially deferred);"
                                                "create trigger audit after insert on converter when NEW.MacAddress "
                                                "= '00-00-00-00-00-0F' begin insert into audit values (-1); end;")));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    ModelMirror mirror(model);
    view.setCurrentRow(view.positionOfId(2));
    const QStringList before = fileRows(registry);

    {
        StoreBatch batch(view);
        batch.run([&] { appendConverter(view, QStringLiteral("00-00-00-00-00-03")); });
        batch.run([&] { appendConverter(view, QStringLiteral("00-00-00-00-00-0F")); });
        QCOMPARE(view.rowCount(), 4);
        QCOMPARE(failureText([&] { batch.commit(); }), QStringLiteral("FOREIGN KEY constraint failed"));
        QCOMPARE(viewRows(view), before);
    }
    QVERIFY(!registry.database().inTransaction());
    QCOMPARE(fileRows(registry), before);
    QCOMPARE(viewRows(view), before);
    QVERIFY(inMacOrder(view));
    QCOMPARE(view.currentId(), 2);
    QVERIFY(mirror.matchesModel());
}

void StoreBatchTest::batchEndedWithoutCommitIsRolledBack()
{
    Registry registry(makeFile(converterRows({"1, '00-00-00-00-00-01', ''"})));
    ConverterView& view = registry.converters();
    {
        StoreBatch batch(view);
        batch.run([&] { appendConverter(view, QStringLiteral("00-00-00-00-00-02")); });
        batch.run([&] { view.editAndStore({{Name, QStringLiteral("changed")}}); });
    }
    QVERIFY(!registry.database().inTransaction());
    QCOMPARE(fileRows(registry), (QStringList{"1 00-00-00-00-00-01 "}));
    QCOMPARE(viewRows(view), fileRows(registry));
}

void StoreBatchTest::currentRowIsAnnouncedOnceWhenTheBatchEnds()
{
    Registry registry(makeFile());
    ConverterView& view = registry.converters();
    ViewModel model(view);
    QSignalSpy currentRowChanges(&view, &ConverterView::currentRowChanged);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    {
        StoreBatch batch(view);
        for (const char* mac : {"00-00-00-00-00-03", "00-00-00-00-00-01", "00-00-00-00-00-02"})
            batch.run([&] { appendConverter(view, QLatin1String(mac)); });
        batch.commit();
        QCOMPARE(inserts.count(), 3); // each row is announced as it comes
        QCOMPARE(currentRowChanges.count(), 0);
    }
    QCOMPARE(currentRowChanges.count(), 1);
    QCOMPARE(view.currentValue(Mac).toString(), QStringLiteral("00-00-00-00-00-02"));
    QCOMPARE(model.displayedCurrentRow(), 1);
}

void StoreBatchTest::closedViewRunsChangesAsTheyAre()
{
    TDM tdm; // never connected
    StoreBatch batch(tdm.converters());
    QCOMPARE(failureText([&] { batch.run([&] { appendConverter(tdm.converters(), QStringLiteral("X")); }); }),
             QStringLiteral("ConverterView: the view is closed"));
    batch.commit();
    QCOMPARE(batch.keptCount(), 0);
}

// What runs beside has the connection to itself: a statement from the owner's thread
// meanwhile waits for the work's end, whatever the work runs between its statements,
// and never lands in the work's transaction.
void StoreBatchTest::connectionWaitsForWorkBeside()
{
    Registry registry(makeFile(converterRows({"1, '00-00-00-00-00-01', 'first'"})));
    SqliteDatabase& database = registry.database();
    QSemaphore begun, letGo, ended;
    database.runBeside(
        [&] {
            database.execute(QStringLiteral("begin"));
            database.execute(QStringLiteral("insert into converter (MacAddress) values ('00-00-00-00-00-02')"));
            begun.release();
            letGo.acquire();
            database.execute(QStringLiteral("rollback"));
        },
        [&] { ended.release(); });
    begun.acquire();
    QVERIFY(database.isWorkingBeside());
    std::thread letGoSoon([&] {
        QThread::msleep(50);
        letGo.release();
    });
    database.execute(QStringLiteral("update converter set DeviceNameAct='edited' where ID=1"));
    letGoSoon.join();
    QVERIFY(ended.tryAcquire());
    QVERIFY(!database.inTransaction());
    QCOMPARE(fileRows(registry), (QStringList{"1 00-00-00-00-00-01 edited"}));
}

void StoreBatchTest::commitBesideEndsAsCommitDoes_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("kept") << false;
    QTest::newRow("refused") << true;
}

// The commit of a slice run beside: the thread that made the batch goes on, its own
// use of the connection waits for the commit and is stored after it (kept even when
// the commit is refused); the current row is announced at once; the end is told from
// the event loop, with the same text as commit() throws, and the view then shows the file.
void StoreBatchTest::commitBesideEndsAsCommitDoes()
{
    QFETCH(bool, refused);
    Registry registry(makeFile(converterRows({"1, '00-00-00-00-00-01', 'first'"})));
    ConverterView& view = registry.converters();
    ViewModel model(view);
    ModelMirror mirror(model);
    QSignalSpy currentRowChanges(&view, &ConverterView::currentRowChanged);

    QString refusalOfCommit;
    if (refused) { // the same refusal, committed on this thread
        HeldCommits commits(registry.database(), true);
        commits.letGo();
        {
            StoreBatch batch(view);
            batch.run([&] { appendConverter(view, QStringLiteral("00-00-00-00-00-09")); });
            refusalOfCommit = failureText([&] { batch.commit(); });
        }
        QVERIFY(!refusalOfCommit.isEmpty());
        currentRowChanges.clear();
    }

    HeldCommits commits(registry.database(), refused);
    auto batch = std::make_unique<StoreBatch>(view);
    for (const char* mac : {"00-00-00-00-00-03", "00-00-00-00-00-02"})
        batch->run([&] { appendConverter(view, QLatin1String(mac)); });
    QObject context;
    std::optional<std::optional<QString>> ended;
    batch->commitBeside(&context, [&](const std::optional<QString>& refusal) {
        ended = refusal;
        batch.reset();
    });
    QCOMPARE(currentRowChanges.count(), 1); // the last row added, at once
    QCOMPARE(view.currentValue(Mac).toString(), QStringLiteral("00-00-00-00-00-02"));
    commits.waitForACommit();
    std::thread letGo = commits.letGoSoon();
    view.editAndStoreById(1, {{Name, QStringLiteral("edited")}});
    letGo.join();
    QVERIFY(!ended);

    QTRY_VERIFY(ended);
    QCOMPARE(ended->value_or(QString()), refusalOfCommit);
    QVERIFY(!registry.database().inTransaction());
    const QStringList expected = refused
        ? QStringList{"1 00-00-00-00-00-01 edited"}
        : QStringList{"1 00-00-00-00-00-01 edited", "2 00-00-00-00-00-03 name of 00-00-00-00-00-03",
                      "3 00-00-00-00-00-02 name of 00-00-00-00-00-02"};
    QCOMPARE(fileRows(registry), expected);
    QCOMPARE(viewRows(view), expected);
    QVERIFY(mirror.matchesModel());
    QCOMPARE(view.currentId(), refused ? 1 : 3);
    QCOMPARE(model.displayedCurrentRow(), view.currentRow());
}

QTEST_GUILESS_MAIN(StoreBatchTest)
#include "StoreBatchTest.moc"
