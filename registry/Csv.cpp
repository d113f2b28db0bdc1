/*
 * Turns lists of fields into comma-separated UTF-8 text. csvDocument() strings the records
 * together, csvRecord() joins the fields and ends the line with CR LF, and csvField() adds quotes
 * only where a comma, quote or line break would otherwise be misread.
 */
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

} // namespace

QString csvField(QStringView value)
{
    if (!needsQuotes(value))
        return value.toString();
    QString quoted;
    quoted.reserve(value.size() + 2);
    quoted += u'"';
    for (QChar c : value) {
        // A quote inside the field is written twice, so a"b becomes "a""b" with the enclosing
        // quotes.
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
