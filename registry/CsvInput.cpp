#include "CsvInput.h"

#include <QStringDecoder>

#include <csv.h>

#include <algorithm>
#include <array>
#include <memory>

namespace ostrik {

namespace {

constexpr std::array<char, 3> Delimiters{',', ';', '\t'};

QByteArrayView withoutByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
}

// The delimiter the header line uses most, counted outside quotes; the comma when it
// uses none (a file of one column).
char delimiterOfHeader(QByteArrayView bytes)
{
    std::array<int, Delimiters.size()> counts{};
    bool quoted = false;
    for (char c : bytes) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted) {
            const auto found = std::find(Delimiters.begin(), Delimiters.end(), c);
            if (found != Delimiters.end())
                ++counts[std::size_t(found - Delimiters.begin())];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end()); // the first of equals
    return *most > 0 ? Delimiters[std::size_t(most - counts.begin())] : ',';
}

struct ParserDeleter
{
    void operator()(csv_parser* parser) const
    {
        csv_free(parser);
        delete parser;
    }
};

// Collects the parser's fields and records, with the line each record begins on.
class RecordCollector
{
public:
    explicit RecordCollector(CsvTable& table)
        : m_table(table)
    {
    }

    // Before the parser is given line `line`: a record not yet begun begins there,
    // unless the line is empty (the parser passes over empty lines).
    void beforeLine(int line, QByteArrayView text)
    {
        m_line = line;
        if (!m_inRecord && !text.trimmed().isEmpty()) {
            m_inRecord = true;
            m_recordLine = line;
        }
    }

    static void onField(void* data, size_t length, void* self)
    {
        static_cast<RecordCollector*>(self)->addField(QByteArrayView(static_cast<const char*>(data), qsizetype(length)));
    }

    static void onRecordEnd(int, void* self) { static_cast<RecordCollector*>(self)->endRecord(); }

    // The line the record being read began on.
    int recordLine() const { return m_inRecord ? m_recordLine : m_line; }

private:
    void addField(QByteArrayView bytes)
    {
        QString text = m_decoder.decode(bytes);
        if (m_decoder.hasError()) {
            m_faults.append({m_recordLine, int(m_fields.size()) + 1, QStringLiteral("the text is not UTF-8")});
            m_decoder.resetState();
        }
        m_fields.append(std::move(text));
    }

    void endRecord()
    {
        const bool blank
            = std::all_of(m_fields.cbegin(), m_fields.cend(), [](const QString& field) { return field.isEmpty(); });
        if (m_table.headerLine == 0) {
            m_table.header = m_fields;
            m_table.headerLine = m_recordLine;
            m_table.faults.append(m_faults);
        } else if (!blank) {
            m_table.records.append({m_recordLine, m_fields});
            m_table.faults.append(m_faults);
        }
        m_fields.clear();
        m_faults.clear();
        m_inRecord = false;
    }

    CsvTable& m_table;
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    QStringList m_fields;
    QList<CsvFault> m_faults;
    int m_line = 0;
    int m_recordLine = 0;
    bool m_inRecord = false;
};

// Fields are kept as written: nothing counts as a blank to trim.
int noBlanks(unsigned char)
{
    return 0;
}

} // namespace

CsvTable readCsvTable(const QByteArray& bytes)
{
    const QByteArrayView text = withoutByteOrderMark(bytes);
    CsvTable table;
    table.delimiter = QChar::fromLatin1(delimiterOfHeader(text));

    std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
    if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw std::bad_alloc();
    csv_set_delim(parser.get(), static_cast<unsigned char>(table.delimiter.toLatin1()));
    csv_set_space_func(parser.get(), noBlanks);

    RecordCollector collector(table);
    qsizetype start = 0;
    int line = 1;
    // Line by line, so that every record knows the line it begins on.
    while (start < text.size()) {
        const qsizetype newline = text.indexOf('\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline + 1;
        const QByteArrayView lineText = text.sliced(start, end - start);
        collector.beforeLine(line, lineText);
        const size_t parsed = csv_parse(parser.get(), lineText.data(), size_t(lineText.size()),
                                        RecordCollector::onField, RecordCollector::onRecordEnd, &collector);
        if (parsed != size_t(lineText.size())) {
            table.faults.append({line, 0, QStringLiteral("malformed quotes: a field with a quote in it must be quoted whole, "
                                                         "its own quotes doubled")});
            return table;
        }
        start = end;
        ++line;
    }
    if (csv_fini(parser.get(), RecordCollector::onField, RecordCollector::onRecordEnd, &collector) != 0)
        table.faults.append({collector.recordLine(), 0, QStringLiteral("a quoted field is not closed")});
    return table;
}

} // namespace ostrik
