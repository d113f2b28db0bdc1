#include "XlsxOutput.h"

#include "CellText.h"
#include "Csv.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace ostrik::sheets {

namespace {

// libxlsxwriter and QuaZip each carry a copy of minizip and export its functions under
// the same names, in different versions: in one symbol scope libxlsxwriter's calls
// would land in QuaZip's copy. So libxlsxwriter is loaded into a link-map namespace of
// its own (with the minizip it was built against) and called through its entry points.
class XlsxWriterLibrary
{
public:
    static const XlsxWriterLibrary& instance()
    {
        static const XlsxWriterLibrary library;
        return library;
    }

    decltype(&workbook_new_opt) newWorkbook = nullptr;
    decltype(&workbook_add_worksheet) addWorksheet = nullptr;
    decltype(&workbook_add_format) addFormat = nullptr;
    decltype(&format_set_bold) setBold = nullptr;
    decltype(&worksheet_write_string) writeString = nullptr;
    decltype(&worksheet_write_number) writeNumber = nullptr;
    decltype(&worksheet_set_column) setColumn = nullptr;
    decltype(&workbook_close) closeWorkbook = nullptr;
    decltype(&lxw_strerror) errorText = nullptr;

private:
    XlsxWriterLibrary()
        : m_handle(dlmopen(LM_ID_NEWLM, OSTRIK_XLSXWRITER_LIBRARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            throw std::runtime_error(std::string("the workbook cannot be written: ") + dlerror());
        bind(newWorkbook, "workbook_new_opt");
        bind(addWorksheet, "workbook_add_worksheet");
        bind(addFormat, "workbook_add_format");
        bind(setBold, "format_set_bold");
        bind(writeString, "worksheet_write_string");
        bind(writeNumber, "worksheet_write_number");
        bind(setColumn, "worksheet_set_column");
        bind(closeWorkbook, "workbook_close");
        bind(errorText, "lxw_strerror");
    }

    template <typename Function>
    void bind(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(dlsym(m_handle, name));
        if (!function)
            throw std::runtime_error(std::string("the workbook cannot be written: libxlsxwriter has no ") + name);
    }

    void* m_handle; // kept for the program's lifetime: its functions stay in use
};

const XlsxWriterLibrary& xlsx()
{
    return XlsxWriterLibrary::instance();
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Whether the text at `at` is an escape of the format, _xHHHH_.
bool beginsEscape(const QString& text, qsizetype at)
{
    return text[at] == u'_' && at + 6 < text.size() && text[at + 1] == u'x' && text[at + 6] == u'_'
        && std::all_of(text.begin() + at + 2, text.begin() + at + 6, isHexDigit);
}

// The text as a cell of the format holds it. A reader turns every _xHHHH_ into the
// character it names, so the underscore of such a text is written as _x005F_ (the
// control characters are escaped by libxlsxwriter). An import takes a leading
// apostrophe before a formula-like text off, in a workbook as in CSV, so a text that
// begins with one keeps it by another (spreadsheetSafe).
QString cellTextAsWritten(const QString& text, qsizetype& escapes)
{
    escapes = 0;
    const QString kept = text.startsWith(u'\'') ? spreadsheetSafe(text) : text;
    if (!kept.contains(QLatin1String("_x")))
        return kept;
    QString written;
    written.reserve(kept.size() + 14);
    for (qsizetype at = 0; at < kept.size(); ++at) {
        if (beginsEscape(kept, at)) {
            written += QLatin1String("_x005F_");
            ++escapes;
        } else {
            written += kept[at];
        }
    }
    return written;
}

// Why a text grows as a workbook's cell: its escaped underscores, or else its apostrophe
// kept by another.
QString whyLonger(qsizetype escapes)
{
    if (escapes == 0)
        return QStringLiteral("the text begins with an apostrophe before a formula-like text, which is written with a "
                              "second one that an import takes off");
    return QStringLiteral("the text holds %1 sequences such as _x0041_, each written with 6 more characters")
        .arg(escapes);
}

qsizetype codePoints(const QString& text)
{
    return text.size() - std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLowSurrogate(); });
}

} // namespace

struct XlsxOutput::Workbook
{
    // Closing writes the file and frees the workbook: one given up on is closed into the
    // folder, which then goes with it.
    ~Workbook()
    {
        if (book)
            xlsx().closeWorkbook(book);
    }

    QTemporaryDir folder;
    QString path;
    lxw_workbook* book = nullptr;
    lxw_format* bold = nullptr;
    lxw_worksheet* sheet = nullptr;
};

XlsxOutput::XlsxOutput(QIODevice& device)
    : SheetOutput(Places::Workbook)
    , m_device(device)
    , m_workbook(std::make_unique<Workbook>())
{
    // Not through fail(): the object is not made yet.
    if (!m_workbook->folder.isValid())
        throw std::runtime_error("the workbook cannot be written: no temporary folder");
    m_workbook->path = m_workbook->folder.filePath(QStringLiteral("export.xlsx"));
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const QByteArray tmpdir = QFile::encodeName(m_workbook->folder.path());
    options.tmpdir = const_cast<char*>(tmpdir.constData());
    lxw_workbook* made = xlsx().newWorkbook(QFile::encodeName(m_workbook->path).constData(), &options);
    if (!made)
        throw std::runtime_error("the workbook cannot be written: out of memory");
    m_workbook->book = made;
    m_workbook->bold = xlsx().addFormat(made);
    xlsx().setBold(m_workbook->bold);
}

XlsxOutput::~XlsxOutput() = default;

void XlsxOutput::putHeader(const QString& name, const QStringList& header)
{
    m_workbook->sheet = xlsx().addWorksheet(m_workbook->book, name.toUtf8().constData());
    if (!m_workbook->sheet)
        fail(QStringLiteral("the sheet %1 cannot be added").arg(name));
    if (!header.isEmpty())
        xlsx().setColumn(m_workbook->sheet, 0, lxw_col_t(header.size() - 1), 18, nullptr);
    for (qsizetype column = 0; column < header.size(); ++column) {
        const lxw_error error = xlsx().writeString(m_workbook->sheet, 0, lxw_col_t(column),
                                                   header[column].toUtf8().constData(), m_workbook->bold);
        if (error != LXW_NO_ERROR)
            fail(QStringLiteral("sheet %1, its header (%2)").arg(name, QString::fromUtf8(xlsx().errorText(error))));
    }
}

void XlsxOutput::putRow(const QVariantList& values)
{
    const lxw_row_t row = lxw_row_t(m_row - 1);
    for (qsizetype column = 0; column < values.size(); ++column) {
        const QVariant& value = values[column];
        lxw_error error = LXW_NO_ERROR;
        if (isNumberCell(value)) {
            error = xlsx().writeNumber(m_workbook->sheet, row, lxw_col_t(column), value.toDouble(), nullptr);
        } else if (const QString text = cellText(value); !text.isEmpty()) {
            qsizetype escapes = 0;
            const QString written = cellTextAsWritten(text, escapes);
            // libxlsxwriter counts a cell's characters as written, escapes included.
            if (const qsizetype length = codePoints(written); length > MaxCellText)
                fail(QStringLiteral("%1: %2; so written it is %3 characters long, and a workbook cell holds at most "
                                    "%4 (CSV holds it)")
                         .arg(placeOf(column), whyLonger(escapes))
                         .arg(length)
                         .arg(MaxCellText));
            error
                = xlsx().writeString(m_workbook->sheet, row, lxw_col_t(column), written.toUtf8().constData(), nullptr);
        }
        if (error != LXW_NO_ERROR)
            fail(QStringLiteral("%1 (%2)").arg(placeOf(column), QString::fromUtf8(xlsx().errorText(error))));
    }
}

void XlsxOutput::finish()
{
    if (const lxw_error error = xlsx().closeWorkbook(std::exchange(m_workbook->book, nullptr)); error != LXW_NO_ERROR)
        fail(QStringLiteral("the file cannot be made (%1)").arg(QString::fromUtf8(xlsx().errorText(error))));
    QFile made(m_workbook->path);
    if (!made.open(QIODevice::ReadOnly))
        fail(made.errorString());
    QByteArray piece(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 read = made.read(piece.data(), piece.size());
        if (read < 0)
            fail(made.errorString());
        if (read == 0)
            break;
        if (m_device.write(piece.constData(), read) != read)
            fail(m_device.errorString());
    }
    if (auto* file = qobject_cast<QFileDevice*>(&m_device); file && !file->flush())
        fail(file->errorString());
}

QByteArray xlsxWorkbook(const QList<SheetToWrite>& sheets)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    XlsxOutput output(buffer);
    for (const SheetToWrite& sheet : sheets) {
        output.beginSheet(sheet.name, sheet.header);
        for (const QVariantList& row : sheet.rows)
            output.writeRow(row);
    }
    output.finish();
    return bytes;
}

} // namespace ostrik::sheets
