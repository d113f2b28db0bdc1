/*
 * Shows one converter's registered values in a modal dialog and writes the edited texts back
 * through the converter view. openForUpdate remembers the view and the row id, fills the boxes and
 * then blocks in exec. Button12Click stores by that id, or appends a row when there is none, and
 * closes the dialog only on success. Closing by accept or reject passes through done, which saves
 * the focused widget for showEvent to restore next time.
 */
#include "uRegUpdate.h"
#include "ui_uRegUpdate.h"

#include "ConverterView.h"
#include "Failure.h"
#include "FormStyle.h"
#include "MessageBoxes.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

namespace ostrik {
namespace {

QString textOf(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

} // namespace

TfRegUpdate::TfRegUpdate(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::TfRegUpdate>())
{
    ui->setupUi(this);
    applyFormFonts(this);
    setFixedSize(size());
    connect(ui->Button12, &QPushButton::clicked, this, &TfRegUpdate::Button12Click);
    connect(ui->Button1, &QPushButton::clicked, this, &TfRegUpdate::Button1Click);
}

TfRegUpdate::~TfRegUpdate() = default;

void TfRegUpdate::openForUpdate(ConverterView& converters, std::optional<qint64> converterId)
{
    // The pointer is kept after exec returns, so the view must outlive any later press of
    // Register.
    m_converters = &converters;
    setWindowTitle(QStringLiteral("Update Registry"));
    fillFrom(converters, converterId);
    exec();
}

void TfRegUpdate::fillFrom(const ConverterView& converters, std::optional<qint64> converterId)
{
    // A closed view drops the id, so Register would append. An id the view cannot find is kept:
    // position is -1 and the boxes start empty, yet Register still takes the edit path.
    m_converterId = converters.isOpen() ? converterId : std::nullopt;
    // The row as stored now, even when the grid shows an older picture of it.
    const int position = m_converterId ? converters.positionOfId(*m_converterId) : -1;
    auto current = [&](ConverterColumn column) {
        return position >= 0 ? textOf(converters.value(position, column)) : QString();
    };
    ui->eMacID->setText(current(ConverterColumn::MacAddress));
    ui->eMacID->setReadOnly(true);
    ui->eIP->setText(current(ConverterColumn::IPAddressReg));
    ui->eName->setText(current(ConverterColumn::DeviceNameReg));
    ui->eParam->setText(current(ConverterColumn::MODBUSParReg));
    ui->ePort->setText(current(ConverterColumn::PortReg));
}

void TfRegUpdate::Button12Click()
{
    if (!m_converters)
        return;
    // The MAC address is left out because its box is read-only.
    const ConverterValues registered{
        {ConverterColumn::IPAddressReg, ui->eIP->text()},
        {ConverterColumn::DeviceNameReg, ui->eName->text()},
        {ConverterColumn::MODBUSParReg, ui->eParam->text()},
        {ConverterColumn::PortReg, ui->ePort->text()},
    };
    const bool stored = runHandler(
        [&] {
            if (m_converterId)
                m_converters->editAndStoreById(*m_converterId, registered);
            else
                m_converters->appendAndStore(registered);
        },
        [this](const QString& text) { showStandardMessage(text, this); });
    // After a failure the dialog stays open with the operator's texts.
    if (stored)
        accept();
}

void TfRegUpdate::Button1Click()
{
    reject();
}

void TfRegUpdate::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Accepting the event without passing it on keeps QDialog from rejecting the dialog.
        event->accept(); // Escape does nothing here
        return;
    case Qt::Key_Enter:
    case Qt::Key_Return:
        // Enter presses the focused button and nothing else.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TfRegUpdate::showEvent(QShowEvent* event)
{
    placeOverParentOnFirstShow();
    QDialog::showEvent(event);
    // The first opening starts on the first tab stop, not on the first box made.
    QWidget* focus = m_lastFocus ? m_lastFocus.data() : ui->eIP;
    focus->setFocus(Qt::OtherFocusReason);
}

void TfRegUpdate::done(int result)
{
    // Focus is read before the base call hides the dialog.
    m_lastFocus = focusWidget();
    QDialog::done(result);
}

void TfRegUpdate::placeOverParentOnFirstShow()
{
    if (m_placed)
        return;
    // Set before the owner check, so a first show without a parent also counts and later shows
    // leave the position alone.
    m_placed = true;
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    QPoint topLeft = frame.topLeft();
    if (const QScreen* screen = owner->screen()) {
        const QRect workArea = screen->availableGeometry();
        // A corner left of or above the work area is pulled back to its edge: with the area
        // starting at 0, a left of -50 becomes 0, while 120 stays.
        topLeft.setX(qMax(topLeft.x(), workArea.left()));
        topLeft.setY(qMax(topLeft.y(), workArea.top()));
    }
    move(topLeft);
}

} // namespace ostrik
