#include "Csv.h"

namespace ostrik {

namespace {

bool needsQuotes(QStringView value)
{
    for (QChar c : value) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

// Whether a spreadsheet would take the text, or the text after its leading
// apostrophes, for a formula.
bool beginsFormula(QStringView text)
{
    qsizetype first = 0;
    while (first < text.size() && text[first] == u'\'')
        ++first;
    if (first == text.size())
        return false;
    const QChar c = text[first];
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

} // namespace

QString spreadsheetSafe(QStringView text)
{
    return beginsFormula(text) ? u'\'' + text.toString() : text.toString();
}

QString fromSpreadsheetSafe(QStringView text)
{
    if (text.startsWith(u'\'') && beginsFormula(text.mid(1)))
        return text.mid(1).toString();
    return text.toString();
}

QString csvField(QStringView value)
{
    if (!needsQuotes(value))
        return value.toString();
    QString quoted;
    quoted.reserve(value.size() + 2);
    quoted += u'"';
    for (QChar c : value) {
        if (c == u'"')
            quoted += u'"';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

QString csvRecord(const QStringList& fields)
{
    // A record of one empty field would be an empty line, which readers take for no record.
    if (fields.size() == 1 && fields.first().isEmpty())
        return QStringLiteral("\"\"\r\n");
    QString record;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            record += u',';
        record += csvField(fields[i]);
    }
    record += QLatin1String("\r\n");
    return record;
}

QByteArray csvDocument(const QList<QStringList>& records)
{
    QString text;
    for (const QStringList& record : records)
        text += csvRecord(record);
    return text.toUtf8();
}

} // namespace ostrik
