#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

// The progress lines ostrik-scan shows on standard error while it runs (only when
// that is a terminal, and never with --quiet). Pure: the caller counts and reads the clock.
namespace ostrik::scan {

struct DiscoveryProgress
{
    int convertersFound = 0;
    quint64 requestsSent = 0;  // sweep requests sent so far
    quint64 requestsTotal = 0; // 0 without a sweep
};

struct ConfigProgress
{
    int done = 0;
    int total = 0;
    std::optional<std::chrono::milliseconds> left; // none while there is no estimate
};

struct AnalyzerProgress
{
    int done = 0;           // converters whose search has ended
    int total = 0;          // converters to search, as far as known
    int analyzersFound = 0; // numbers that answered so far
    std::optional<std::chrono::milliseconds> left; // none while there is no estimate
};

// "3 converters found", "1 converter found, 1200 of 65534 requests sent"
QString discoveryProgressText(const DiscoveryProgress& progress);

// "Reading configurations: 37 of 950 done, about 4 min 10 s left"; the time left is
// left out while there is no estimate.
QString configProgressText(const ConfigProgress& progress);

// "Finding analyzers: 12 of 200 converters searched, 31 analyzers found, about 40 s left"
QString analyzerProgressText(const AnalyzerProgress& progress);

// The line of a whole run: the phases begun so far, joined ("12 converters found.
// Reading configurations: 3 of 12 done. Finding analyzers: ...").
QString runProgressText(const DiscoveryProgress& discovery, const std::optional<ConfigProgress>& config,
                        const std::optional<AnalyzerProgress>& analyzers);

// runProgressText when it fits in that many columns (less one); else the latest phase
// alone; else that phase in short: "Reads: 37/950, 4 min 10 s left", "Analyzers: 12/200
// searched, 31 found, 40 s left", "12 found, 1200/65534 sent", its last clauses left off
// where even that is too wide ("Analyzers: 12/200 searched, 31 found"), never cut within a
// word.
QString fittedProgressText(const DiscoveryProgress& discovery, const std::optional<ConfigProgress>& config,
                           const std::optional<AnalyzerProgress>& analyzers, int columns);

// "45 s", "4 min 10 s", "2 h 05 min"
QString durationText(std::chrono::seconds duration);

// What the terminal on standard error can take.
struct TerminalShape
{
    int columns = 80;
    bool canErase = true; // it takes the erase-line escape sequence (not TERM=dumb)
};

// A line that overwrites the previous one on a terminal and never wraps: carriage return,
// the text cut to one column less than the terminal's width, then erase to the end of the
// line; where the terminal takes no escape sequences, blanks to that width instead.
QString statusLine(const QString& text, const TerminalShape& terminal);

// What takes the status line away: the same without a text.
QString clearedStatusLine(const TerminalShape& terminal);

// The closing line on a terminal, with the whole run's time: "1019 converters found, 950
// read, 69 not read, in 2.9 s"; without the configuration read "19 converters found in
// 3.5 s"; with the analyzer search "..., 69 not read, 412 analyzers found, in 38.2 s".
QString summaryText(int found, std::optional<int> read, std::chrono::milliseconds took,
                    std::optional<int> analyzersFound = std::nullopt);

// The text in lines of that many columns at most (less one), broken after a clause's comma
// where one fits, else between words: the closing line on a narrow terminal.
QString wrappedText(const QString& text, int columns);

} // namespace ostrik::scan
