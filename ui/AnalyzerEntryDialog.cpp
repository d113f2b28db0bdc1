/*
 * A modal form to add or edit one analyzer. The constructor fills the fields from the given entry;
 * the Store button runs store(), which collects them through entry() and passes the result to the
 * caller's callback. The dialog closes as accepted only if the callback reports the entry stored;
 * otherwise its refusals appear beside the fields and the input stays. Cancel closes it without
 * calling the callback.
 */
#include "AnalyzerEntryDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ostrik {

namespace {

QLabel* refusalLabel(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // Shows a message literally, even if it contains characters that would pass for rich text
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #b00000"));
    return label;
}

QWidget* withRefusal(QWidget* field, QLabel* refusal, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout moves both widgets under row, whatever parent they were created with; equal
    // stretch shares the width between them.
    layout->addWidget(field, 1);
    layout->addWidget(refusal, 1);
    return row;
}

QLineEdit* lineEdit(const QString& objectName, const QString& text, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    return edit;
}

} // namespace

AnalyzerEntryDialog::AnalyzerEntryDialog(const QList<ConverterChoice>& converters, const AnalyzerEntry& entry,
                                         Store store, QWidget* parent)
    : QDialog(parent)
    , m_entry(entry)
    , m_store(std::move(store))
    , m_converter(new QComboBox(this))
    , m_converterRefusal(refusalLabel(QStringLiteral("lConverterRefusal"), this))
    , m_modbusNo(lineEdit(QStringLiteral("eModbusNo"), entry.modbusNo, this))
    , m_modbusNoRefusal(refusalLabel(QStringLiteral("lModbusNoRefusal"), this))
    , m_name(lineEdit(QStringLiteral("eAnalyzerName"), entry.name, this))
    , m_ctrf(lineEdit(QStringLiteral("eCtrf"), entry.ctrf, this))
    , m_description(lineEdit(QStringLiteral("eDescription"), entry.description, this))
{
    setObjectName(QStringLiteral("fAnalyzerEntry"));
    // Row id 0 marks an entry that has no stored row yet.
    setWindowTitle(entry.rowId == 0 ? QStringLiteral("Add Analyzer") : QStringLiteral("Edit Analyzer"));
    setModal(true);
    m_converter->setObjectName(QStringLiteral("cbConverter"));
    // The blank first item means no converter chosen; entry() then returns converter id 0.
    m_converter->addItem(QString(), qint64(0));
    for (const ConverterChoice& choice : converters)
        m_converter->addItem(choice.text, choice.id);
    // findData() gives -1 for an id that is not in the list, and max() turns that into the blank
    // item.
    m_converter->setCurrentIndex(std::max(0, m_converter->findData(entry.converterId)));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* storeButton = buttons->addButton(QStringLiteral("Store"), QDialogButtonBox::AcceptRole);
    storeButton->setObjectName(QStringLiteral("bStore"));
    storeButton->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("bCancel"));
    // Connected to store() and not to accept(), so the dialog cannot close before the outcome is
    // known.
    connect(buttons, &QDialogButtonBox::accepted, this, &AnalyzerEntryDialog::store);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Converter"), withRefusal(m_converter, m_converterRefusal, this));
    form->addRow(QStringLiteral("MODBUS#"), withRefusal(m_modbusNo, m_modbusNoRefusal, this));
    form->addRow(QStringLiteral("Analyzer"), m_name);
    form->addRow(QStringLiteral("CTRF Reg."), m_ctrf);
    form->addRow(QStringLiteral("Description"), m_description);
    form->addRow(buttons);
    // The height is asked for after the rows are in place, so that it covers them.
    resize(620, sizeHint().height());
}

AnalyzerEntry AnalyzerEntryDialog::entry() const
{
    // Starting from the original keeps what the form does not show, such as the row id. Texts are
    // passed on as typed, so checking them is up to the callback.
    AnalyzerEntry entry = m_entry;
    entry.converterId = m_converter->currentData().toLongLong();
    entry.modbusNo = m_modbusNo->text();
    entry.name = m_name->text();
    entry.ctrf = m_ctrf->text();
    entry.description = m_description->text();
    return entry;
}

void AnalyzerEntryDialog::store()
{
    const StoreOutcome outcome = m_store(entry());
    // Both labels are set on every attempt, so an empty refusal clears the message of the attempt
    // before.
    m_converterRefusal->setText(outcome.refusals.converter);
    m_modbusNoRefusal->setText(outcome.refusals.modbusNo);
    if (outcome.stored)
        accept();
}

} // namespace ostrik
