#pragma once

#include "RegistryChanges.h"
#include "RegistryCommandLine.h"
#include "SpillBuffer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QPair>

#include <functional>
#include <optional>
#include <string>

// What an import or an adoption changes (or, in a dry run, would change): the counts
// for each table, then every row added, changed (each field: old -> new) or removed
// (on a terminal, without verbose, the first rows of each kind).
// Unchanged rows are only counted.
namespace ostrik::registrytool {

struct ReportSettings
{
    ReportFormat format = ReportFormat::Table;
    QList<RegistryTable> tables; // the tables whose counts are told
    bool dryRun = false;
    bool toTerminal = false; // control characters escaped in every format
    // The table report on a terminal lists the first rows of each kind (added converters,
    // changed analyzers ...) and counts the others, unless every row is asked for.
    bool verbose = false;
};

inline constexpr int TerminalRowsOfEachKind = 10;

// The plain keys of the columns rows write ("IPAddressReg" is "ip"). The rows of an
// import name their columns by the same few shared texts, so the last ones looked up
// are known again by their data, without comparing the texts.
class ColumnKeys
{
public:
    const QString& keyOf(RegistryTable table, const QString& column);

private:
    struct Known
    {
        RegistryTable table;
        QString column; // this copy keeps the data alive, so its address names the text
        QString key;
    };
    QList<Known> m_known;
};

// The report made as the rows come, one at a time, and kept compactly: the counts, and
// the text of the rows it lists (on a terminal without verbose, only the first of each
// kind), so that the rows themselves need not be kept. Rows removed are listed first.
class ChangeReportWriter
{
public:
    explicit ChangeReportWriter(ReportSettings settings);

    void add(const RowChange& row);
    // An adoption of found analyzers: the converters whose search was cut short, told
    // after the counts (JSON: "incomplete_searches", [] when there are none).
    void noteIncompleteSearches(const QList<IncompleteSearch>& searches);
    // Hands the whole report on, in pieces.
    void writeTo(const std::function<void(QByteArrayView)>& write) const;

private:
    using Kind = QPair<RegistryTable, RowAction>;

    QByteArray rowText(const RowChange& row) const; // a CSV or JSON row
    QByteArray tableHead() const;
    QByteArray tail() const;
    QByteArray jsonHead() const;
    ChangeCounts& countsOf(RegistryTable table);

    ReportSettings m_settings;
    ChangeCounts m_converters;
    ChangeCounts m_analyzers;
    QMap<Kind, int> m_listedOfKind;
    QMap<Kind, int> m_leftOutOfKind;
    ColumnKeys m_columnKeys;
    std::optional<QList<IncompleteSearch>> m_searches;
    std::string m_line;        // a table line, made anew in the same room for each row
    SpillBuffer m_removedRows; // listed before the others
    SpillBuffer m_otherRows;
};

// adoptsFoundAnalyzers: the plan's incomplete searches are told too.
QByteArray changeReport(const ChangePlan& plan, const ReportSettings& settings, bool adoptsFoundAnalyzers = false);

// The document as indented JSON text in which whatever a terminal would act on or hide
// (control, format and invisible characters) is escaped as \uHHHH, wherever it is written.
QByteArray safeJsonText(const QJsonDocument& document);

} // namespace ostrik::registrytool
