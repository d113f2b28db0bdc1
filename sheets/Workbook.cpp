#include "Workbook.h"

#include "CsvInput.h"

#include <QBuffer>
#include <QHash>
#include <QXmlStreamReader>

#include <quazip.h>
#include <quazipfile.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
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

// A part is read a piece at a time: neither a part nor a text of it is held whole.
constexpr qsizetype PieceSize = 64 * 1024;
// No character of a text takes more than 8 bytes of XML ("&#65535;", "&#x1F600;" for
// two UTF-16 units): a stretch of the XML without markup longer than this holds a text
// longer than LongestCellText, and is refused before the XML reader gathers it.
constexpr qsizetype LongestMarkupFreeRun = 8 * qsizetype(LongestCellText) + 64;
// A workbook's text as the file spells it: each character may be written as _xHHHH_,
// seven characters for one.
constexpr qsizetype LongestEscapedText = 7 * qsizetype(LongestCellText);
// The shared strings of a workbook held at most, texts and their index together.
constexpr qsizetype MostSharedStringBytes = qsizetype(32) << 20;
// The styles of an .ods held at most (their names, and more than their place in a table
// for each), so that a file of millions of styles is refused soon.
constexpr qsizetype MostStyleBytes = qsizetype(32) << 20;

const QByteArray OleMark("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
const QByteArray ZipMark("PK\x03\x04", 4);
const QString OdsMimeType = QStringLiteral("application/vnd.oasis.opendocument.spreadsheet");
const QString ArchiveDamaged = QStringLiteral(
    "the workbook is damaged: its zip archive cannot be read (the file is cut short or broken, as by a download "
    "that did not finish): save or download it again");

// A fault that ends the reading of a workbook: the file's text for the operator, and
// the cell it is in when it is one cell's (row 0: the whole file's).
class WorkbookFault : public std::runtime_error
{
public:
    explicit WorkbookFault(const QString& text, int row = 0, int column = 0)
        : std::runtime_error(text.toStdString())
        , m_fault{{row, 0, 0}, column, text}
    {
    }
    const QString& text() const { return m_fault.text; }
    const SheetFault& fault() const { return m_fault; }

private:
    SheetFault m_fault;
};

// Thrown by a part's reader when a text passes LongestCellText; the reader that knows
// whose text it is tells it.
struct TextTooLong
{
};

// Why the zip library could not read a part, in its words made plain.
QString zipReason(int code)
{
    switch (code) {
    case UNZ_CRCERROR:
        return QStringLiteral("checksum mismatch");
    case Z_DATA_ERROR:
        return QStringLiteral("corrupt compressed data");
    case Z_BUF_ERROR:
        return QStringLiteral("compressed data cut short");
    case UNZ_BADZIPFILE:
        return QStringLiteral("malformed zip entry");
    case UNZ_ERRNO:
        return QStringLiteral("read error");
    case Z_MEM_ERROR:
        return QStringLiteral("out of memory");
    default:
        return QStringLiteral("zip error %1").arg(code);
    }
}

WorkbookFault damagedPart(const QString& part, int code)
{
    return WorkbookFault(QStringLiteral("the workbook is damaged: %1 (%2)").arg(part, zipReason(code)));
}

// One part of the archive read as XML, a piece at a time: every read of the archive is
// checked (a part damaged on its way is told, never read for ever), and no text longer
// than a cell holds is gathered by the XML reader.
class XmlPart
{
public:
    XmlPart(QuaZip& zip, const QString& name)
        : m_name(name)
        , m_member(&zip)
        , m_piece(PieceSize, Qt::Uninitialized)
    {
        if (!zip.setCurrentFile(name))
            throw WorkbookFault(QStringLiteral("the workbook is damaged: %1 is missing").arg(name));
        if (!m_member.open(QIODevice::ReadOnly))
            throw damagedPart(name, m_member.getZipError());
    }

    QXmlStreamReader& xml() { return m_xml; }

    // The next token; throws WorkbookFault for a damaged part or XML that is not well
    // formed, TextTooLong for a text past the bound. EndDocument is the last.
    QXmlStreamReader::TokenType next()
    {
        for (;;) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token != QXmlStreamReader::Invalid)
                return token;
            if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && feed())
                continue;
            // A part damaged in the archive may read as bad XML before its checksum is
            // reached: the archive's reason is the truer one.
            drain();
            throw WorkbookFault(QStringLiteral("the workbook is damaged: %1 is no well-formed XML (%2)")
                                    .arg(m_name, m_xml.errorString()));
        }
    }

    // The text of the element just entered, its children's included, up to its end;
    // TextTooLong past `longest` characters.
    QString elementText(qsizetype longest = LongestCellText)
    {
        QString text;
        for (int depth = 1; depth > 0;) {
            switch (next()) {
            case QXmlStreamReader::StartElement:
                ++depth;
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            case QXmlStreamReader::Characters:
                if (text.size() + m_xml.text().size() > longest)
                    throw TextTooLong();
                text += m_xml.text();
                break;
            default:
                break;
            }
        }
        return text;
    }

    // Passes over the element just entered, up to its end.
    void skipElement()
    {
        for (int depth = 1; depth > 0;) {
            const QXmlStreamReader::TokenType token = next();
            if (token == QXmlStreamReader::StartElement)
                ++depth;
            else if (token == QXmlStreamReader::EndElement)
                --depth;
        }
    }

    // Once the XML has ended: checks that the part was whole (its checksum). A read
    // that stopped early checks nothing: it takes nothing from the rest.
    void finish()
    {
        if (m_xml.tokenType() == QXmlStreamReader::EndDocument)
            drain();
    }

private:
    // Reads the rest of the part, only to check it.
    void drain()
    {
        while (readPiece() > 0) { }
    }

    // The next piece of the part into m_piece: its size, 0 at its end.
    qint64 readPiece()
    {
        if (m_ended)
            return 0;
        const qint64 size = m_member.read(m_piece.data(), m_piece.size());
        if (size < 0 || m_member.getZipError() != UNZ_OK)
            throw damagedPart(m_name, m_member.getZipError());
        if (size == 0) {
            m_ended = true;
            // The checksum is checked only when the whole part was read: compressed
            // data damaged into an early end is told here.
            if (m_read != m_member.usize())
                throw damagedPart(m_name, Z_BUF_ERROR);
            m_member.close();
            if (m_member.getZipError() != UNZ_OK)
                throw damagedPart(m_name, m_member.getZipError());
            return 0;
        }
        m_read += size;
        return size;
    }

    // Gives the XML reader the next piece of the part; false at its end.
    bool feed()
    {
        const qint64 size = readPiece();
        if (size == 0)
            return false;
        const char* begin = m_piece.constData();
        const auto* lastMarkup = static_cast<const char*>(memrchr(begin, '<', std::size_t(size)));
        m_markupFreeRun = lastMarkup ? size - (lastMarkup - begin) - 1 : m_markupFreeRun + size;
        if (m_markupFreeRun > LongestMarkupFreeRun)
            throw TextTooLong();
        m_xml.addData(m_piece.first(size));
        return true;
    }

    QString m_name;
    QuaZipFile m_member;
    QByteArray m_piece;
    QXmlStreamReader m_xml;
    qsizetype m_markupFreeRun = 0;
    qint64 m_read = 0; // of the part's uncompressed bytes
    bool m_ended = false;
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
            throw WorkbookFault(ArchiveDamaged);
        m_names = m_zip.getFileNameList();
    }

    bool contains(const QString& name) const { return m_names.contains(name); }

    // Reads one part as XML, handing it to `read`, and checks that the part was whole.
    void readXml(const QString& name, const std::function<void(XmlPart&)>& read)
    {
        try {
            XmlPart part(m_zip, name);
            read(part);
            part.finish();
        } catch (const TextTooLong&) { // in a part read for no cell's text
            throw WorkbookFault(QStringLiteral("%1: %2").arg(name, textTooLongText()));
        }
    }

    // A small part whole (the mimetype, a manifest); empty when it cannot be read.
    QByteArray readAll(const QString& name)
    {
        if (!m_zip.setCurrentFile(name))
            return {};
        QuaZipFile member(&m_zip);
        if (!member.open(QIODevice::ReadOnly))
            return {};
        return member.read(1 << 20);
    }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QuaZip m_zip;
    QStringList m_names;
};

// A cell that shows no value the import can take: the text that says why.
struct CellFault
{
    int column = 0;
    QString text;
};

QString noSavedResult()
{
    return QStringLiteral("a formula with no saved result: open the file in a spreadsheet program and save it");
}

QString errorValue(const QString& shown)
{
    return QStringLiteral("the cell shows the error %1: correct it in the spreadsheet program and save the file")
        .arg(shown);
}

bool isBlank(const QString& cell)
{
    return cell.trimmed().isEmpty();
}

// Rows as a workbook gives them, made into a table's rows: the first row that is not
// blank is the header; empty rows below it are left out; cells beyond the header's last
// title are faults when they hold anything. A row with a cell that shows no value is
// told by that cell and left out.
class TableBuilder
{
public:
    TableBuilder(const QString& sheet, SheetRowSink& sink)
        : m_sink(sink)
    {
        sink.sheetChosen(sheet);
    }

    void addRow(int row, QStringList cells, const QList<CellFault>& faults = {})
    {
        while (!cells.isEmpty() && cells.constLast().isEmpty())
            cells.removeLast();
        if (cells.isEmpty() && faults.isEmpty())
            return;
        const SheetPlace place{row, 0, 0};
        if (m_headerRow == 0) {
            if (faults.isEmpty() && std::all_of(cells.cbegin(), cells.cend(), isBlank))
                return; // blank cells above the table
            m_headerRow = row;
            m_headerSize = cells.size();
            m_sink.header(place, std::move(cells));
            tell(place, faults);
            return;
        }
        if (!faults.isEmpty()) {
            tell(place, faults);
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
    void tell(const SheetPlace& place, const QList<CellFault>& faults)
    {
        for (const CellFault& fault : faults)
            m_sink.fault({place, fault.column, fault.text});
    }

    SheetRowSink& m_sink;
    int m_headerRow = 0;
    qsizetype m_headerSize = 0;
};

// --- Numbers as a spreadsheet shows them -------------------------------------------

// The most integer digits or decimals a format of a register's cells is taken with.
constexpr int MostFormatDigits = 30;

// The number formats a register's cells are given, told apart by their code; every
// other format (dates, percentages, currencies) is shown as General.
struct NumberFormat
{
    enum Kind : quint8 { General, Fixed, Text } kind = General;
    quint8 digits = 1;    // Fixed: the integer digits at least ("0000": 4)
    quint8 decimals = 0;  // Fixed: the digits after the point
    bool grouped = false; // Fixed: thousands separated by ","

    // Whether a whole number of at most 9 digits shows as its plain digits.
    bool showsWholeNumbersPlainly() const { return kind != Fixed || (digits <= 1 && decimals == 0 && !grouped); }
};

NumberFormat numberFormatOfCode(QStringView code)
{
    if (code == u"@")
        return {NumberFormat::Text};
    NumberFormat format{NumberFormat::Fixed, 0};
    QStringView rest = code;
    if (rest.startsWith(u"#,##")) {
        format.grouped = true;
        rest = rest.sliced(4);
    }
    while (!rest.isEmpty() && rest.front() == u'0' && format.digits < MostFormatDigits) {
        ++format.digits;
        rest = rest.sliced(1);
    }
    if (rest.startsWith(u'.')) {
        rest = rest.sliced(1);
        while (!rest.isEmpty() && rest.front() == u'0' && format.decimals < MostFormatDigits) {
            ++format.decimals;
            rest = rest.sliced(1);
        }
        if (format.decimals == 0)
            return {};
    }
    if (!rest.isEmpty() || format.digits == 0)
        return {};
    return format;
}

// The formats Office Open XML numbers without writing their code.
NumberFormat builtInNumberFormat(int id)
{
    switch (id) {
    case 1:
        return numberFormatOfCode(u"0");
    case 2:
        return numberFormatOfCode(u"0.00");
    case 3:
        return numberFormatOfCode(u"#,##0");
    case 4:
        return numberFormatOfCode(u"#,##0.00");
    case 49:
        return numberFormatOfCode(u"@");
    default:
        return {};
    }
}

// A number in General: at most 15 significant digits, as spreadsheet programs show it
// ("502" for 502.00000000000006, "0.3" for 0.1+0.2, "1E+20").
QString generalNumberText(double number)
{
    QString text = QString::number(number, 'g', 15);
    text.replace(u'e', u'E');
    return text;
}

QString formattedNumberText(double number, const NumberFormat& format)
{
    if (format.kind != NumberFormat::Fixed || !std::isfinite(number))
        return generalNumberText(number);
    // Rounded as shown in General first, so that binary noise rounds no digit up.
    const double shown = generalNumberText(number).toDouble();
    QString text = QString::number(std::abs(shown), 'f', format.decimals);
    qsizetype point = text.indexOf(u'.');
    if (point < 0)
        point = text.size();
    if (point == 1 && text[0] == u'0' && format.digits == 0) {
        text.remove(0, 1);
        --point;
    }
    for (; point < format.digits; ++point)
        text.prepend(u'0');
    if (format.grouped) {
        for (qsizetype at = point - 3; at > 0; at -= 3)
            text.insert(at, u',');
    }
    if (shown < 0)
        text.prepend(u'-');
    return text;
}

// A number cell's text as the spreadsheet shows it in its format.
QString numberText(const QString& value, const NumberFormat& format = {})
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? formattedNumberText(number, format) : value;
}

void setCell(QStringList& cells, int column, QString text)
{
    if (column < 1 || column > LastColumn)
        return;
    while (cells.size() < column)
        cells.append(QString());
    cells[column - 1] = std::move(text);
}

QStringView attributeNamed(const QXmlStreamAttributes& attributes, QStringView name)
{
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.name() == name)
            return attribute.value();
    }
    return {};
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

// A cell's text once its escapes are read: the bound applies to what the cell holds,
// not to how the file spells it.
QString boundedCellText(QString text)
{
    if (text.size() > LongestCellText)
        throw TextTooLong();
    return text;
}

// The text of a string item (<si>, <is>): its <t> elements, in runs or not, without
// the phonetic guides (<rPh>).
QString stringItemText(XmlPart& part)
{
    QString text;
    QXmlStreamReader& xml = part.xml();
    for (int depth = 1; depth > 0;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"rPh") {
                part.skipElement();
            } else if (xml.name() == u"t") {
                text += part.elementText(LongestEscapedText);
                if (text.size() > LongestEscapedText)
                    throw TextTooLong();
            } else {
                ++depth;
            }
        }
    }
    return boundedCellText(withoutOoxmlEscapes(text));
}

} // namespace

namespace readahead {

// The texts a workbook's cells share, held as one text and where each ends, so that
// a table of millions of short texts takes little more than their characters.
class SharedStrings
{
public:
    qsizetype size() const { return m_ends.size(); }
    // What the table counts for: its characters, and 16 bytes for each string, more
    // than its place in the table takes, so that a table of millions of tiny strings
    // reaches the bound soon (reading one takes longer than holding it).
    qsizetype bytes() const { return m_text.size() * qsizetype(sizeof(QChar)) + m_ends.size() * 16; }

    void append(const QString& text)
    {
        m_text += text;
        m_ends.append(quint32(m_text.size()));
    }

    QString at(qsizetype index) const
    {
        const qsizetype start = index == 0 ? 0 : qsizetype(m_ends[index - 1]);
        return m_text.sliced(start, qsizetype(m_ends[index]) - start);
    }

private:
    QString m_text;
    QList<quint32> m_ends;
};

} // namespace readahead

namespace {

using readahead::SharedStrings;

// The workbook's shared strings; read no further once `stop` is set (nobody takes them).
SharedStrings sharedStrings(WorkbookArchive& archive, const QString& path, const std::atomic<bool>* stop = nullptr)
{
    SharedStrings strings;
    if (path.isEmpty() || !archive.contains(path))
        return strings;
    archive.readXml(path, [&](XmlPart& part) {
        try {
            while (!(stop && stop->load(std::memory_order_relaxed))) {
                const QXmlStreamReader::TokenType token = part.next();
                if (token == QXmlStreamReader::EndDocument)
                    break;
                if (token != QXmlStreamReader::StartElement || part.xml().name() != u"si")
                    continue;
                strings.append(stringItemText(part));
                if (strings.bytes() > MostSharedStringBytes)
                    throw WorkbookFault(
                        QStringLiteral("the workbook's shared strings (the texts its cells share) take more than %1 "
                                       "MB, more than this "
                                       "program holds: save the sheet as \"CSV UTF-8\" and import that file")
                            .arg(MostSharedStringBytes >> 20));
            }
        } catch (const TextTooLong&) {
            throw WorkbookFault(QStringLiteral("the workbook's shared string %1 is too long: %2")
                                    .arg(strings.size() + 1)
                                    .arg(textTooLongText()));
        }
    });
    return strings;
}

// A path in the package: `target` as a relationship names it, absolute ("/xl/a.xml")
// or relative to `folder` (the folder of the part whose relationships name it).
QString packagePath(const QString& folder, const QString& target)
{
    const QString joined = target.startsWith(u'/') ? target.mid(1) : folder + target;
    QStringList parts;
    for (const QString& part : joined.split(u'/')) {
        if (part == u"..") {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (!part.isEmpty() && part != u".") {
            parts.append(part);
        }
    }
    return parts.join(u'/');
}

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

// The relationships of a part: (type, member path), in their order; none when the
// part has no relationships.
QList<std::pair<QString, QString>> relationshipsOf(WorkbookArchive& archive, const QString& part)
{
    const QString folder = folderOf(part);
    const QString rels = folder + QStringLiteral("_rels/") + part.mid(folder.size()) + QStringLiteral(".rels");
    QList<std::pair<QString, QString>> found;
    if (!archive.contains(rels))
        return found;
    archive.readXml(rels, [&](XmlPart& xml) {
        for (QXmlStreamReader::TokenType token; (token = xml.next()) != QXmlStreamReader::EndDocument;) {
            if (token != QXmlStreamReader::StartElement || xml.xml().name() != u"Relationship")
                continue;
            const QXmlStreamAttributes attributes = xml.xml().attributes();
            found.append({attributes.value(QLatin1String("Type")).toString() + u' '
                              + attributes.value(QLatin1String("Id")).toString(),
                          packagePath(folder, attributes.value(QLatin1String("Target")).toString())});
        }
    });
    return found;
}

// The package's main part, as its relationships name it (xl/workbook.xml as Excel saves it).
QString mainPartOf(WorkbookArchive& archive)
{
    for (const auto& [type, path] : relationshipsOf(archive, QString())) {
        if (type.section(u' ', 0, 0).endsWith(u"/officeDocument"))
            return path;
    }
    return QStringLiteral("xl/workbook.xml");
}

struct XlsxSheet
{
    QString name;
    QString path;
};

struct XlsxBook
{
    QList<XlsxSheet> sheets;
    QString sharedStringsPath;
    QString stylesPath;
};

XlsxBook xlsxBook(WorkbookArchive& archive)
{
    const QString main = mainPartOf(archive);
    QHash<QString, QString> worksheetTargets; // relationship id -> member path
    XlsxBook book;
    for (const auto& [typeAndId, path] : relationshipsOf(archive, main)) {
        const QString type = typeAndId.section(u' ', 0, 0);
        if (type.endsWith(u"/worksheet"))
            worksheetTargets.insert(typeAndId.section(u' ', 1), path);
        else if (type.endsWith(u"/sharedStrings"))
            book.sharedStringsPath = path;
        else if (type.endsWith(u"/styles"))
            book.stylesPath = path;
    }
    archive.readXml(main, [&](XmlPart& part) {
        for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndDocument;) {
            if (token != QXmlStreamReader::StartElement || part.xml().name() != u"sheet")
                continue;
            const QXmlStreamAttributes attributes = part.xml().attributes();
            const QString id = attributeNamed(attributes, u"id").toString();
            if (worksheetTargets.contains(id)) // chart and macro sheets hold no table
                book.sheets.append({attributes.value(QLatin1String("name")).toString(), worksheetTargets.value(id)});
        }
    });
    return book;
}

// The number format of each cell style (a cell's "s"), from the workbook's styles.
QList<NumberFormat> xlsxNumberFormats(WorkbookArchive& archive, const QString& path)
{
    QList<NumberFormat> formats;
    if (path.isEmpty() || !archive.contains(path))
        return formats;
    QHash<int, NumberFormat> coded;
    archive.readXml(path, [&](XmlPart& part) {
        bool inCellStyles = false;
        for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndDocument;) {
            const QXmlStreamReader& xml = part.xml();
            if (token == QXmlStreamReader::EndElement && xml.name() == u"cellXfs")
                inCellStyles = false;
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            const int id = attributes.value(QLatin1String("numFmtId")).toInt();
            if (xml.name() == u"numFmt")
                coded.insert(id, numberFormatOfCode(attributes.value(QLatin1String("formatCode"))));
            else if (xml.name() == u"cellXfs")
                inCellStyles = true;
            else if (inCellStyles && xml.name() == u"xf")
                formats.append(coded.contains(id) ? coded.value(id) : builtInNumberFormat(id));
        }
    });
    return formats;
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
    Fault,         // the cell shows no value: why, in `texts`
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

QString cellTextOfType(QStringView type, const QString& value, const QString& inlineText, const NumberFormat& format)
{
    if (type == u"inlineStr")
        return inlineText;
    if (type == u"b")
        return value == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (type == u"str" || type == u"d")
        return withoutOoxmlEscapes(value);
    return numberText(value, format);
}

// The formats of a sheet's cells by their style number ("s"); General for any other.
class CellFormats
{
public:
    CellFormats() = default;
    explicit CellFormats(QList<NumberFormat> formats)
        : m_formats(std::move(formats))
    {
    }
    NumberFormat of(QStringView style) const { return m_formats.value(style.toInt()); }

private:
    QList<NumberFormat> m_formats;
};

// Reads the cell the reader has just entered into `rows`.
void readRawCell(XmlPart& part, int column, const CellFormats& formats, RawRows& rows)
{
    QXmlStreamReader& xml = part.xml();
    const QXmlStreamAttributes attributes = xml.attributes();
    const QString type = attributes.value(QLatin1String("t")).toString();
    const NumberFormat format = formats.of(attributes.value(QLatin1String("s")));
    QString value;
    QString inlineText;
    bool formula = false;
    bool valueGiven = false;
    for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndElement;) {
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"v") {
            value = part.elementText(type == u"str" ? LongestEscapedText : LongestCellText);
            valueGiven = true;
        } else if (xml.name() == u"is") {
            inlineText = stringItemText(part);
        } else {
            formula = formula || xml.name() == u"f";
            part.skipElement(); // the formula, extensions
        }
    }
    const auto fault = [&](const QString& text) {
        rows.texts.append(text);
        rows.cells.append({column, int(rows.texts.size() - 1), CellSource::Fault});
    };
    // A formula's result is saved as its value; a text result may be empty, no other.
    if (formula && (!valueGiven || (value.isEmpty() && type != u"str")))
        return fault(noSavedResult());
    if (type == u"e")
        return fault(errorValue(value));
    if (((type == u"s") || (isNumberType(type) && format.showsWholeNumbersPlainly())) && isPlainWholeNumber(value)) {
        rows.cells.append({column, value.toInt(), type == u"s" ? CellSource::SharedString : CellSource::WholeNumber});
        return;
    }
    rows.texts.append(type == u"s" ? value : boundedCellText(cellTextOfType(type, value, inlineText, format)));
    rows.cells.append(
        {column, int(rows.texts.size() - 1), type == u"s" ? CellSource::SharedNamedAs : CellSource::Text});
}

// A row a fault of the sheet left open: its cells stand outside any row.
void dropOpenRow(RawRows& rows)
{
    if (rows.ends.size() < rows.numbers.size()) {
        rows.numbers.removeLast();
        rows.starts.removeLast();
    }
}

// Reads a sheet's rows into `rows`, calling `rowRead` after each row (which may take
// the rows out).
void readRawSheet(WorkbookArchive& archive, const QString& path, const CellFormats& formats, RawRows& rows,
                  const std::function<void()>& rowRead)
{
    archive.readXml(path, [&](XmlPart& part) {
        QXmlStreamReader& xml = part.xml();
        int row = 0;
        int column = 0;
        try {
            for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndDocument;) {
                if (token == QXmlStreamReader::StartElement && xml.name() == u"row") {
                    const int number = xml.attributes().value(QLatin1String("r")).toInt();
                    row = number > 0 ? number : row + 1;
                    rows.numbers.append(row);
                    rows.starts.append(rows.cells.size());
                    column = 0;
                } else if (token == QXmlStreamReader::StartElement && xml.name() == u"c") {
                    const int named = columnOfReference(xml.attributes().value(QLatin1String("r")));
                    column = named > 0 ? named : column + 1;
                    readRawCell(part, column, formats, rows);
                } else if (token == QXmlStreamReader::EndElement && xml.name() == u"row") {
                    rows.ends.append(rows.cells.size());
                    rowRead();
                }
            }
        } catch (const TextTooLong&) {
            dropOpenRow(rows);
            throw WorkbookFault(textTooLongText(), row, column);
        } catch (const WorkbookFault&) {
            dropOpenRow(rows);
            throw;
        }
    });
}

QString rawCellText(const RawRows& rows, const RawCell& cell, const SharedStrings& strings)
{
    if (cell.source == CellSource::Text || cell.source == CellSource::Fault)
        return rows.texts[cell.index];
    if (cell.source == CellSource::WholeNumber)
        return QString::number(cell.index);
    const QString named
        = cell.source == CellSource::SharedString ? QString::number(cell.index) : rows.texts[cell.index];
    bool ok = cell.source == CellSource::SharedString;
    const int index = ok ? cell.index : named.toInt(&ok);
    if (!ok || index < 0 || index >= strings.size())
        throw WorkbookFault(QStringLiteral("the workbook is damaged: a cell names shared string %1 of %2")
                                .arg(named)
                                .arg(strings.size()));
    return strings.at(index);
}

// The rows with their texts, to the table; a cell outside any row is only checked.
void addRawRows(const RawRows& rows, const SharedStrings& strings, TableBuilder& builder)
{
    qsizetype at = 0;
    for (qsizetype row = 0; row < rows.rowCount(); ++row) {
        for (; at < rows.starts[row]; ++at)
            rawCellText(rows, rows.cells[at], strings);
        QStringList cells;
        QList<CellFault> faults;
        for (; at < rows.ends[row]; ++at) {
            const RawCell& cell = rows.cells[at];
            if (cell.source == CellSource::Fault)
                faults.append({cell.column, rows.texts[cell.index]});
            else
                setCell(cells, cell.column, rawCellText(rows, cell, strings));
        }
        builder.addRow(rows.numbers[row], std::move(cells), faults);
    }
    for (; at < rows.cells.size(); ++at)
        rawCellText(rows, rows.cells[at], strings);
}

void readXlsxSheet(WorkbookArchive& archive, const QString& path, const CellFormats& formats,
                   const SharedStrings& strings, TableBuilder& builder)
{
    RawRows rows;
    readRawSheet(archive, path, formats, rows, [&] {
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

void appendBounded(QString& text, QStringView more)
{
    if (text.size() + more.size() > LongestCellText)
        throw TextTooLong();
    text += more;
}

// A paragraph's text as the spreadsheet shows it: runs of spaces, tabs and line breaks
// are elements of their own.
void appendParagraphText(XmlPart& part, QString& text)
{
    QXmlStreamReader& xml = part.xml();
    for (;;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::EndElement)
            return;
        if (token == QXmlStreamReader::Characters) {
            appendBounded(text, xml.text());
        } else if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"s") {
                const int count = repeatCount(xml.attributes(), QLatin1String("text:c"));
                if (count > LongestCellText)
                    throw TextTooLong();
                appendBounded(text, QString(count, u' '));
                part.skipElement();
            } else if (xml.name() == u"tab") {
                appendBounded(text, u"\t");
                part.skipElement();
            } else if (xml.name() == u"line-break") {
                appendBounded(text, u"\n");
                part.skipElement();
            } else if (xml.name() == u"note" || xml.name() == u"ruby-text") {
                part.skipElement();
            } else {
                appendParagraphText(part, text); // a span, a link: their text
            }
        }
    }
}

const QString OdsStyleNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
const QString OdsDataStyleNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0");

// Passes over the element just entered; whether it held elements of its own.
bool holdsElements(XmlPart& part)
{
    bool holds = false;
    for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndElement;) {
        if (token == QXmlStreamReader::StartElement) {
            holds = true;
            part.skipElement();
        }
    }
    return holds;
}

// The format of a number:number element: fixed decimals, integer digits at least, perhaps
// grouped; General for a number without fixed decimals ("General", "0.##"), scaled, or
// with its decimals replaced ("0.--").
NumberFormat odsNumberFormat(const QXmlStreamAttributes& attributes)
{
    bool decimalsGiven = false;
    bool digitsGiven = false;
    const int decimals = attributes.value(QLatin1String("number:decimal-places")).toInt(&decimalsGiven);
    const int digits = attributes.value(QLatin1String("number:min-integer-digits")).toInt(&digitsGiven);
    // Older LibreOffice versions write the decimals shown at least in their own namespace.
    const QStringView minDecimals = attributeNamed(attributes, u"min-decimal-places");
    const QStringView factor = attributes.value(QLatin1String("number:display-factor"));
    if (!decimalsGiven || !digitsGiven || decimals < 0 || decimals > MostFormatDigits || digits < 1
        || digits > MostFormatDigits || (!minDecimals.isEmpty() && minDecimals.toInt() != decimals)
        || (!factor.isEmpty() && factor != u"1")
        || attributes.hasAttribute(QLatin1String("number:decimal-replacement")))
        return {};
    return {NumberFormat::Fixed, quint8(digits), quint8(decimals),
            attributes.value(QLatin1String("number:grouping")) == u"true"};
}

// The format of the number:number-style just entered: its number:number's when that is
// all it holds; General when it holds more (a text, a condition, a fraction, a scientific
// number).
NumberFormat odsNumberStyle(XmlPart& part)
{
    QXmlStreamReader& xml = part.xml();
    NumberFormat format;
    int elements = 0;
    for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndElement;) {
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (++elements == 1 && xml.name() == u"number" && xml.namespaceUri() == OdsDataStyleNamespace) {
            format = odsNumberFormat(xml.attributes());
            if (holdsElements(part)) // embedded texts
                format = {};
        } else {
            format = {};
            part.skipElement();
        }
    }
    return format;
}

struct OdsCellStyle
{
    QString parent;
    QString dataStyle;
};

// The styles of one part: the data styles (number formats) and the cell styles, by name.
struct OdsStyles
{
    QHash<QString, NumberFormat> dataStyles;
    QHash<QString, OdsCellStyle> cellStyles;
};

// Counts a style of `characters` in its names against the bound of the styles held.
void holdStyle(qsizetype& held, qsizetype characters)
{
    held += characters * qsizetype(sizeof(QChar)) + 128;
    if (held > MostStyleBytes)
        throw WorkbookFault(QStringLiteral("the workbook's styles take more than %1 MB, more than this program holds: "
                                           "save the sheet as \"CSV UTF-8\" and import that file")
                                .arg(MostStyleBytes >> 20));
}

// Reads the styles in the element just entered, up to its end: a number style as its
// format, a text style as text, every other data style (dates, percentages, currencies)
// as General. `held` counts what the styles of the workbook take.
void readOdsStyles(XmlPart& part, OdsStyles& styles, qsizetype& held)
{
    QXmlStreamReader& xml = part.xml();
    for (int depth = 1; depth > 0;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const QString name = attributes.value(QLatin1String("style:name")).toString();
        if (xml.namespaceUri() == OdsDataStyleNamespace && xml.name().endsWith(u"-style")) {
            holdStyle(held, name.size());
            if (xml.name() == u"number-style") {
                styles.dataStyles.insert(name, odsNumberStyle(part));
                continue;
            }
            styles.dataStyles.insert(name,
                                     xml.name() == u"text-style" ? NumberFormat{NumberFormat::Text} : NumberFormat{});
            part.skipElement();
        } else if (xml.namespaceUri() == OdsStyleNamespace && xml.name() == u"style") {
            if (attributes.value(QLatin1String("style:family")) == u"table-cell") {
                OdsCellStyle style{attributes.value(QLatin1String("style:parent-style-name")).toString(),
                                   attributes.value(QLatin1String("style:data-style-name")).toString()};
                holdStyle(held, name.size() + style.parent.size() + style.dataStyle.size());
                styles.cellStyles.insert(name, std::move(style));
            }
            part.skipElement();
        } else {
            ++depth;
        }
    }
}

// The number formats of a sheet's cells: a cell's own style's, else its row's default
// cell style's, else its column's; the format of a style that names no data style is
// its parent's.
class OdsCellFormats
{
public:
    OdsStyles named;     // styles.xml: the named styles and their data styles
    OdsStyles automatic; // content.xml's automatic styles
    qsizetype heldStyleBytes = 0;

    // The next `repeats` columns of the sheet, with their default cell style.
    void addColumns(int repeats, QStringView defaultStyle)
    {
        const int start = m_columnEnds.isEmpty() ? 0 : m_columnEnds.constLast();
        if (start >= LastColumn)
            return;
        m_columnEnds.append(int(std::min<qint64>(LastColumn, qint64(start) + repeats)));
        m_columnStyles.append(defaultStyle.toString());
    }

    NumberFormat of(const QString& cellStyle, const QString& rowStyle, int column)
    {
        if (!cellStyle.isEmpty())
            return ofStyle(cellStyle);
        if (!rowStyle.isEmpty())
            return ofStyle(rowStyle);
        const auto end = std::lower_bound(m_columnEnds.cbegin(), m_columnEnds.cend(), column);
        return end == m_columnEnds.cend() ? NumberFormat{} : ofStyle(m_columnStyles[end - m_columnEnds.cbegin()]);
    }

private:
    NumberFormat ofStyle(const QString& name)
    {
        if (const auto known = m_resolved.constFind(name); known != m_resolved.cend())
            return *known;
        if (!automatic.cellStyles.contains(name) && !named.cellStyles.contains(name))
            return {}; // not held: a file naming styles it lacks makes the table no larger
        return *m_resolved.insert(name, resolved(name));
    }

    NumberFormat resolved(QString name) const
    {
        const OdsStyles* styles = automatic.cellStyles.contains(name) ? &automatic : &named;
        // A chain of parents is followed only so far: styles that are each other's
        // parents would have it followed for ever.
        for (int step = 0; step < 64; ++step) {
            const auto style = styles->cellStyles.constFind(name);
            if (style == styles->cellStyles.cend())
                return {};
            if (!style->dataStyle.isEmpty()) {
                if (const auto data = styles->dataStyles.constFind(style->dataStyle); data != styles->dataStyles.cend())
                    return *data;
                return named.dataStyles.value(style->dataStyle);
            }
            name = style->parent;
            styles = &named; // a parent is a named style
        }
        return {};
    }

    QList<int> m_columnEnds; // the last column of each run of columns
    QStringList m_columnStyles;
    QHash<QString, NumberFormat> m_resolved;
};

// A cell's text, or why it shows none the import can take.
struct OdsCell
{
    QString text; // of a number cell in General, its value
    QString fault;
    bool formatted = false; // a number shown as its style formats it
    QString style = {};
};

OdsCell odsCell(XmlPart& part)
{
    QXmlStreamReader& xml = part.xml();
    const QXmlStreamAttributes attributes = xml.attributes();
    const QStringView type = attributes.value(QLatin1String("office:value-type"));
    QString paragraphs;
    bool firstParagraph = true;
    for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndElement;) {
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"p") {
            if (!std::exchange(firstParagraph, false))
                appendBounded(paragraphs, u"\n");
            appendParagraphText(part, paragraphs);
        } else {
            part.skipElement(); // annotations, drawings
        }
    }
    if (attributes.value(QLatin1String("calcext:value-type")) == u"error")
        return {{}, errorValue(paragraphs)};
    const bool formula = attributes.hasAttribute(QLatin1String("table:formula"));
    if (type == u"float" || type == u"percentage" || type == u"currency") {
        if (!attributes.hasAttribute(QLatin1String("office:value")))
            return {{}, formula ? noSavedResult() : QString()};
        if (type == u"float")
            return {attributes.value(QLatin1String("office:value")).toString(),
                    {},
                    true,
                    attributes.value(QLatin1String("table:style-name")).toString()};
        return {numberText(attributes.value(QLatin1String("office:value")).toString()), {}};
    }
    if (type == u"boolean")
        return {attributes.value(QLatin1String("office:boolean-value")) == u"true" ? QStringLiteral("TRUE")
                                                                                   : QStringLiteral("FALSE"),
                {}};
    if (firstParagraph && attributes.hasAttribute(QLatin1String("office:string-value"))) {
        const QStringView value = attributes.value(QLatin1String("office:string-value"));
        if (value.size() > LongestCellText)
            throw TextTooLong();
        return {value.toString(), {}};
    }
    if (formula && type.isEmpty() && firstParagraph)
        return {{}, noSavedResult()};
    return {paragraphs, {}};
}

struct OdsRow
{
    QStringList cells;
    QList<CellFault> faults;
};

OdsRow odsRow(XmlPart& part, int row, OdsCellFormats& formats)
{
    QXmlStreamReader& xml = part.xml();
    const QString rowStyle = xml.attributes().value(QLatin1String("table:default-cell-style-name")).toString();
    OdsRow read;
    int column = 0;
    for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndElement;) {
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() != u"table-cell" && xml.name() != u"covered-table-cell") {
            part.skipElement();
            continue;
        }
        const int repeats = repeatCount(xml.attributes(), QLatin1String("table:number-columns-repeated"));
        OdsCell cell;
        try {
            cell = odsCell(part);
        } catch (const TextTooLong&) {
            throw WorkbookFault(textTooLongText(), row, column + 1);
        }
        if (!cell.fault.isEmpty())
            read.faults.append({column + 1, cell.fault});
        if (cell.text.isEmpty()) {
            column += repeats;
            continue;
        }
        for (int repeat = 0; repeat < repeats && column < LastColumn; ++repeat) {
            ++column;
            setCell(read.cells, column,
                    cell.formatted ? numberText(cell.text, formats.of(cell.style, rowStyle, column)) : cell.text);
        }
    }
    return read;
}

bool isOdsTable(const QXmlStreamReader& xml)
{
    return xml.name() == u"table" && xml.namespaceUri() == u"urn:oasis:names:tc:opendocument:xmlns:table:1.0";
}

QStringList odsSheetNames(WorkbookArchive& archive)
{
    QStringList names;
    archive.readXml(QStringLiteral("content.xml"), [&](XmlPart& part) {
        for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndDocument;) {
            if (token == QXmlStreamReader::StartElement && isOdsTable(part.xml())) {
                names.append(part.xml().attributes().value(QLatin1String("table:name")).toString());
                part.skipElement();
            }
        }
    });
    return names;
}

void readOdsSheet(WorkbookArchive& archive, int sheetIndex, TableBuilder& builder)
{
    OdsCellFormats formats;
    if (archive.contains(QStringLiteral("styles.xml"))) {
        archive.readXml(QStringLiteral("styles.xml"), [&](XmlPart& part) {
            for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndDocument;) {
                if (token == QXmlStreamReader::StartElement)
                    readOdsStyles(part, formats.named, formats.heldStyleBytes); // the whole document
            }
        });
    }
    archive.readXml(QStringLiteral("content.xml"), [&](XmlPart& part) {
        QXmlStreamReader& xml = part.xml();
        int table = -1;
        int row = 0;
        for (QXmlStreamReader::TokenType token; (token = part.next()) != QXmlStreamReader::EndDocument;) {
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (isOdsTable(xml)) {
                if (++table != sheetIndex)
                    part.skipElement();
                continue;
            }
            if (table < 0 && xml.name() == u"automatic-styles") { // before the sheets
                readOdsStyles(part, formats.automatic, formats.heldStyleBytes);
                continue;
            }
            if (table != sheetIndex)
                continue;
            if (xml.name() == u"table-column") {
                const QXmlStreamAttributes attributes = xml.attributes();
                formats.addColumns(repeatCount(attributes, QLatin1String("table:number-columns-repeated")),
                                   attributes.value(QLatin1String("table:default-cell-style-name")));
                continue;
            }
            if (xml.name() != u"table-row")
                continue;
            const int repeats = repeatCount(xml.attributes(), QLatin1String("table:number-rows-repeated"));
            const OdsRow read = odsRow(part, row + 1, formats);
            if (read.cells.isEmpty() && read.faults.isEmpty()) {
                row += repeats;
                continue;
            }
            if (qint64(row) + repeats > LastRow)
                throw WorkbookFault(QStringLiteral("the sheet goes on past row %1, the last a spreadsheet holds: "
                                                   "split it into sheets of at most %1 rows")
                                        .arg(LastRow));
            for (int repeat = 0; repeat < repeats; ++repeat)
                builder.addRow(++row, read.cells, read.faults);
        }
    });
}

// --- Choosing and reading ----------------------------------------------------------

int chosenSheet(const QStringList& names, const SheetChoice& choice)
{
    if (names.isEmpty())
        throw WorkbookFault(QStringLiteral("the workbook holds no worksheet (only macros or charts, or nothing): "
                                           "save the table in a worksheet"));
    // A sheet named exactly first; else one named so but for letter case, as
    // spreadsheet programs, which allow no two such names in one workbook, match them.
    const QString& wanted = choice.named.isEmpty() ? choice.preferred : choice.named;
    if (!wanted.isEmpty()) {
        if (const qsizetype exact = names.indexOf(wanted); exact >= 0)
            return int(exact);
        for (qsizetype index = 0; index < names.size(); ++index) {
            if (names[index].compare(wanted, Qt::CaseInsensitive) == 0)
                return int(index);
        }
    }
    if (!choice.named.isEmpty())
        throw WorkbookFault(QStringLiteral("the workbook has no sheet named \"%1\"; its sheets: %2")
                                .arg(choice.named, names.join(QLatin1String(", "))));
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
    case SheetFileKind::DamagedArchive:
        return ArchiveDamaged;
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

// The chosen sheet of a workbook and what reading it takes beyond its own part.
struct ChosenXlsxSheet
{
    XlsxSheet sheet;
    QString sharedStringsPath;
    CellFormats formats;
};

ChosenXlsxSheet chosenXlsxSheet(WorkbookArchive& archive, const SheetChoice& choice)
{
    const XlsxBook book = xlsxBook(archive);
    QStringList names;
    for (const XlsxSheet& sheet : book.sheets)
        names.append(sheet.name);
    const XlsxSheet& sheet = book.sheets[chosenSheet(names, choice)];
    return {sheet, book.sharedStringsPath, CellFormats(xlsxNumberFormats(archive, book.stylesPath))};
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
    const ChosenXlsxSheet chosen = chosenXlsxSheet(archive, choice);
    const SharedStrings strings = sharedStrings(archive, chosen.sharedStringsPath);
    TableBuilder builder(chosen.sheet.name, sink);
    readXlsxSheet(archive, chosen.sheet.path, chosen.formats, strings, builder);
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
    SheetReading(const QByteArray& bytes, const QString& path, const CellFormats& formats)
        : m_thread([this, bytes, path, formats] { run(bytes, path, formats); })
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

    void run(const QByteArray& bytes, const QString& path, const CellFormats& formats) noexcept
    {
        RawRows rows;
        try {
            WorkbookArchive archive(bytes);
            readRawSheet(archive, path, formats, rows, [&] {
                if (rows.rowCount() >= RowsToABatch || rows.cells.size() >= CellsToABatch)
                    handOn(rows);
            });
            handOn(rows);
            m_pipe.close({});
        } catch (const ReadingStopped&) {
        } catch (const WorkbookFault& fault) {
            // A fault of one cell comes after the rows above it, as a plain read gives them.
            const std::exception_ptr failure = std::current_exception();
            try {
                if (fault.fault().place.row != 0)
                    handOn(rows);
                m_pipe.close(failure);
            } catch (...) {
            }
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
    const SharedStrings& strings() const { return m_strings.get(); }

private:
    const QByteArray m_bytes;
    const QString m_path;
    std::atomic<bool> m_stop = false;
    std::shared_future<SharedStrings> m_strings; // the last member: it starts once the others are made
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

// Whether the package's main part is a workbook's in XML (not a document's, nor the
// binary workbook of an .xlsb), by the content type the package gives it.
bool isXlsxPackage(WorkbookArchive& archive, const QString& mainPart)
{
    if (!archive.contains(mainPart) || !mainPart.endsWith(QLatin1String(".xml")))
        return false;
    if (mainPart == u"xl/workbook.xml")
        return true;
    const QByteArray types = archive.readAll(QStringLiteral("[Content_Types].xml"));
    return types.contains("spreadsheetml.sheet.main+xml") || types.contains("spreadsheetml.template.main+xml")
        || types.contains("ms-excel.sheet.macroEnabled.main+xml")
        || types.contains("ms-excel.template.macroEnabled.main+xml");
}

SheetFileKind archiveKind(const QByteArray& bytes)
{
    std::optional<WorkbookArchive> archive;
    try {
        archive.emplace(bytes);
    } catch (const WorkbookFault&) {
        return SheetFileKind::DamagedArchive;
    }
    try {
        if (archive->readAll(QStringLiteral("mimetype")).trimmed() == OdsMimeType.toLatin1()
            || (archive->contains(QStringLiteral("content.xml"))
                && !archive->contains(QStringLiteral("xl/workbook.xml")))) {
            return archive->readAll(QStringLiteral("META-INF/manifest.xml")).contains("encryption-data")
                ? SheetFileKind::Encrypted
                : SheetFileKind::Ods;
        }
        if (isXlsxPackage(*archive, mainPartOf(*archive)))
            return SheetFileKind::Xlsx;
    } catch (const WorkbookFault&) {
        // Package relationships that cannot be read: the workbook's reading tells why.
        return SheetFileKind::Xlsx;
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
        sink.fault(fault.fault());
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
            const ChosenXlsxSheet chosen = chosenXlsxSheet(archive, file.choice);
            reading.sheetName = chosen.sheet.name;
            const auto known = std::find_if(stringReadings.begin(), stringReadings.end(), [&](const auto& strings) {
                return strings->isOf(file.bytes, chosen.sharedStringsPath);
            });
            reading.strings = known != stringReadings.end()
                ? *known
                : stringReadings.emplace_back(
                    std::make_shared<SharedStringsReading>(file.bytes, chosen.sharedStringsPath));
            reading.sheet = std::make_unique<readahead::SheetReading>(file.bytes, chosen.sheet.path, chosen.formats);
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
        const SharedStrings& strings = reading.strings->strings();
        TableBuilder builder(reading.sheetName, sink);
        while (const std::optional<readahead::RawRows> rows = reading.sheet->pipe().take())
            addRawRows(*rows, strings, builder);
    } catch (const WorkbookFault& fault) {
        sink.fault(fault.fault());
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
