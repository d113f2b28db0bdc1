// An import of a site's register into an empty registry file: 10,000 converters and
// 50,000 analyzers from two CSV files (read, checked, planned and written in one
// transaction, with the window's connection settings), against the floor of the same
// rows inserted by bare prepared sqlite3 INSERTs in one transaction on the same kind of
// file with the same settings.

#include "RegistryImport.h"
#include "Sqlite.h"
#include "data.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

constexpr int ConverterCount = 10000;
constexpr int AnalyzersEach = 5; // 50,000 analyzers

// Accepts the three codes a successful call here can give: SQLITE_OK from open, prepare and exec,
// SQLITE_DONE from a finished INSERT, SQLITE_ROW from a step with a row. Anything else throws with
// the connection's own error text.
void check(sqlite3* db, int result)
{
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

QString schemaText()
{
    std::ifstream file(OSTRIK_SCHEMA_FILE);
    if (!file)
        throw std::runtime_error("cannot read " OSTRIK_SCHEMA_FILE);
    std::stringstream text;
    text << file.rdbuf();
    return QString::fromStdString(text.str());
}

// Spreads the number over the last three bytes, so MACs stay distinct below 2^24 converters: 9999
// is 0x270F and gives 02-10-00-00-27-0F. bareInserts repeats this format and must change with it.
QString macOf(int converter)
{
    return QString::asprintf("02-10-00-%02X-%02X-%02X", converter >> 16, (converter >> 8) & 0xff, converter & 0xff);
}

struct Site
{
    QByteArray converters;
    QByteArray analyzers;
};

// The two files as a spreadsheet saves them, names with commas quoted.
const Site& site()
{
    static const Site files = [] {
        Site made;
        made.converters = "mac,ip,name,port,serial\r\n";
        made.analyzers = "converter_mac,modbus_no,name,ctrf,description\r\n";
        for (int n = 0; n < ConverterCount; ++n) {
            const QByteArray mac = macOf(n).toLatin1();
            made.converters += mac
                + QString::asprintf(",10.1.%d.%d,\"PUMP-%05d, hall %d\",502,\"9.600,8,N,1\"\r\n", n / 250, n % 250 + 1, n,
                                    n % 7)
                      .toLatin1();
            // An analyzer row names its converter by MAC, since no converter ID exists until the
            // import has run.
            for (int a = 1; a <= AnalyzersEach; ++a)
                made.analyzers
                    += mac + QString::asprintf(",%d,Analyzer %d-%d,100/5,feeder %d on the north side\r\n", a, n, a, a).toLatin1();
        }
        return made;
    }();
    return files;
}

// An empty registry file made from the schema, in a folder of its own.
class EmptyRegistry
{
public:
    EmptyRegistry()
    {
        if (!m_folder.isValid())
            throw std::runtime_error("no temporary folder");
        // A zero-length file is a valid empty SQLite database. The temporary QFile closes at the
        // end of this statement, before the database is opened on the same path.
        QFile(path()).open(QIODevice::WriteOnly);
        ostrik::SqliteDatabase database(path());
        database.executeScript(schemaText());
    }

    QString path() const { return QDir(m_folder.path()).filePath(QStringLiteral("Data.db")); }

private:
    // Deletes the folder and the registry in it on destruction, so this object must outlive every
    // connection to the file.
    QTemporaryDir m_folder;
};

void importSite(benchmark::State& state)
{
    const Site& files = site(); // made before the clock runs
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs its own registry, or the second would meet the rows of the first.
        // Making it is not timed, but its removal at the end of the loop body is, here and in
        // bareInserts alike.
        EmptyRegistry registry;
        state.ResumeTiming();
        ostrik::TDM tdm;
        tdm.connectTo(registry.path());
        const ostrik::ImportPlan plan = ostrik::planImport(
            tdm.database(),
            {ostrik::ImportFile{"c.csv", files.converters}, ostrik::ImportFile{"a.csv", files.analyzers}, false});
        // A rejected row would leave less to write and make the time meaningless, so any planning
        // error ends the run.
        if (!plan.errors.isEmpty())
            throw std::runtime_error(plan.errors.first().message().toStdString());
        ostrik::applyChangePlan(tdm.database(), plan.changes);
        benchmark::DoNotOptimize(plan.changes.rows.size());
    }
    // 10,000 * (1 + 5) = 60,000 rows an iteration, the same figure as bareInserts reports.
    state.counters["rows"] = ConverterCount * (1 + AnalyzersEach);
}

// The same rows, values already in hand, by two prepared INSERTs in one transaction.
void bareInserts(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        EmptyRegistry registry;
        state.ResumeTiming();
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE the open fails if the file does not exist, rather than
        // starting a new one without tables.
        check(db, sqlite3_open_v2(QFile::encodeName(registry.path()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr));
        // Applied before "begin", because SQLite does not let some settings change inside a
        // transaction.
        for (const QString& setting : ostrik::TDM::connectionSettings())
            check(db, sqlite3_exec(db, setting.toUtf8().constData(), nullptr, nullptr, nullptr));
        // Without this, each of the 60,000 INSERTs would be a transaction of its own, and the
        // commits would dominate the time.
        check(db, sqlite3_exec(db, "begin", nullptr, nullptr, nullptr));
        sqlite3_stmt* converter = nullptr;
        sqlite3_stmt* analyzer = nullptr;
        check(db, sqlite3_prepare_v2(db,
                                     "insert into converter (MacAddress, IPAddressReg, DeviceNameReg, PortReg, MODBUSParReg) "
                                     "values (?, ?, ?, ?, ?)",
                                     -1, &converter, nullptr));
        check(db, sqlite3_prepare_v2(db,
                                     "insert into analyzer (ConverterID, MODBUSNo, AnalyzerName, CTRFReg, Description) "
                                     "values (?, ?, ?, ?, ?)",
                                     -1, &analyzer, nullptr));
        char text[64];
        for (int n = 0; n < ConverterCount; ++n) {
            std::snprintf(text, sizeof text, "02-10-00-%02X-%02X-%02X", n >> 16, (n >> 8) & 0xff, n & 0xff);
            // SQLITE_TRANSIENT makes SQLite copy the text at once. The buffer is overwritten for
            // the next column before the step runs, so SQLITE_STATIC would suit only the literals.
            sqlite3_bind_text(converter, 1, text, -1, SQLITE_TRANSIENT);
            std::snprintf(text, sizeof text, "10.1.%d.%d", n / 250, n % 250 + 1);
            sqlite3_bind_text(converter, 2, text, -1, SQLITE_TRANSIENT);
            std::snprintf(text, sizeof text, "PUMP-%05d, hall %d", n, n % 7);
            sqlite3_bind_text(converter, 3, text, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(converter, 4, 502);
            sqlite3_bind_text(converter, 5, "9.600,8,N,1", -1, SQLITE_STATIC);
            check(db, sqlite3_step(converter));
            // A stepped statement must be reset before new values can be bound to it. The reset
            // keeps the old bindings, so every column is bound again for each row.
            sqlite3_reset(converter);
            // Read before the inner loop, since each analyzer INSERT replaces the connection's
            // last rowid.
            const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
            for (int a = 1; a <= AnalyzersEach; ++a) {
                sqlite3_bind_int64(analyzer, 1, id);
                sqlite3_bind_int(analyzer, 2, a);
                std::snprintf(text, sizeof text, "Analyzer %d-%d", n, a);
                sqlite3_bind_text(analyzer, 3, text, -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(analyzer, 4, "100/5", -1, SQLITE_STATIC);
                std::snprintf(text, sizeof text, "feeder %d on the north side", a);
                sqlite3_bind_text(analyzer, 5, text, -1, SQLITE_TRANSIENT);
                check(db, sqlite3_step(analyzer));
                sqlite3_reset(analyzer);
            }
        }
        // Both statements are finalized before the close, which would otherwise return SQLITE_BUSY
        // and leave the connection open.
        sqlite3_finalize(converter);
        sqlite3_finalize(analyzer);
        check(db, sqlite3_exec(db, "commit", nullptr, nullptr, nullptr));
        sqlite3_close(db);
    }
    state.counters["rows"] = ConverterCount * (1 + AnalyzersEach);
}

} // namespace

// A fixed count for both keeps the library from choosing its own, so each time is the mean of five
// imports into fresh files.
BENCHMARK(importSite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bareInserts)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
