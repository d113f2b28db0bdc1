/*
 * Lets the operator name the two spreadsheet files of a register import or export, and runs long
 * work on a second thread. One dialog serves both purposes: the constructor lays it out for import
 * or export, browse() opens the matching file dialog, and acceptIfGiven() lets it close once a
 * path is filled in, after which the caller reads the paths back trimmed. runBesideEventLoop()
 * blocks its caller until the work is done but keeps events flowing meanwhile, so the window still
 * repaints.
 */
#include "RegisterFiles.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>

#include <exception>
#include <memory>

namespace ostrik {

namespace {

// An import reads CSV and workbooks; an export writes CSV or, for an .xlsx name, a workbook.
const QString kImportFilter = QStringLiteral(
    "Spreadsheets (*.csv *.txt *.xlsx *.ods);;CSV files (*.csv);;Excel workbooks (*.xlsx);;"
    "OpenDocument spreadsheets (*.ods);;All files (*)");
const QString kExportFilter = QStringLiteral("CSV files (*.csv);;Excel workbooks (*.xlsx);;All files (*)");

} // namespace

RegisterFilesDialog::RegisterFilesDialog(Purpose purpose, const QString& folder, QWidget* parent)
    : QDialog(parent)
    , m_purpose(purpose)
    , m_converters(new QLineEdit(this))
    , m_analyzers(new QLineEdit(this))
{
    const bool importing = purpose == Purpose::Import;
    setObjectName(importing ? QStringLiteral("fImportRegister") : QStringLiteral("fExportRegister"));
    setWindowTitle(importing ? QStringLiteral("Import Register") : QStringLiteral("Export Register"));
    setModal(true);
    m_converters->setObjectName(QStringLiteral("eConvertersFile"));
    m_analyzers->setObjectName(QStringLiteral("eAnalyzersFile"));
    // An export starts with names proposed in the given folder; an import starts with both fields
    // blank, so a file left out stays empty.
    if (!importing) {
        m_converters->setText(QDir(folder).filePath(QStringLiteral("converters.csv")));
        m_analyzers->setText(QDir(folder).filePath(QStringLiteral("analyzers.csv")));
    }

    auto* form = new QFormLayout(this);
    const auto addFileRow = [&](const QString& label, QLineEdit* edit, const QString& objectName) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* browseButton = new QPushButton(QStringLiteral("Browse..."), row);
        browseButton->setObjectName(objectName);
        layout->addWidget(edit, 1);
        layout->addWidget(browseButton);
        // This handler runs long after the constructor has returned, so edit and label are
        // captured by value, unlike in the enclosing lambda.
        connect(browseButton, &QPushButton::clicked, this, [this, edit, label] { browse(edit, label); });
        form->addRow(label, row);
    };
    addFileRow(QStringLiteral("Converters file"), m_converters, QStringLiteral("bBrowseConverters"));
    addFileRow(QStringLiteral("Analyzers file"), m_analyzers, QStringLiteral("bBrowseAnalyzers"));
    if (importing) {
        // Made for an import only. For an export the pointer stays null, which removeMissing()
        // reads as false.
        m_removeMissing = new QCheckBox(QStringLiteral("Remove analyzers the file does not list"), this);
        m_removeMissing->setObjectName(QStringLiteral("cRemoveMissing"));
        form->addRow(m_removeMissing);
    }
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* go = buttons->addButton(importing ? QStringLiteral("Review...") : QStringLiteral("Export"),
                                         QDialogButtonBox::AcceptRole);
    go->setObjectName(QStringLiteral("bGo"));
    go->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("bCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RegisterFilesDialog::acceptIfGiven);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    resize(640, sizeHint().height());
}

QString RegisterFilesDialog::convertersPath() const
{
    return m_converters->text().trimmed();
}

QString RegisterFilesDialog::analyzersPath() const
{
    return m_analyzers->text().trimmed();
}

bool RegisterFilesDialog::removeMissing() const
{
    return m_removeMissing && m_removeMissing->isChecked();
}

void RegisterFilesDialog::browse(QLineEdit* edit, const QString& caption)
{
    const QString start = edit->text().isEmpty() ? QDir::currentPath() : edit->text();
    const QString path = m_purpose == Purpose::Import
        ? QFileDialog::getOpenFileName(this, caption, start, kImportFilter)
        : QFileDialog::getSaveFileName(this, caption, start, kExportFilter);
    if (!path.isEmpty())
        edit->setText(QDir::toNativeSeparators(path));
}

void RegisterFilesDialog::acceptIfGiven()
{
    // One path is enough, as either file may be left out. With both blank the click does nothing
    // and the dialog stays open.
    if (!convertersPath().isEmpty() || !analyzersPath().isEmpty())
        accept();
}

void runBesideEventLoop(QWidget* parent, const QString& text, const std::function<void()>& work)
{
    // An exception must not leave the thread's function, so it is kept here and thrown again on
    // the calling thread. The worker writes it and the caller reads it after wait(), so it needs
    // no lock.
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    // Connected before the start, so that even work that ends at once still quits the loop: the
    // signal comes from the other thread and is queued until exec() handles it.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    // The null button text leaves out a cancel button, as the work cannot be interrupted, and the
    // range 0 to 0 shows a busy bar without a percentage.
    QProgressDialog progress(text, QString(), 0, 0, parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setValue(0);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    // finished is emitted while the thread is still winding down. Waiting for its real end is
    // required before the QThread is destroyed and before failure is read.
    thread->wait();
    progress.reset();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace ostrik
