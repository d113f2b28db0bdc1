#include "CsvInput.h"

#include "TextEncoding.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <utility>

namespace ostrik::sheets {

namespace {

constexpr std::array<char, 3> Delimiters{',', ';', '\t'};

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

// Where the line starting at `start` ends, its line end (LF, CR LF or CR) included.
qsizetype endOfLine(QByteArrayView text, qsizetype start)
{
    const char* begin = text.data() + start;
    const char* end = text.data() + text.size();
    const char* found = std::find_if(begin, end, [](char c) { return c == '\n' || c == '\r'; });
    if (found == end)
        return text.size();
    if (*found == '\r' && found + 1 < end && found[1] == '\n')
        ++found;
    return qsizetype(found - text.data()) + 1;
}

bool isLineEndOnly(QByteArrayView line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; });
}

struct ParserDeleter
{
    void operator()(csv_parser* parser) const
    {
        csv_free(parser);
        delete parser;
    }
};

// Hands the parser's records on as they end, with the row and the lines of each.
class RecordCollector
{
public:
    explicit RecordCollector(SheetRowSink& sink)
        : m_sink(sink)
    {
    }

    // Before the parser is given line `line`: a record not yet begun begins there;
    // an empty line is a row of its own (the parser passes over it).
    void beforeLine(int line, QByteArrayView text)
    {
        m_line = line;
        if (m_inRecord)
            return;
        ++m_row;
        if (!isLineEndOnly(text)) {
            m_inRecord = true;
            m_place = {m_row, line, line};
        }
    }

    static void onField(void* data, size_t length, void* self)
    {
        auto* collector = static_cast<RecordCollector*>(self);
        collector->m_fields.append(QString::fromUtf8(static_cast<const char*>(data), qsizetype(length)));
        collector->m_fieldEnded = true;
    }

    // After the parser was given `size` more bytes: whether the field it is reading has
    // grown past any text a cell holds (a character takes at most 3 bytes of UTF-8, a
    // quote 2), so that it is refused before the parser gathers more of it.
    bool fieldTooLong(qsizetype size)
    {
        m_fieldBytes = std::exchange(m_fieldEnded, false) ? 0 : m_fieldBytes + size;
        return m_fieldBytes > 3 * qsizetype(LongestCellText) + 3;
    }

    // The field being read, counting from 1.
    int fieldNumber() const { return int(m_fields.size()) + 1; }

    static void onRecordEnd(int, void* self) { static_cast<RecordCollector*>(self)->endRecord(); }

    // The place of the record being read.
    SheetPlace recordPlace() const { return {m_place.row, m_place.firstLine, m_line}; }

private:
    void endRecord()
    {
        m_place.lastLine = m_line;
        const bool blank
            = std::all_of(m_fields.cbegin(), m_fields.cend(), [](const QString& field) { return field.isEmpty(); });
        const bool blankOnly = std::all_of(m_fields.cbegin(), m_fields.cend(),
                                           [](const QString& field) { return field.trimmed().isEmpty(); });
        if (!m_headerRead && blankOnly) {
            // blank lines above the table are no header
        } else if (!m_headerRead) {
            m_headerRead = true;
            m_headerFields = m_fields.size();
            m_sink.header(m_place, std::move(m_fields));
        } else if (!blank) {
            m_sink.record({m_place, std::move(m_fields)});
        }
        m_fields = QStringList();
        m_fields.reserve(m_headerFields); // most records have as many fields as the header
        m_inRecord = false;
    }

    SheetRowSink& m_sink;
    QStringList m_fields;
    qsizetype m_headerFields = 0;
    SheetPlace m_place;
    int m_line = 0;
    int m_row = 0;
    bool m_inRecord = false;
    bool m_headerRead = false;
    bool m_fieldEnded = false;
    qsizetype m_fieldBytes = 0; // given to the parser since the last field ended
};

// Fields are kept as written: nothing counts as a blank to trim.
int noBlanks(unsigned char)
{
    return 0;
}

} // namespace

SheetTable readCsvTable(const QByteArray& bytes)
{
    SheetTableCollector table;
    readCsvRows(bytes, table);
    return table.take();
}

void readCsvRows(const QByteArray& bytes, SheetRowSink& sink)
{
    const DecodedText decoded = decodedText(bytes);
    if (decoded.badLine > 0) {
        sink.fault({{}, 0, notUtf8Text(decoded.badLine)});
        return;
    }
    const QByteArrayView text(decoded.utf8);
    const char delimiter = delimiterOfHeader(text);

    std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
    if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw std::bad_alloc();
    csv_set_delim(parser.get(), static_cast<unsigned char>(delimiter));
    csv_set_space_func(parser.get(), noBlanks);
    // libcsv grows its field buffer by this much at a time (128 bytes unless told):
    // a field of a megabyte would otherwise be copied thousands of times.
    csv_set_blk_size(parser.get(), 64 * 1024);

    RecordCollector collector(sink);
    qsizetype start = 0;
    int line = 1;
    // Line by line, so that every record knows the lines it spans; a long line in pieces.
    constexpr qsizetype PieceSize = 64 * 1024;
    while (start < text.size()) {
        const qsizetype end = endOfLine(text, start);
        const QByteArrayView lineText = text.sliced(start, end - start);
        collector.beforeLine(line, lineText);
        for (qsizetype at = 0; at < lineText.size(); at += PieceSize) {
            const QByteArrayView piece = lineText.sliced(at, std::min(PieceSize, lineText.size() - at));
            const size_t parsed = csv_parse(parser.get(), piece.data(), size_t(piece.size()), RecordCollector::onField,
                                            RecordCollector::onRecordEnd, &collector);
            if (parsed != size_t(piece.size())) {
                sink.fault({collector.recordPlace(), 0,
                            QStringLiteral("malformed quotes: a field with a quote in it must be quoted whole, "
                                           "its own quotes doubled")});
                return;
            }
            if (collector.fieldTooLong(piece.size())) {
                sink.fault({collector.recordPlace(), collector.fieldNumber(), textTooLongText()});
                return;
            }
        }
        start = end;
        ++line;
    }
    const SheetPlace last = collector.recordPlace();
    if (csv_fini(parser.get(), RecordCollector::onField, RecordCollector::onRecordEnd, &collector) != 0)
        sink.fault({last, 0, QStringLiteral("a quoted field is not closed")});
}

} // namespace ostrik::sheets
