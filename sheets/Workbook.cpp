#include "Workbook.h"

#include "CsvInput.h"

#include <QBuffer>
#include <QHash>
#include <QXmlStreamReader>

#include <quazip.h>
#include <quazipfile.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace ostrik::sheets {

namespace {

// The widest sheet the spreadsheet programs make; cells repeated past it are not read.
constexpr int LastColumn = 16384;
constexpr int LastRow = 1048576;

const QByteArray OleMark("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
const QByteArray ZipMark("PK\x03\x04", 4);
const QString OdsMimeType = QStringLiteral("application/vnd.oasis.opendocument.spreadsheet");

// A fault that ends the reading of a workbook: the file's text for the operator.
class WorkbookFault : public std::runtime_error
{
public:
    explicit WorkbookFault(const QString& text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// The archive a workbook is, over the file's bytes in memory.
class WorkbookArchive
{
public:
    explicit WorkbookArchive(const QByteArray& bytes)
        : m_bytes(bytes)
        , m_buffer(&m_bytes)
        , m_zip(&m_buffer)
    {
        if (!m_zip.open(QuaZip::mdUnzip))
            throw WorkbookFault(QStringLiteral("the workbook is damaged: its archive cannot be read"));
        m_names = m_zip.getFileNameList();
    }

    bool contains(const QString& name) const { return m_names.contains(name); }

    // Reads one member as a stream of XML, handing the reader to `read`.
    void readXml(const QString& name, const std::function<void(QXmlStreamReader&)>& read)
    {
        if (!m_zip.setCurrentFile(name))
            throw WorkbookFault(QStringLiteral("the workbook is damaged: %1 is missing").arg(name));
        QuaZipFile member(&m_zip);
        if (!member.open(QIODevice::ReadOnly))
            throw WorkbookFault(QStringLiteral("the workbook is damaged: %1 cannot be read").arg(name));
        QXmlStreamReader xml(&member);
        read(xml);
        if (xml.hasError())
            throw WorkbookFault(QStringLiteral("the workbook is damaged: %1 is no well-formed XML (%2)").arg(name, xml.errorString()));
        if (member.getZipError() != UNZ_OK)
            throw WorkbookFault(QStringLiteral("the workbook is damaged: %1 cannot be read").arg(name));
    }

    QByteArray readAll(const QString& name)
    {
        if (!m_zip.setCurrentFile(name))
            return {};
        QuaZipFile member(&m_zip);
        if (!member.open(QIODevice::ReadOnly))
            return {};
        return member.readAll();
    }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QuaZip m_zip;
    QStringList m_names;
};

// Rows as a workbook gives them, made into a table's rows: the first row that is not
// empty is the header; empty rows below it are left out; cells beyond the header's last
// title are faults when they hold anything.
class TableBuilder
{
public:
    TableBuilder(const QString& sheet, SheetRowSink& sink)
        : m_sink(sink)
    {
        sink.sheetChosen(sheet);
    }

    void addRow(int row, QStringList cells)
    {
        while (!cells.isEmpty() && cells.constLast().isEmpty())
            cells.removeLast();
        if (cells.isEmpty())
            return;
        const SheetPlace place{row, 0, 0};
        if (m_headerRow == 0) {
            m_headerRow = row;
            m_headerSize = cells.size();
            m_sink.header(place, std::move(cells));
            return;
        }
        if (cells.size() > m_headerSize) {
            int column = int(m_headerSize) + 1;
            while (cells[column - 1].isEmpty())
                ++column;
            m_sink.fault({place, column,
                          QStringLiteral("the cell %1%2 holds a value, but its column has no title in row %3")
                              .arg(columnLetters(column))
                              .arg(row)
                              .arg(m_headerRow)});
            cells.resize(m_headerSize);
        }
        while (cells.size() < m_headerSize)
            cells.append(QString());
        m_sink.record({place, std::move(cells)});
    }

private:
    SheetRowSink& m_sink;
    int m_headerRow = 0;
    qsizetype m_headerSize = 0;
};

// A number as the spreadsheet shows it in a cell of the general format: a whole
// number without a decimal point ("502", never "502.0"), others in their shortest form.
QString numberText(const QString& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        return value;
    if (number == std::floor(number) && std::abs(number) < 1e15)
        return QString::number(qint64(number));
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

void setCell(QStringList& cells, int column, QString text)
{
    if (column < 1 || column > LastColumn)
        return;
    while (cells.size() < column)
        cells.append(QString());
    cells[column - 1] = std::move(text);
}

// --- Office Open XML (.xlsx) -------------------------------------------------------

// Office Open XML writes characters that XML cannot carry as _xHHHH_ (and "_" before
// such a text as _x005F_).
QString withoutOoxmlEscapes(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString plain;
    plain.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] == u'_' && at + 6 < text.size() && text[at + 1] == u'x' && text[at + 6] == u'_') {
            // Four hex digits exactly: toUShort alone would also take " 41 " or "+041".
            bool ok = std::all_of(text.begin() + at + 2, text.begin() + at + 6,
                                  [](QChar c) { return c.unicode() < 128 && std::isxdigit(c.unicode()); });
            const ushort code = ok ? text.mid(at + 2, 4).toUShort(&ok, 16) : 0;
            if (ok) {
                plain.append(QChar(code));
                at += 6;
                continue;
            }
        }
        plain.append(text[at]);
    }
    return plain;
}

// The text of a string item (<si>, <is>): its <t> elements, in runs or not, without
// the phonetic guides (<rPh>).
QString stringItemText(QXmlStreamReader& xml)
{
    QString text;
    const QString end = xml.name().toString();
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement() && xml.name() == end)
            break;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"rPh")
            xml.skipCurrentElement();
        else if (xml.name() == u"t")
            text += xml.readElementText();
    }
    return withoutOoxmlEscapes(text);
}

// The workbook's shared strings; read no further once `stop` is set (nobody takes them).
QStringList sharedStrings(WorkbookArchive& archive, const QString& path, const std::atomic<bool>* stop = nullptr)
{
    QStringList strings;
    if (!archive.contains(path))
        return strings;
    archive.readXml(path, [&](QXmlStreamReader& xml) {
        while (!xml.atEnd() && !(stop && stop->load(std::memory_order_relaxed))) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"si")
                strings.append(stringItemText(xml));
        }
    });
    return strings;
}

// A path the workbook's relationships name, relative to xl/ or absolute in the archive.
QString memberPath(const QString& target)
{
    if (target.startsWith(u'/'))
        return target.mid(1);
    QString path = QStringLiteral("xl/") + target;
    while (path.contains(QLatin1String("/../"))) {
        const qsizetype up = path.indexOf(QLatin1String("/../"));
        const qsizetype parent = path.lastIndexOf(u'/', up - 1);
        path.remove(parent + 1, up + 4 - parent - 1);
    }
    return path;
}

struct XlsxSheet
{
    QString name;
    QString path;
};

struct XlsxBook
{
    QList<XlsxSheet> sheets;
    QString sharedStringsPath = QStringLiteral("xl/sharedStrings.xml");
};

QStringView attributeNamed(const QXmlStreamAttributes& attributes, QStringView name)
{
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.name() == name)
            return attribute.value();
    }
    return {};
}

XlsxBook xlsxBook(WorkbookArchive& archive)
{
    QHash<QString, QString> worksheetTargets; // relationship id -> member path
    XlsxBook book;
    archive.readXml(QStringLiteral("xl/_rels/workbook.xml.rels"), [&](QXmlStreamReader& xml) {
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"Relationship")
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            const QStringView type = attributes.value(QLatin1String("Type"));
            const QString target = memberPath(attributes.value(QLatin1String("Target")).toString());
            if (type.endsWith(u"/worksheet"))
                worksheetTargets.insert(attributes.value(QLatin1String("Id")).toString(), target);
            else if (type.endsWith(u"/sharedStrings"))
                book.sharedStringsPath = target;
        }
    });
    archive.readXml(QStringLiteral("xl/workbook.xml"), [&](QXmlStreamReader& xml) {
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"sheet")
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            const QString id = attributeNamed(attributes, u"id").toString();
            if (worksheetTargets.contains(id)) // chart and macro sheets hold no table
                book.sheets.append({attributes.value(QLatin1String("name")).toString(), worksheetTargets.value(id)});
        }
    });
    return book;
}

// The column of a cell reference such as "BC12"; 0 when it has none.
int columnOfReference(QStringView reference)
{
    int column = 0;
    for (QChar c : reference) {
        if (c < u'A' || c > u'Z')
            break;
        column = column * 26 + (c.unicode() - u'A' + 1);
    }
    return column;
}

} // namespace

// The rows of a sheet on their way from the thread that reads them (their types are
// named beyond this file only as SheetReadAhead's parts).
namespace readahead {

// How a cell of a sheet's XML gives its text: as it is, or as the number of a shared
// string, looked up only once the workbook's shared strings are read (perhaps on another
// thread, while the sheet is read).
enum class CellSource : quint8 {
    Text,
    SharedString,  // `index` is the string's number
    SharedNamedAs, // the number as the cell writes it, in `texts`, to be checked ("07", "x")
    WholeNumber,   // a number cell of a whole number written plainly, `index` itself
};

struct RawCell
{
    int column = 0;
    int index = 0; // into RawRows::texts, or a shared string's number
    CellSource source = CellSource::Text;
};

// Rows of a sheet as its XML gives them, many to a batch. The cells between `ends` of
// one row and `starts` of the next stand outside any row, as a damaged sheet may have
// them: they are checked like the others and then left out.
struct RawRows
{
    QList<int> numbers; // each row's number
    QList<qsizetype> starts;
    QList<qsizetype> ends;
    QList<RawCell> cells;
    QStringList texts;

    qsizetype rowCount() const { return numbers.size(); }

    void clear()
    {
        numbers.clear();
        starts.clear();
        ends.clear();
        cells.clear();
        texts.clear();
    }
};

} // namespace readahead

namespace {

using readahead::CellSource;
using readahead::RawCell;
using readahead::RawRows;

// A whole number written plainly ("0", "17"), as it is shown: a shared string's number
// or a number cell of this form needs no text of its own.
bool isPlainWholeNumber(QStringView value)
{
    if (value.isEmpty() || value.size() > 9 || (value.size() > 1 && value[0] == u'0'))
        return false;
    return std::all_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool isNumberType(QStringView type)
{
    return type != u"s" && type != u"inlineStr" && type != u"b" && type != u"str" && type != u"e" && type != u"d";
}

QString cellTextOfType(QStringView type, const QString& value, const QString& inlineText)
{
    if (type == u"inlineStr")
        return inlineText;
    if (type == u"b")
        return value == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (type == u"str" || type == u"e" || type == u"d")
        return withoutOoxmlEscapes(value);
    return numberText(value);
}

// Reads the cell the reader has just entered into `rows`.
void readRawCell(QXmlStreamReader& xml, int column, RawRows& rows)
{
    const QString type = xml.attributes().value(QLatin1String("t")).toString();
    QString value;
    QString inlineText;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement() && xml.name() == u"c")
            break;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"v")
            value = xml.readElementText();
        else if (xml.name() == u"is")
            inlineText = stringItemText(xml);
        else
            xml.skipCurrentElement(); // the formula, extensions
    }
    if ((type == u"s" || isNumberType(type)) && isPlainWholeNumber(value)) {
        rows.cells.append({column, value.toInt(), type == u"s" ? CellSource::SharedString : CellSource::WholeNumber});
        return;
    }
    rows.texts.append(type == u"s" ? value : cellTextOfType(type, value, inlineText));
    rows.cells.append({column, int(rows.texts.size() - 1), type == u"s" ? CellSource::SharedNamedAs : CellSource::Text});
}

// Reads a sheet's rows into `rows`, calling `rowRead` after each row (which may take
// the rows out).
void readRawSheet(WorkbookArchive& archive, const QString& path, RawRows& rows, const std::function<void()>& rowRead)
{
    archive.readXml(path, [&](QXmlStreamReader& xml) {
        int row = 0;
        int column = 0;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement && xml.name() == u"row") {
                const int number = xml.attributes().value(QLatin1String("r")).toInt();
                row = number > 0 ? number : row + 1;
                rows.numbers.append(row);
                rows.starts.append(rows.cells.size());
                column = 0;
            } else if (token == QXmlStreamReader::StartElement && xml.name() == u"c") {
                const int named = columnOfReference(xml.attributes().value(QLatin1String("r")));
                column = named > 0 ? named : column + 1;
                readRawCell(xml, column, rows);
            } else if (token == QXmlStreamReader::EndElement && xml.name() == u"row") {
                rows.ends.append(rows.cells.size());
                rowRead();
            }
        }
        if (rows.ends.size() < rows.numbers.size()) { // a row the XML's fault left open
            rows.numbers.removeLast();
            rows.starts.removeLast();
        }
    });
}

QString rawCellText(const RawRows& rows, const RawCell& cell, const QStringList& strings)
{
    if (cell.source == CellSource::Text)
        return rows.texts[cell.index];
    if (cell.source == CellSource::WholeNumber)
        return QString::number(cell.index);
    const QString named = cell.source == CellSource::SharedString ? QString::number(cell.index) : rows.texts[cell.index];
    bool ok = cell.source == CellSource::SharedString;
    const int index = ok ? cell.index : named.toInt(&ok);
    if (!ok || index < 0 || index >= strings.size())
        throw WorkbookFault(
            QStringLiteral("the workbook is damaged: a cell names shared string %1 of %2").arg(named).arg(strings.size()));
    return strings[index];
}

// The rows with their texts, to the table; a cell outside any row is only checked.
void addRawRows(const RawRows& rows, const QStringList& strings, TableBuilder& builder)
{
    qsizetype at = 0;
    for (qsizetype row = 0; row < rows.rowCount(); ++row) {
        for (; at < rows.starts[row]; ++at)
            rawCellText(rows, rows.cells[at], strings);
        QStringList cells;
        for (; at < rows.ends[row]; ++at)
            setCell(cells, rows.cells[at].column, rawCellText(rows, rows.cells[at], strings));
        builder.addRow(rows.numbers[row], std::move(cells));
    }
    for (; at < rows.cells.size(); ++at)
        rawCellText(rows, rows.cells[at], strings);
}

void readXlsxSheet(WorkbookArchive& archive, const QString& path, const QStringList& strings, TableBuilder& builder)
{
    RawRows rows;
    readRawSheet(archive, path, rows, [&] {
        addRawRows(rows, strings, builder);
        rows.clear();
    });
    addRawRows(rows, strings, builder); // cells after the last row
}

// --- OpenDocument (.ods) -----------------------------------------------------------

int repeatCount(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    const int count = attributes.value(name).toInt();
    return count > 0 ? count : 1;
}

// A paragraph's text as the spreadsheet shows it: runs of spaces, tabs and line breaks
// are elements of their own.
void appendParagraphText(QXmlStreamReader& xml, QString& text)
{
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement())
            return;
        if (xml.isCharacters()) {
            text += xml.text();
        } else if (xml.isStartElement()) {
            if (xml.name() == u"s") {
                text += QString(repeatCount(xml.attributes(), QLatin1String("text:c")), u' ');
                xml.skipCurrentElement();
            } else if (xml.name() == u"tab") {
                text += u'\t';
                xml.skipCurrentElement();
            } else if (xml.name() == u"line-break") {
                text += u'\n';
                xml.skipCurrentElement();
            } else if (xml.name() == u"note" || xml.name() == u"ruby-text") {
                xml.skipCurrentElement();
            } else {
                appendParagraphText(xml, text); // a span, a link: their text
            }
        }
    }
}

QString odsCellText(QXmlStreamReader& xml)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    const QStringView type = attributes.value(QLatin1String("office:value-type"));
    QStringList paragraphs;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement())
            break;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"p") {
            QString text;
            appendParagraphText(xml, text);
            paragraphs.append(text);
        } else {
            xml.skipCurrentElement(); // annotations, drawings
        }
    }
    if (type == u"float" || type == u"percentage" || type == u"currency")
        return numberText(attributes.value(QLatin1String("office:value")).toString());
    if (type == u"boolean")
        return attributes.value(QLatin1String("office:boolean-value")) == u"true" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    return paragraphs.join(u'\n');
}

QStringList odsRowCells(QXmlStreamReader& xml)
{
    QStringList cells;
    int column = 0;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement() && xml.name() == u"table-row")
            break;
        if (!xml.isStartElement())
            continue;
        if (xml.name() != u"table-cell" && xml.name() != u"covered-table-cell") {
            xml.skipCurrentElement();
            continue;
        }
        const int repeats = repeatCount(xml.attributes(), QLatin1String("table:number-columns-repeated"));
        const QString text = odsCellText(xml);
        if (text.isEmpty()) {
            column += repeats;
            continue;
        }
        for (int repeat = 0; repeat < repeats && column < LastColumn; ++repeat)
            setCell(cells, ++column, text);
    }
    return cells;
}

QStringList odsSheetNames(WorkbookArchive& archive)
{
    QStringList names;
    archive.readXml(QStringLiteral("content.xml"), [&](QXmlStreamReader& xml) {
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"table"
                && xml.namespaceUri() == u"urn:oasis:names:tc:opendocument:xmlns:table:1.0") {
                names.append(xml.attributes().value(QLatin1String("table:name")).toString());
                xml.skipCurrentElement();
            }
        }
    });
    return names;
}

void readOdsSheet(WorkbookArchive& archive, int sheetIndex, TableBuilder& builder)
{
    archive.readXml(QStringLiteral("content.xml"), [&](QXmlStreamReader& xml) {
        int table = -1;
        int row = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == u"table" && xml.namespaceUri() == u"urn:oasis:names:tc:opendocument:xmlns:table:1.0") {
                if (++table != sheetIndex)
                    xml.skipCurrentElement();
                continue;
            }
            if (table != sheetIndex || xml.name() != u"table-row")
                continue;
            const int repeats = repeatCount(xml.attributes(), QLatin1String("table:number-rows-repeated"));
            const QStringList cells = odsRowCells(xml);
            if (cells.isEmpty()) {
                row += repeats;
                continue;
            }
            for (int repeat = 0; repeat < repeats && row < LastRow; ++repeat)
                builder.addRow(++row, cells);
        }
    });
}

// --- Choosing and reading ----------------------------------------------------------

int chosenSheet(const QStringList& names, const SheetChoice& choice)
{
    if (names.isEmpty())
        throw WorkbookFault(QStringLiteral("the workbook holds no worksheet (only macros or charts, or nothing): "
                                           "save the table in a worksheet"));
    if (!choice.named.isEmpty()) {
        const qsizetype found = names.indexOf(choice.named);
        if (found < 0)
            throw WorkbookFault(QStringLiteral("the workbook has no sheet named \"%1\"; its sheets: %2")
                                    .arg(choice.named, names.join(QLatin1String(", "))));
        return int(found);
    }
    for (qsizetype index = 0; index < names.size(); ++index) {
        if (!choice.preferred.isEmpty() && names[index].compare(choice.preferred, Qt::CaseInsensitive) == 0)
            return int(index);
    }
    return 0;
}

QString refusalText(SheetFileKind kind)
{
    switch (kind) {
    case SheetFileKind::Encrypted:
        return QStringLiteral("the workbook is encrypted (saved with a password to open it): save it again without "
                              "the password, as .xlsx or .ods, and import that file");
    case SheetFileKind::OldExcel:
        return QStringLiteral("the file is an Excel 97-2003 workbook (.xls) or another OLE compound file: save it as "
                              "an Excel Workbook (.xlsx), as .ods or as \"CSV UTF-8\" and import that file");
    case SheetFileKind::OtherArchive:
        return QStringLiteral("the file is a zip archive but no workbook this program reads (.xlsx, .ods; a binary "
                              ".xlsb or a macro-only add-in is not one): save it as an Excel Workbook (.xlsx) or as "
                              "\"CSV UTF-8\"");
    case SheetFileKind::Text:
    case SheetFileKind::Xlsx:
    case SheetFileKind::Ods:
        break;
    }
    return {};
}

QStringList sheetNamesOf(WorkbookArchive& archive, SheetFileKind kind)
{
    if (kind == SheetFileKind::Ods)
        return odsSheetNames(archive);
    QStringList names;
    for (const XlsxSheet& sheet : xlsxBook(archive).sheets)
        names.append(sheet.name);
    return names;
}

// The chosen sheet of a workbook read with QuaZip: its name and its member.
XlsxSheet chosenXlsxSheet(WorkbookArchive& archive, const SheetChoice& choice, QString& sharedStringsPath)
{
    const XlsxBook book = xlsxBook(archive);
    QStringList names;
    for (const XlsxSheet& sheet : book.sheets)
        names.append(sheet.name);
    sharedStringsPath = book.sharedStringsPath;
    return book.sheets[chosenSheet(names, choice)];
}

void readWorkbookRows(const QByteArray& bytes, SheetFileKind kind, const SheetChoice& choice, SheetRowSink& sink)
{
    WorkbookArchive archive(bytes);
    if (kind == SheetFileKind::Ods) {
        const QStringList names = odsSheetNames(archive);
        const int index = chosenSheet(names, choice);
        TableBuilder builder(names[index], sink);
        readOdsSheet(archive, index, builder);
        return;
    }
    QString sharedStringsPath;
    const XlsxSheet sheet = chosenXlsxSheet(archive, choice, sharedStringsPath);
    const QStringList strings = sharedStrings(archive, sharedStringsPath);
    TableBuilder builder(sheet.name, sink);
    readXlsxSheet(archive, sheet.path, strings, builder);
}

// --- Reading ahead -----------------------------------------------------------------

} // namespace

namespace readahead {

// Batches of a sheet's rows handed from the thread that reads them to the thread that
// takes them, in order, with a bound on the cells held between the two.
class RowPipe
{
public:
    static constexpr qsizetype MostCellsHeld = 1 << 16;

    // The reader's side: false once the taker has stopped taking (the reader then stops).
    bool put(RawRows&& rows)
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_stopped || m_cellsHeld < MostCellsHeld; });
        if (m_stopped)
            return false;
        m_cellsHeld += rows.cells.size();
        m_batches.push_back(std::move(rows));
        m_filled.notify_one();
        return true;
    }

    // The reader's end, with the exception that ended it early, if one did.
    void close(std::exception_ptr failure)
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_failure = std::move(failure);
        m_filled.notify_one();
    }

    // The taker's side: the next batch; none after the last, and then the reader's
    // exception is thrown here, in the taker's thread.
    std::optional<RawRows> take()
    {
        std::unique_lock lock(m_mutex);
        m_filled.wait(lock, [&] { return !m_batches.empty() || m_closed; });
        if (m_batches.empty()) {
            if (m_failure)
                std::rethrow_exception(std::exchange(m_failure, {}));
            return std::nullopt;
        }
        RawRows rows = std::move(m_batches.front());
        m_batches.pop_front();
        m_cellsHeld -= rows.cells.size();
        m_room.notify_one();
        return rows;
    }

    void stop()
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_room.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_filled;
    std::condition_variable m_room;
    std::deque<RawRows> m_batches;
    qsizetype m_cellsHeld = 0;
    bool m_closed = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
};

// Thrown in a reading thread whose rows nobody takes any more, to end it.
struct ReadingStopped
{
};

// One sheet of a workbook read on a thread of its own from the moment it is made; the
// rows are taken from pipe(). Destroying it stops the reading and waits for the thread.
class SheetReading
{
public:
    SheetReading(const QByteArray& bytes, const QString& path)
        : m_thread([this, bytes, path] { run(bytes, path); })
    {
    }

    ~SheetReading()
    {
        m_pipe.stop();
        m_thread.join();
    }

    SheetReading(const SheetReading&) = delete;
    SheetReading& operator=(const SheetReading&) = delete;

    RowPipe& pipe() { return m_pipe; }

private:
    static constexpr qsizetype RowsToABatch = 256;
    static constexpr qsizetype CellsToABatch = 4096;

    void run(const QByteArray& bytes, const QString& path) noexcept
    {
        try {
            WorkbookArchive archive(bytes);
            RawRows rows;
            readRawSheet(archive, path, rows, [&] {
                if (rows.rowCount() >= RowsToABatch || rows.cells.size() >= CellsToABatch)
                    handOn(rows);
            });
            handOn(rows);
            m_pipe.close({});
        } catch (const ReadingStopped&) {
        } catch (...) {
            m_pipe.close(std::current_exception());
        }
    }

    void handOn(RawRows& rows)
    {
        if (!m_pipe.put(std::exchange(rows, {})))
            throw ReadingStopped();
    }

    RowPipe m_pipe;
    std::thread m_thread; // the last member: it starts once the pipe is made
};

// A workbook's shared strings read on a thread of its own from the moment it is made,
// for each of its sheets that is read. Destroying it stops the reading and waits for it.
class SharedStringsReading
{
public:
    SharedStringsReading(const QByteArray& bytes, const QString& path)
        : m_bytes(bytes)
        , m_path(path)
        , m_strings(std::async(std::launch::async, [this] {
                        WorkbookArchive archive(m_bytes);
                        return sharedStrings(archive, m_path, &m_stop);
                    }).share())
    {
    }

    ~SharedStringsReading()
    {
        m_stop = true;
        m_strings.wait();
    }

    SharedStringsReading(const SharedStringsReading&) = delete;
    SharedStringsReading& operator=(const SharedStringsReading&) = delete;

    bool isOf(const QByteArray& bytes, const QString& path) const { return m_path == path && m_bytes == bytes; }

    // Waits for the strings; throws the exception their reading ended with.
    const QStringList& strings() const { return m_strings.get(); }

private:
    const QByteArray m_bytes;
    const QString m_path;
    std::atomic<bool> m_stop = false;
    std::shared_future<QStringList> m_strings; // the last member: it starts once the others are made
};

} // namespace readahead

namespace {

bool isEncryptedCompoundFile(const QByteArray& bytes)
{
    // Office keeps an encrypted workbook in an OLE compound file as the stream
    // "EncryptedPackage"; directory entries name streams in UTF-16LE.
    static const QByteArray streamName = [] {
        const QString name = QStringLiteral("EncryptedPackage");
        return QByteArray(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
    }();
    return bytes.contains(streamName);
}

SheetFileKind archiveKind(const QByteArray& bytes)
{
    try {
        WorkbookArchive archive(bytes);
        if (archive.readAll(QStringLiteral("mimetype")).trimmed() == OdsMimeType.toLatin1()
            || (archive.contains(QStringLiteral("content.xml")) && !archive.contains(QStringLiteral("xl/workbook.xml")))) {
            return archive.readAll(QStringLiteral("META-INF/manifest.xml")).contains("encryption-data")
                ? SheetFileKind::Encrypted
                : SheetFileKind::Ods;
        }
        if (archive.contains(QStringLiteral("xl/workbook.xml")))
            return SheetFileKind::Xlsx;
    } catch (const WorkbookFault&) {
    }
    return SheetFileKind::OtherArchive;
}

} // namespace

SheetFileKind sheetFileKind(const QByteArray& bytes)
{
    if (bytes.startsWith(OleMark))
        return isEncryptedCompoundFile(bytes) ? SheetFileKind::Encrypted : SheetFileKind::OldExcel;
    if (bytes.startsWith(ZipMark))
        return archiveKind(bytes);
    return SheetFileKind::Text;
}

SheetTable readSheetTable(const QByteArray& bytes, const SheetChoice& choice)
{
    SheetTableCollector table;
    readSheetRows(bytes, choice, table);
    return table.take();
}

void readSheetRows(const QByteArray& bytes, const SheetChoice& choice, SheetRowSink& sink)
{
    const SheetFileKind kind = sheetFileKind(bytes);
    if (kind == SheetFileKind::Text) {
        readCsvRows(bytes, sink);
        return;
    }
    if (const QString refusal = refusalText(kind); !refusal.isEmpty()) {
        sink.fault({{}, 0, refusal});
        return;
    }
    try {
        readWorkbookRows(bytes, kind, choice, sink);
    } catch (const WorkbookFault& fault) {
        sink.fault({{}, 0, fault.text()});
    }
}

// The .xlsx sheets among the files read on threads of their own; any other file is read
// when its rows are taken.
struct SheetReadAhead::FileReading
{
    QByteArray bytes;
    SheetChoice choice;
    QString sheetName;
    QString fault; // a fault of the whole workbook, found before its rows
    std::shared_ptr<readahead::SharedStringsReading> strings;
    std::unique_ptr<readahead::SheetReading> sheet;
};

SheetReadAhead::SheetReadAhead(const QList<SheetFile>& files)
{
    using readahead::SharedStringsReading;
    std::vector<std::shared_ptr<SharedStringsReading>> stringReadings;
    for (const SheetFile& file : files) {
        FileReading& reading = *m_files.emplace_back(std::make_unique<FileReading>());
        reading.bytes = file.bytes;
        reading.choice = file.choice;
        if (sheetFileKind(file.bytes) != SheetFileKind::Xlsx)
            continue;
        try {
            WorkbookArchive archive(file.bytes);
            QString sharedStringsPath;
            const XlsxSheet sheet = chosenXlsxSheet(archive, file.choice, sharedStringsPath);
            reading.sheetName = sheet.name;
            const auto known = std::find_if(stringReadings.begin(), stringReadings.end(), [&](const auto& strings) {
                return strings->isOf(file.bytes, sharedStringsPath);
            });
            reading.strings = known != stringReadings.end()
                ? *known
                : stringReadings.emplace_back(std::make_shared<SharedStringsReading>(file.bytes, sharedStringsPath));
            reading.sheet = std::make_unique<readahead::SheetReading>(file.bytes, sheet.path);
        } catch (const WorkbookFault& fault) {
            reading.fault = fault.text();
        }
    }
}

SheetReadAhead::~SheetReadAhead() = default;

void SheetReadAhead::readRows(qsizetype file, SheetRowSink& sink)
{
    FileReading& reading = *m_files.at(std::size_t(file));
    if (!reading.fault.isEmpty()) {
        sink.fault({{}, 0, reading.fault});
        return;
    }
    if (!reading.sheet) {
        readSheetRows(reading.bytes, reading.choice, sink);
        return;
    }
    try {
        const QStringList& strings = reading.strings->strings();
        TableBuilder builder(reading.sheetName, sink);
        while (const std::optional<readahead::RawRows> rows = reading.sheet->pipe().take())
            addRawRows(*rows, strings, builder);
    } catch (const WorkbookFault& fault) {
        sink.fault({{}, 0, fault.text()});
    }
    reading.sheet.reset();
}

QStringList workbookSheetNames(const QByteArray& bytes)
{
    const SheetFileKind kind = sheetFileKind(bytes);
    if (kind != SheetFileKind::Xlsx && kind != SheetFileKind::Ods)
        return {};
    try {
        WorkbookArchive archive(bytes);
        return sheetNamesOf(archive, kind);
    } catch (const WorkbookFault&) {
        return {};
    }
}

} // namespace ostrik::sheets
