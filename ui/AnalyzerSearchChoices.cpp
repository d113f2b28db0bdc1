/*
 * Holds what the user asks of an analyzer search, turns it into probe settings and keeps it
 * between runs. AnalyzerSearchChoices::settings() is the one test of whether choices can be used:
 * load() applies it to stored values, and the dialog applies it after edits and once more on
 * accepting. The dialog's widgets hold the current choices; choices() reads them back, and they
 * reach the settings store only when the dialog is accepted.
 */
#include "AnalyzerSearchChoices.h"

#include "UnitList.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ostrik {

namespace {

// Fills the combo box and is also the list of names load() accepts. The texts are stored as they
// are and must match those framingOf compares; the first one is the fallback in showChoices.
const QStringList Framings = {QStringLiteral("auto"), QStringLiteral("tcp"), QStringLiteral("rtu")};

const QString NumbersKey = QStringLiteral("FindAnalyzers/Numbers");
const QString WaitKey = QStringLiteral("FindAnalyzers/WaitMs");
const QString FramingKey = QStringLiteral("FindAnalyzers/Framing");

// No value stands for "auto" and for any other name: the framing is left open, and this is not an
// error.
std::optional<Framing> framingOf(const QString& name)
{
    if (name == QLatin1String("tcp"))
        return Framing::Tcp;
    if (name == QLatin1String("rtu"))
        return Framing::Rtu;
    return std::nullopt;
}

// QSettings cannot be copied, so the object has to be constructed in the return statement itself;
// returning a named local would not compile.
QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrik"),
                     QStringLiteral("Ostrik Device Manager"));
}

} // namespace

// The numbers are tested before the wait, so when both are wrong only the numbers are named in the
// reason. On success *reason is left untouched.
std::optional<ProbeSettings> AnalyzerSearchChoices::settings(QString* reason) const
{
    QString why;
    const std::optional<QList<int>> units = parseUnitList(numbers, &why);
    if (!units) {
        if (reason)
            *reason = QStringLiteral("MODBUS numbers: %1").arg(why);
        return std::nullopt;
    }
    // Both ends are allowed: 1 and 60000 pass, 0 and 60001 are refused.
    if (waitMs < 1 || waitMs > LongestWaitMs) {
        if (reason)
            *reason = QStringLiteral("Wait for each number: from 1 to %1 ms").arg(LongestWaitMs);
        return std::nullopt;
    }
    ProbeSettings settings;
    settings.units = *units;
    settings.unitTimeoutMs = waitMs;
    settings.framing = framingOf(framing);
    return settings;
}

// Works in two stages: an unreadable wait or unknown framing is replaced alone, but if the result
// still fails settings(), all three choices go back to their defaults. A stored wait of 0 with the
// numbers "1-10" thus gives up the numbers too.
AnalyzerSearchChoices AnalyzerSearchChoices::load(QSettings& settings)
{
    AnalyzerSearchChoices choices;
    const AnalyzerSearchChoices defaults;
    choices.numbers = settings.value(NumbersKey, defaults.numbers).toString();
    bool ok = false;
    choices.waitMs = settings.value(WaitKey, defaults.waitMs).toInt(&ok);
    // toInt yields 0 for text that is no number, which would fail the range test and cost the user
    // the other choices as well.
    if (!ok)
        choices.waitMs = defaults.waitMs;
    choices.framing = settings.value(FramingKey, defaults.framing).toString();
    if (!Framings.contains(choices.framing))
        choices.framing = defaults.framing;
    // A stored choice the search would refuse is not offered again.
    if (!choices.settings())
        return defaults;
    return choices;
}

void AnalyzerSearchChoices::save(QSettings& settings) const
{
    settings.setValue(NumbersKey, numbers);
    settings.setValue(WaitKey, waitMs);
    settings.setValue(FramingKey, framing);
    settings.sync();
}

AnalyzerSearchChoices AnalyzerSearchChoices::loadRemembered()
{
    QSettings settings = userSettings();
    return load(settings);
}

void AnalyzerSearchChoices::remember() const
{
    QSettings settings = userSettings();
    save(settings);
}

AnalyzerSearchDialog::AnalyzerSearchDialog(QWidget* parent)
    : QDialog(parent)
    , m_numbers(new QLineEdit(this))
    , m_wait(new QSpinBox(this))
    , m_framing(new QComboBox(this))
    , m_reason(new QLabel(this))
{
    setObjectName(QStringLiteral("dlgAnalyzerSearch"));
    setWindowTitle(QStringLiteral("Find Analyzers"));
    m_numbers->setObjectName(QStringLiteral("eNumbers"));
    m_numbers->setToolTip(QStringLiteral("Such as 1-32 or 1-10,100"));
    m_wait->setObjectName(QStringLiteral("eWait"));
    m_wait->setRange(1, AnalyzerSearchChoices::LongestWaitMs);
    m_wait->setSuffix(QStringLiteral(" ms"));
    m_framing->setObjectName(QStringLiteral("cbFraming"));
    m_framing->addItems(Framings);
    m_reason->setObjectName(QStringLiteral("lReason"));
    m_reason->setWordWrap(true);
    m_reason->setStyleSheet(QStringLiteral("color: #b00000"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("MODBUS numbers:"), m_numbers);
    form->addRow(QStringLiteral("Wait for each number:"), m_wait);
    form->addRow(QStringLiteral("Framing:"), m_framing);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_find = buttons->addButton(QStringLiteral("Find"), QDialogButtonBox::AcceptRole);
    m_find->setObjectName(QStringLiteral("bFind"));
    m_find->setDefault(true);
    m_defaults = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    m_defaults->setObjectName(QStringLiteral("bDefaults"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_reason);
    layout->addWidget(buttons);

    // accept is virtual, so this reaches the override below, with its test and its storing, and
    // not QDialog's own.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Only the widgets are filled; the stored choices stay as they are until Find is accepted.
    connect(m_defaults, &QPushButton::clicked, this, [this] { showChoices(AnalyzerSearchChoices()); });
    connect(m_numbers, &QLineEdit::textChanged, this, &AnalyzerSearchDialog::check);
    connect(m_wait, &QSpinBox::valueChanged, this, &AnalyzerSearchDialog::check);
    // Comes last because it ends in check(), which uses m_find and m_reason.
    showChoices(AnalyzerSearchChoices());
}

void AnalyzerSearchDialog::showChoices(const AnalyzerSearchChoices& choices)
{
    m_numbers->setText(choices.numbers);
    m_wait->setValue(choices.waitMs);
    // indexOf gives -1 for an unknown framing, and the combo box would then show nothing; 0
    // selects "auto".
    m_framing->setCurrentIndex(std::max(0, int(Framings.indexOf(choices.framing))));
    // Called outright because the widgets signal only real changes: setting the text already shown
    // would not run check().
    check();
}

AnalyzerSearchChoices AnalyzerSearchDialog::choices() const
{
    return AnalyzerSearchChoices{m_numbers->text().trimmed(), m_wait->value(), m_framing->currentText()};
}

void AnalyzerSearchDialog::check()
{
    QString reason;
    const bool readable = choices().settings(&reason).has_value();
    m_reason->setText(readable ? QString() : reason);
    m_reason->setVisible(!readable);
    m_find->setEnabled(readable);
}

// Tests again, as this can be called without the Find button. The choices are stored before
// QDialog::accept, so whoever reacts to the acceptance already finds them in the store.
void AnalyzerSearchDialog::accept()
{
    if (!choices().settings())
        return;
    choices().remember();
    QDialog::accept();
}

} // namespace ostrik
