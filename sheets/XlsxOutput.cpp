#include "XlsxOutput.h"

#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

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

[[noreturn]] void fail(const QString& what, lxw_error error)
{
    throw std::runtime_error(QStringLiteral("the workbook cannot be written: %1 (%2)")
                                 .arg(what, QString::fromUtf8(xlsx().errorText(error)))
                                 .toStdString());
}

void check(lxw_error error, const QString& what)
{
    if (error != LXW_NO_ERROR)
        fail(what, error);
}

// Closing writes the file and frees the workbook; a workbook given up on is closed too.
struct WorkbookCloser
{
    void operator()(lxw_workbook* workbook) const { xlsx().closeWorkbook(workbook); }
};

void writeCell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const QVariant& value, const QString& sheetName)
{
    const QString place = QStringLiteral("sheet %1, row %2").arg(sheetName).arg(row + 1);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        check(xlsx().writeNumber(sheet, row, column, value.toDouble(), nullptr), place);
        return;
    default:
        break;
    }
    if (!value.isValid() || value.isNull())
        return;
    const QByteArray text = value.toString().toUtf8();
    if (!text.isEmpty())
        check(xlsx().writeString(sheet, row, column, text.constData(), nullptr), place);
}

void writeSheet(lxw_workbook* workbook, const SheetToWrite& table)
{
    lxw_worksheet* sheet = xlsx().addWorksheet(workbook, table.name.toUtf8().constData());
    if (!sheet)
        fail(QStringLiteral("the sheet %1 cannot be added").arg(table.name), LXW_ERROR_MEMORY_MALLOC_FAILED);
    lxw_format* bold = xlsx().addFormat(workbook);
    xlsx().setBold(bold);
    for (qsizetype column = 0; column < table.header.size(); ++column) {
        check(xlsx().writeString(sheet, 0, lxw_col_t(column), table.header[column].toUtf8().constData(), bold),
              QStringLiteral("sheet %1, its header").arg(table.name));
    }
    if (!table.header.isEmpty())
        xlsx().setColumn(sheet, 0, lxw_col_t(table.header.size() - 1), 18, nullptr);
    for (qsizetype row = 0; row < table.rows.size(); ++row) {
        const QVariantList& values = table.rows[row];
        for (qsizetype column = 0; column < values.size(); ++column)
            writeCell(sheet, lxw_row_t(row + 1), lxw_col_t(column), values[column], table.name);
    }
}

} // namespace

QByteArray xlsxWorkbook(const QList<SheetToWrite>& sheets)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        throw std::runtime_error("the workbook cannot be written: no temporary folder");
    const QString path = folder.filePath(QStringLiteral("export.xlsx"));
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_FALSE;
        const QByteArray tmpdir = QFile::encodeName(folder.path());
        options.tmpdir = const_cast<char*>(tmpdir.constData());
        lxw_workbook* made = xlsx().newWorkbook(QFile::encodeName(path).constData(), &options);
        if (!made)
            throw std::runtime_error("the workbook cannot be written: out of memory");
        std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(made);
        for (const SheetToWrite& sheet : sheets)
            writeSheet(workbook.get(), sheet);
        check(xlsx().closeWorkbook(workbook.release()), QStringLiteral("the file cannot be made"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("the workbook cannot be written: %1").arg(file.errorString()).toStdString());
    return file.readAll();
}

} // namespace ostrik::sheets
