#pragma once

#include "RegistryChanges.h"
#include "RegistryCommandLine.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>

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

QByteArray changeReport(const ChangePlan& plan, const ReportSettings& settings);

// The document as indented JSON text in which whatever a terminal would act on or hide
// (control, format and invisible characters) is escaped as \uHHHH, wherever it is written.
QByteArray safeJsonText(const QJsonDocument& document);

} // namespace ostrik::registrytool
