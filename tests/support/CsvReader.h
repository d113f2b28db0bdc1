#pragma once

// Reads CSV back the strict RFC 4180 way, to check what the tool writes: records end
// in CR LF, a quoted field may hold anything with its quotes doubled, an unquoted field
// holds no quote, CR or LF, and nothing may follow a closing quote but a comma or the
// record's end. The text must be UTF-8. A second, independent reader is Python's csv
// module (readByPython), which scripts/deps.sh installs.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <optional>

namespace ostrik::testing {

struct CsvReading
{
    QList<QStringList> records;
    QString error; // empty when the text was well-formed
};

inline CsvReading readCsv(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {{}, QStringLiteral("byte order mark")};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return {{}, QStringLiteral("not UTF-8")};

    CsvReading reading;
    QStringList record;
    qsizetype i = 0;
    const auto fail = [&reading, &i](const char* what) {
        reading.error = QStringLiteral("%1 at character %2").arg(QLatin1String(what)).arg(i);
        return reading;
    };
    while (i < text.size()) {
        QString field;
        if (text[i] == u'"') {
            ++i;
            for (;;) {
                if (i >= text.size())
                    return fail("unterminated quoted field");
                if (text[i] == u'"') {
                    if (i + 1 < text.size() && text[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n') {
                if (text[i] == u'"')
                    return fail("quote inside an unquoted field");
                field += text[i++];
            }
        }
        record.append(field);
        if (i < text.size() && text[i] == u',') {
            if (++i == text.size())
                return fail("record without CR LF at the end");
            continue;
        }
        if (text.mid(i, 2) != QLatin1String("\r\n"))
            return fail(i >= text.size() ? "record without CR LF at the end" : "text after a field");
        i += 2;
        reading.records.append(record);
        record.clear();
    }
    return reading;
}

// The records as Python's csv module reads them (strict), or nullopt with the
// reason in `error` when Python refused the text or could not run.
inline std::optional<QList<QStringList>> readByPython(const QByteArray& bytes, QString* error)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        *error = QStringLiteral("python3 not found (scripts/deps.sh installs it)");
        return std::nullopt;
    }
    QProcess process;
    process.start(python,
                  {QStringLiteral("-c"),
                   QStringLiteral("import csv, io, json, sys\n"
                                  "text = sys.stdin.buffer.read().decode('utf-8')\n"
                                  "rows = list(csv.reader(io.StringIO(text, newline=''), strict=True))\n"
                                  "sys.stdout.write(json.dumps(rows))\n")});
    process.write(bytes);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QString::fromUtf8(process.readAllStandardError());
        return std::nullopt;
    }
    QList<QStringList> records;
    for (const QJsonValue& row : QJsonDocument::fromJson(process.readAllStandardOutput()).array()) {
        QStringList record;
        for (const QJsonValue& field : row.toArray())
            record.append(field.toString());
        records.append(record);
    }
    return records;
}

} // namespace ostrik::testing
