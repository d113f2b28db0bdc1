/*
 * Turns the counts and time estimates of a scan into the text a terminal shows while the scan runs
 * and when it ends. Each phase has a long and a short wording: fittedProgressText tries all the
 * long texts joined, then the latest phase's long text, then its short one cut at a word's end,
 * and statusLine makes a given text overwrite the line before. Widths come from displayWidth
 * rather than from the number of QChars, and one column stays free. Nothing is kept between calls,
 * so the caller passes fresh counts and the terminal's shape each time.
 */
#include "ScanProgress.h"

#include "TerminalText.h"

#include <algorithm>

namespace ostrik::scan {

QString discoveryProgressText(const DiscoveryProgress& progress)
{
    QString text = progress.convertersFound == 1 ? QStringLiteral("1 converter found")
                                                 : QStringLiteral("%1 converters found").arg(progress.convertersFound);
    // ScanRun passes 0 here once discovery is over, so this clause then disappears from the line.
    if (progress.requestsTotal > 0)
        text += QStringLiteral(", %1 of %2 requests sent").arg(progress.requestsSent).arg(progress.requestsTotal);
    return text;
}

namespace {

// Rounded up, a second at least: "0 s left" while work is still running would be wrong.
std::chrono::seconds wholeSecondsUp(qint64 milliseconds)
{
    // Adding 999 before the division rounds up: 1000 ms gives 1 s, 1001 ms gives 2 s. The lower
    // bound also covers an estimate that has run down to zero or below.
    return std::chrono::seconds(std::max<qint64>((milliseconds + 999) / 1000, 1));
}

} // namespace

QString durationText(std::chrono::seconds duration)
{
    const qint64 total = duration.count();
    if (total < 60)
        return QStringLiteral("%1 s").arg(total);
    if (total < 3600)
        return QStringLiteral("%1 min %2 s").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
    // Whole minutes modulo 60, the seconds dropped: 7500 s is 2 h and 125 % 60 = 5 min, padded to
    // "2 h 05 min".
    return QStringLiteral("%1 h %2 min").arg(total / 3600).arg(total / 60 % 60, 2, 10, QLatin1Char('0'));
}

QString configProgressText(const ConfigProgress& progress)
{
    QString text = QStringLiteral("Reading configurations: %1 of %2 done").arg(progress.done).arg(progress.total);
    // Without the check on done, a finished phase with an estimate of 0 would still claim "about 1
    // s left", as wholeSecondsUp never gives less.
    if (progress.done < progress.total && progress.left)
        text += QStringLiteral(", about %1 left").arg(durationText(wholeSecondsUp(progress.left->count())));
    return text;
}

QString analyzerProgressText(const AnalyzerProgress& progress)
{
    QString text = QStringLiteral("Finding analyzers: %1 of %2 converters searched, %3 found")
                       .arg(progress.done)
                       .arg(progress.total)
                       .arg(progress.analyzersFound == 1 ? QStringLiteral("1 analyzer")
                                                         : QStringLiteral("%1 analyzers").arg(progress.analyzersFound));
    if (progress.done < progress.total && progress.left)
        text += QStringLiteral(", about %1 left").arg(durationText(wholeSecondsUp(progress.left->count())));
    return text;
}

QString runProgressText(const DiscoveryProgress& discovery, const std::optional<ConfigProgress>& config,
                        const std::optional<AnalyzerProgress>& analyzers)
{
    QString text = discoveryProgressText(discovery);
    if (config)
        text += QStringLiteral(". ") + configProgressText(*config);
    if (analyzers)
        text += QStringLiteral(". ") + analyzerProgressText(*analyzers);
    return text;
}

namespace {

int textWidth(const QString& text)
{
    return displayWidth(QStringView(text));
}

QString shortDiscoveryText(const DiscoveryProgress& progress)
{
    QString text = QStringLiteral("%1 found").arg(progress.convertersFound);
    if (progress.requestsTotal > 0)
        text += QStringLiteral(", %1/%2 sent").arg(progress.requestsSent).arg(progress.requestsTotal);
    return text;
}

QString shortConfigText(const ConfigProgress& progress)
{
    QString text = QStringLiteral("Reads: %1/%2").arg(progress.done).arg(progress.total);
    if (progress.done < progress.total && progress.left)
        text += QStringLiteral(", %1 left").arg(durationText(wholeSecondsUp(progress.left->count())));
    return text;
}

QString shortAnalyzerText(const AnalyzerProgress& progress)
{
    QString text = QStringLiteral("Analyzers: %1/%2 searched, %3 found")
                       .arg(progress.done)
                       .arg(progress.total)
                       .arg(progress.analyzersFound);
    if (progress.done < progress.total && progress.left)
        text += QStringLiteral(", %1 left").arg(durationText(wholeSecondsUp(progress.left->count())));
    return text;
}

} // namespace

namespace {

// The text cut to that width at a word's end: its last clauses (", ...") left off first,
// then its last words.
QString cutAtWordEnd(QString text, int room)
{
    // "Analyzers: 12/200 searched, 31 found, 40 s left" loses ", 40 s left" first, then ", 31
    // found". The break keeps a text without a further clause from being cut to nothing.
    while (textWidth(text) > room) {
        const qsizetype clause = text.lastIndexOf(QStringLiteral(", "));
        if (clause <= 0)
            break;
        text.truncate(clause);
    }
    // Reached with the text still too wide only when a single clause is left. A first word wider
    // than the room is returned whole; statusLine is what cuts inside a word.
    while (textWidth(text) > room) {
        const qsizetype space = text.lastIndexOf(u' ');
        if (space <= 0)
            break;
        text.truncate(space);
    }
    return text;
}

} // namespace

QString fittedProgressText(const DiscoveryProgress& discovery, const std::optional<ConfigProgress>& config,
                           const std::optional<AnalyzerProgress>& analyzers, int columns)
{
    const int room = std::max(columns - 1, 1);
    const QString full = runProgressText(discovery, config, analyzers);
    if (textWidth(full) <= room)
        return full;
    // The phases begin in the order discovery, reads, analyzer search, so the last one set is the
    // latest.
    const QString latest = analyzers ? analyzerProgressText(*analyzers)
        : config                     ? configProgressText(*config)
                                     : discoveryProgressText(discovery);
    if (textWidth(latest) <= room)
        return latest;
    return cutAtWordEnd(analyzers ? shortAnalyzerText(*analyzers)
                            : config ? shortConfigText(*config)
                                     : shortDiscoveryText(discovery),
                        room);
}

QString statusLine(const QString& text, const TerminalShape& terminal)
{
    // Text in the last column can make a terminal wrap, and the next carriage return would then no
    // longer reach the line's start. At least one column is assumed, even for a width of 0.
    const int room = std::max(terminal.columns - 1, 1);
    QString shown;
    int width = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        // A surrogate pair is measured and copied as one character, so the cut never splits it; a
        // high surrogate at the very end of the text counts alone.
        const qsizetype units = text[at].isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        const int charWidth = displayWidth(QStringView(text).sliced(at, units));
        if (width + charWidth > room)
            break;
        shown += QStringView(text).sliced(at, units);
        width += charWidth;
        // The loop's own ++at steps over one unit, this over the second unit of a pair.
        at += units - 1;
    }
    if (terminal.canErase)
        return u'\r' + shown + QStringLiteral("\x1b[K");
    // The blanks cover what a longer previous line left behind: with 80 columns and a text 50
    // wide, 79 - 50 = 29 of them. The loop stops before width exceeds room, so the count is not
    // negative.
    return u'\r' + shown + QString(room - width, u' ');
}

QString clearedStatusLine(const TerminalShape& terminal)
{
    if (terminal.canErase)
        return QStringLiteral("\r\x1b[K");
    // The second carriage return puts the cursor back at the start, so that the next message
    // begins in the first column.
    return u'\r' + QString(std::max(terminal.columns - 1, 1), u' ') + u'\r';
}

QString summaryText(int found, std::optional<int> read, std::chrono::milliseconds took,
                    std::optional<int> analyzersFound)
{
    const QString time = QString::number(double(took.count()) / 1000.0, 'f', 1) + QStringLiteral(" s");
    const QString converters = found == 1 ? QStringLiteral("1 converter found") : QStringLiteral("%1 converters found").arg(found);
    // Without a read count the analyzer count is left out too, even if one is given.
    if (!read)
        return QStringLiteral("%1 in %2").arg(converters, time);
    // Expects read to be a part of found: 1019 found and 950 read leave 69 not read.
    QString counts = QStringLiteral("%1, %2 read, %3 not read").arg(converters).arg(*read).arg(found - *read);
    if (analyzersFound) {
        counts += *analyzersFound == 1 ? QStringLiteral(", 1 analyzer found")
                                       : QStringLiteral(", %1 analyzers found").arg(*analyzersFound);
    }
    return QStringLiteral("%1, in %2").arg(counts, time);
}

QString wrappedText(const QString& text, int columns)
{
    const int room = std::max(columns - 1, 1);
    QStringList lines;
    QString line;
    // Whole clauses ("200 read,") where they fit, else whole words.
    QStringList pieces;
    // The split removes comma and space. The comma goes back onto the piece before it, and place()
    // supplies the space, or a line break instead of it. At 30 columns (room 29) "1019 converters
    // found," (22) and "950 read," (9) need 32, so the second starts a new line.
    for (const QString& clause : text.split(QStringLiteral(", "))) {
        if (!pieces.isEmpty())
            pieces.last() += u',';
        pieces.append(clause);
    }
    const auto place = [&](const QString& piece) {
        if (line.isEmpty())
            line = piece;
        else if (textWidth(line) + 1 + textWidth(piece) <= room)
            line += u' ' + piece;
        else {
            lines.append(line);
            line = piece;
        }
    };
    for (const QString& piece : pieces) {
        if (textWidth(piece) <= room) {
            place(piece);
            continue;
        }
        // The words of a clause too wide for one line go on filling the current line. A single
        // word wider than the room still gets a line of its own, uncut.
        for (const QString& word : piece.split(u' '))
            place(word);
    }
    // place() stores a line only when the next one starts, so the last is still pending here.
    if (!line.isEmpty())
        lines.append(line);
    return lines.join(u'\n');
}

} // namespace ostrik::scan
