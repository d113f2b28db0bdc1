// The registry's costs on a large site:
//  - a discovery reply's work, a look-up by MAC text followed by an edit-and-store of
//    the found row, beside the bare UPDATE by key that it ends in, on the same kind of
//    file with the same connection settings: each stored on its own, as an edit
//    outside the listener's slices is, and 500 to a transaction, as the listener's
//    slices store replies;
//  - the start-up: connect, reset, and open both views.

#include "AnalyzerView.h"
#include "ConverterView.h"
#include "StoreBatch.h"
#include "data.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int ConverterCount = 10000;
constexpr int AnalyzerCount = 50000;
constexpr int Cycles = 10000;
constexpr int RepliesPerBatch = 500; // about what the listener takes in one slice
// Each commit waits for the disk (synchronous=FULL): fewer cycles when each is one.
constexpr int CommitCycles = 1000;

void check(sqlite3* db, int result)
{
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

std::string schemaText()
{
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "registry" / "schema.sql";
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The converter of key `id` gets a MAC text whose order differs from the key order.
std::string macTextOf(int id)
{
    const unsigned scrambled = unsigned(id) * 2654435761u;
    char text[18];
    std::snprintf(text, sizeof text, "00-1A-%02X-%02X-%02X-%02X", (scrambled >> 24) & 0xff, (scrambled >> 16) & 0xff,
                  (scrambled >> 8) & 0xff, scrambled & 0xff);
    return text;
}

// The row that cycle `cycle` works on.
int idOfCycle(int cycle)
{
    return 1 + int(static_cast<long long>(cycle) * 7919 % ConverterCount);
}

std::string ipTextOf(int cycle)
{
    return "10." + std::to_string(cycle / 65536 % 256) + "." + std::to_string(cycle / 256 % 256) + "."
        + std::to_string(cycle % 256);
}

std::string nameOf(int cycle)
{
    return "Dev" + std::to_string(cycle);
}

struct RawConnection
{
    explicit RawConnection(const std::string& path, int flags = SQLITE_OPEN_READWRITE)
    {
        const int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
        check(db, result);
    }
    ~RawConnection() { sqlite3_close(db); }
    void exec(const std::string& sql) { check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)); }

    sqlite3* db = nullptr;
};

// A registry as a run leaves it: converters with actual values, analyzers spread over them.
void makeRegistry(const std::string& path, int converters, int analyzers)
{
    std::filesystem::remove(path);
    RawConnection file(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    file.exec(schemaText());
    file.exec("begin");
    sqlite3_stmt* insert = nullptr;
    check(file.db,
          sqlite3_prepare_v2(file.db,
                             "insert into converter values (?1, ?2, 'Reg' || ?1, 'Act' || ?1, '192.168.0.1', ?3, 1,"
                             " '9.600,8,N,1', '9.600,8,N,1', 502, 502, '', 'Connected')",
                             -1, &insert, nullptr));
    for (int id = 1; id <= converters; ++id) {
        const std::string mac = macTextOf(id), ip = ipTextOf(id);
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_text(insert, 2, mac.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, ip.c_str(), -1, SQLITE_TRANSIENT);
        check(file.db, sqlite3_step(insert));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(file.db,
          sqlite3_prepare_v2(
              file.db, "insert into analyzer values (?1, ?2, 'Meter' || ?1, ?1 % 247 + 1, '100/5', '100/5', 'bench')",
              -1, &insert, nullptr));
    for (int id = 1; id <= analyzers; ++id) {
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_int(insert, 2, 1 + (id * 31) % converters);
        check(file.db, sqlite3_step(insert));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    file.exec("commit");
}

// The pristine files, made once; each benchmark works on a fresh copy.
struct Files
{
    Files()
    {
        if (!folder.isValid())
            throw std::runtime_error("no temporary folder");
        converters = QDir(folder.path()).filePath("converters.db").toStdString();
        site = QDir(folder.path()).filePath("site.db").toStdString();
        work = QDir(folder.path()).filePath("Data.db").toStdString();
        makeRegistry(converters, ConverterCount, 0);
        makeRegistry(site, ConverterCount, AnalyzerCount);
    }

    void copyToWork(const std::string& from) const
    {
        std::filesystem::copy_file(from, work, std::filesystem::copy_options::overwrite_existing);
    }

    QTemporaryDir folder;
    std::string converters, site, work;
};

const Files& files()
{
    static const Files made;
    return made;
}

// Replies handled as the listener hands them over: `batch` replies to a transaction
// (StoreBatch), or each stored on its own (0) as an edit outside a slice is.
void lookUpByMacAndStore(benchmark::State& state, int batch)
{
    files().copyToWork(files().converters);
    ostrik::TDM tdm;
    tdm.connectTo(QString::fromStdString(files().work));
    tdm.runReset();
    tdm.openViews();
    ostrik::ConverterView& view = tdm.converters();
    view.orderBy(ostrik::ConverterColumn::MacAddress); // as after the first reply of a scan

    std::optional<ostrik::StoreBatch> slice;
    int cycle = 0;
    for (auto _ : state) {
        if (batch > 0 && cycle % batch == 0) {
            if (slice)
                slice->commit();
            slice.emplace(view);
        }
        const int id = idOfCycle(cycle);
        const auto reply = [&] {
            if (!view.lookUpByMac(QString::fromStdString(macTextOf(id))))
                throw std::runtime_error("a MAC text was not found");
            view.editAndStore({
                {ostrik::ConverterColumn::IPAddressAct, QString::fromStdString(ipTextOf(cycle))},
                {ostrik::ConverterColumn::DeviceNameAct, QString::fromStdString(nameOf(cycle))},
                {ostrik::ConverterColumn::DHCPAct, QVariant()},
                {ostrik::ConverterColumn::PortAct, QVariant()},
                {ostrik::ConverterColumn::MODBUSParAct, QString()},
                {ostrik::ConverterColumn::MODBUSDisc, QString()},
            });
        };
        slice ? slice->run(reply) : reply();
        ++cycle;
    }
    if (slice)
        slice->commit();
    state.SetItemsProcessed(state.iterations());
}

void bareUpdateByKey(benchmark::State& state, int batch)
{
    files().copyToWork(files().converters);
    RawConnection file(files().work);
    for (const QString& setting : ostrik::TDM::connectionSettings())
        file.exec(setting.toStdString());
    sqlite3_stmt* update = nullptr;
    check(file.db,
          sqlite3_prepare_v2(file.db, "update converter set IPAddressAct=?, DeviceNameAct=? where ID=?", -1, &update,
                             nullptr));

    int cycle = 0;
    for (auto _ : state) {
        if (batch > 0 && cycle % batch == 0)
            file.exec(cycle == 0 ? "begin" : "commit; begin");
        const std::string ip = ipTextOf(cycle), name = nameOf(cycle);
        sqlite3_bind_text(update, 1, ip.c_str(), int(ip.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(update, 3, idOfCycle(cycle));
        check(file.db, sqlite3_step(update));
        sqlite3_reset(update);
        ++cycle;
    }
    if (batch > 0)
        file.exec("commit");
    sqlite3_finalize(update);
    state.SetItemsProcessed(state.iterations());
}

void BM_LookUpByMacAndStore(benchmark::State& state)
{
    lookUpByMacAndStore(state, 0);
}

void BM_BareUpdateByKey(benchmark::State& state)
{
    bareUpdateByKey(state, 0);
}

void BM_LookUpByMacAndStoreInBatches(benchmark::State& state)
{
    lookUpByMacAndStore(state, RepliesPerBatch);
}

void BM_BareUpdateByKeyInTransactions(benchmark::State& state)
{
    bareUpdateByKey(state, RepliesPerBatch);
}

void BM_StartUp(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        files().copyToWork(files().site);
        auto tdm = std::make_unique<ostrik::TDM>();
        state.ResumeTiming();

        tdm->connectTo(QString::fromStdString(files().work));
        tdm->runReset();
        tdm->openViews();
        benchmark::DoNotOptimize(tdm->analyzers().rowCount());

        state.PauseTiming();
        if (tdm->converters().rowCount() != ConverterCount || tdm->analyzers().rowCount() != AnalyzerCount)
            state.SkipWithError("the views did not read every row");
        tdm.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_LookUpByMacAndStore)->Iterations(CommitCycles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUpdateByKey)->Iterations(CommitCycles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookUpByMacAndStoreInBatches)->Iterations(Cycles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUpdateByKeyInTransactions)->Iterations(Cycles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartUp)->Iterations(10)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's best real time per iteration over its repetitions, for the
// ratio printed at the end: the machine's other load only ever adds time.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const double timeNs = run.real_accumulated_time * 1e9 / double(run.iterations);
            const auto [kept, first] = realTimeNs.emplace(run.run_name.function_name, timeNs);
            if (!first && timeNs < kept->second)
                kept->second = timeNs;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> realTimeNs;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    files();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ratio = [&](const char* registryName, const char* bareName, const char* what) {
        const auto registry = reporter.realTimeNs.find(registryName);
        const auto bare = reporter.realTimeNs.find(bareName);
        if (registry == reporter.realTimeNs.end() || bare == reporter.realTimeNs.end())
            return;
        std::printf("best of the repetitions, %s: look-up by MAC + edit-and-store %.1f us per cycle;"
                    " bare UPDATE by key %.1f us; ratio %.2f (goal <= 1.5)\n",
                    what, registry->second / 1000.0, bare->second / 1000.0, registry->second / bare->second);
    };
    std::printf("\n");
    ratio("BM_LookUpByMacAndStore", "BM_BareUpdateByKey", "each stored on its own");
    ratio("BM_LookUpByMacAndStoreInBatches", "BM_BareUpdateByKeyInTransactions", "500 to a transaction");
    return 0;
}
