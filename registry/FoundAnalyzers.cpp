#include "FoundAnalyzers.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace ostrik {

namespace {

constexpr int LowestFoundNo = 1;
constexpr int HighestFoundNo = 255;
constexpr int HighestDeviceFoundNo = 247; // 248-255 are reserved: no analyzer row holds them

std::optional<int> foundNumber(QStringView text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok || number < LowestFoundNo || number > HighestFoundNo)
        return std::nullopt;
    return number;
}

// "1-3, 7" as the search writes it (unitRangesText): nullopt for anything else.
std::optional<QList<int>> numberList(QStringView text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    QList<int> numbers;
    for (const QStringView part : text.split(u',')) {
        const qsizetype dash = part.indexOf(u'-');
        const std::optional<int> first = foundNumber(dash < 0 ? part : part.left(dash));
        const std::optional<int> last = dash < 0 ? first : foundNumber(part.mid(dash + 1));
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (int number = *first; number <= std::min(*last, HighestDeviceFoundNo); ++number)
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// "closed at 5", "reset at 5", "stopped at 12", and the three without a number.
bool isCutShort(QStringView text)
{
    for (const QStringView how : {u"closed", u"reset", u"stopped"}) {
        if (!text.startsWith(how))
            continue;
        const QStringView rest = text.sliced(how.size());
        return rest.isEmpty() || (rest.startsWith(u" at ") && foundNumber(rest.sliced(4)).has_value());
    }
    return false;
}

// One note of the brackets: "late: 5, 8", "busy: 3", a cut short, or another remark
// ("tcp and rtu tried") that says nothing of the numbers.
void readNote(QStringView note, FoundAnalyzers& found)
{
    note = note.trimmed();
    for (const auto& [label, numbers] : {std::pair{QStringView(u"late:"), &found.late}, {u"busy:", &found.busy}}) {
        if (note.startsWith(label)) {
            *numbers = numberList(note.sliced(label.size())).value_or(QList<int>());
            return;
        }
    }
    if (isCutShort(note))
        found.cutShort = note.toString();
}

} // namespace

FoundAnalyzers readFoundAnalyzers(const QString& discovered)
{
    FoundAnalyzers found;
    const QStringView text = QStringView(discovered).trimmed();
    const qsizetype bracket = text.indexOf(u'(');
    const QStringView head = (bracket < 0 ? text : text.first(bracket)).trimmed();
    if (const std::optional<QList<int>> numbers = numberList(head))
        found.answered = *numbers;
    else if (isCutShort(head))
        found.cutShort = head.toString();
    // The brackets: "(a; b)", one after another.
    qsizetype open = bracket;
    while (open >= 0) {
        const qsizetype close = text.indexOf(u')', open);
        const QStringView notes = text.sliced(open + 1, (close < 0 ? text.size() : close) - open - 1);
        for (const QStringView note : notes.split(u';'))
            readNote(note, found);
        open = close < 0 ? -1 : text.indexOf(u'(', close);
    }
    return found;
}

QList<int> answeredNumbers(const QString& discovered)
{
    return readFoundAnalyzers(discovered).answered;
}

} // namespace ostrik
