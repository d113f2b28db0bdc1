// Spreadsheet files through the import: the input is cut into a converter file and an
// analyzer file, planned against a registry in memory made from the schema, and, when
// the plan has no errors, written. Invariants: a plan with errors holds no rows and
// every error names a line of its file; a plan without errors is written whole; the
// same files imported again change nothing.

#include "FuzzCheck.h"
#include "RegistryImport.h"
#include "Sqlite.h"

#include <QFile>

#include <fuzzer/FuzzedDataProvider.h>

using namespace ostrik;
using namespace ostrik::fuzz;

namespace {

QString schemaText()
{
    QFile schema(QStringLiteral(OSTRIK_SCHEMA_PATH));
    if (!schema.open(QIODevice::ReadOnly))
        std::abort();
    return QString::fromUtf8(schema.readAll());
}

// Lines as the reader counts them: a line ends at LF, at CR, or at CR LF taken as one.
int lineCount(const QByteArray& bytes)
{
    int lines = 1;
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == '\n' || (bytes[at] == '\r' && (at + 1 == bytes.size() || bytes[at + 1] != '\n')))
            ++lines;
    }
    return lines;
}

void checkErrors(const ImportPlan& plan, const ImportRequest& request)
{
    FUZZ_CHECK(plan.changes.rows.isEmpty(), QStringLiteral("a plan with errors holds rows"));
    for (const ImportError& error : plan.errors) {
        const ImportFile& file = error.file == request.converters->name ? *request.converters : *request.analyzers;
        FUZZ_CHECK(error.line >= 0 && error.line <= lineCount(file.bytes), error.message());
        FUZZ_CHECK(!error.text.isEmpty(), error.message());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString schema = schemaText();
    FuzzedDataProvider provider(data, size);
    const bool removeMissing = provider.ConsumeBool();
    const std::string converters = provider.ConsumeRandomLengthString(size);
    const std::string analyzers = provider.ConsumeRemainingBytesAsString();

    SqliteDatabase database(QStringLiteral(":memory:"));
    database.execute(QStringLiteral("PRAGMA foreign_keys=ON"));
    database.executeScript(schema);
    const ImportRequest request{ImportFile{QStringLiteral("c.csv"), QByteArray::fromStdString(converters)},
                                ImportFile{QStringLiteral("a.csv"), QByteArray::fromStdString(analyzers)}, removeMissing};

    const ImportPlan plan = planImport(database, request);
    if (!plan.errors.isEmpty()) {
        checkErrors(plan, request);
        return 0;
    }
    applyChangePlan(database, plan.changes);
    const ImportPlan again = planImport(database, request);
    FUZZ_CHECK(again.errors.isEmpty(), again.errors.first().message());
    FUZZ_CHECK(!again.changes.changesAnything(), QStringLiteral("a second import of the same files changes rows"));
    return 0;
}
