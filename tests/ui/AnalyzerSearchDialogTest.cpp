// "Find Analyzers...": the numbers, the wait for each number and the framing chosen
// before a search, remembered per user, with a way back to the defaults; numbers that
// cannot be read are refused with the reason.

#include "AnalyzerSearchChoices.h"
#include "UnitList.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrik;

namespace {

// Filled by position in controlsOf, so both must keep the same order; swapping the two buttons
// would still compile.
struct Controls
{
    QLineEdit* numbers;
    QSpinBox* wait;
    QComboBox* framing;
    QLabel* reason;
    QPushButton* find;
    QPushButton* defaults;
};

Controls controlsOf(const AnalyzerSearchDialog& dialog)
{
    return {dialog.findChild<QLineEdit*>(QStringLiteral("eNumbers")), dialog.findChild<QSpinBox*>(QStringLiteral("eWait")),
            dialog.findChild<QComboBox*>(QStringLiteral("cbFraming")), dialog.findChild<QLabel*>(QStringLiteral("lReason")),
            dialog.findChild<QPushButton*>(QStringLiteral("bFind")),
            dialog.findChild<QPushButton*>(QStringLiteral("bDefaults"))};
}

} // namespace

// Qt Test runs initTestCase once, then init before each test function and each data row, so every
// case starts from an empty settings store.
class AnalyzerSearchDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaultsAskWhatTheSearchAskedBefore();
    void aChoiceIsRememberedForTheNextRun();
    void badChoicesAreRefusedWithTheReason_data();
    void badChoicesAreRefusedWithTheReason();
    void anUnreadableStoredChoiceGivesTheDefaults();

private:
    // Lives as long as the test object, so the redirected store stays on disk for all the cases
    // and is removed after them.
    QTemporaryDir m_settingsFolder;
};

void AnalyzerSearchDialogTest::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, and init with them, so its clear()
    // cannot run before setPath has redirected the store.
    QVERIFY(m_settingsFolder.isValid());
    // The user's settings store, in a folder of the test's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsFolder.path());
}

void AnalyzerSearchDialogTest::init()
{
    // Organization and application name select the store; the last test writes under the same
    // pair.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrik"),
              QStringLiteral("Ostrik Device Manager"))
        .clear();
}

void AnalyzerSearchDialogTest::defaultsAskWhatTheSearchAskedBefore()
{
    AnalyzerSearchDialog dialog;
    // init has emptied the store, so this shows what loadRemembered falls back to when nothing was
    // saved.
    dialog.showChoices(AnalyzerSearchChoices::loadRemembered());
    const Controls controls = controlsOf(dialog);
    QCOMPARE(controls.numbers->text(), QStringLiteral("1-247"));
    QCOMPARE(controls.wait->value(), 250);
    QCOMPARE(controls.framing->currentText(), QStringLiteral("auto"));
    QVERIFY(controls.find->isEnabled());

    const std::optional<ProbeSettings> settings = dialog.choices().settings();
    QVERIFY(settings);
    QCOMPARE(settings->units, defaultUnits());
    QCOMPARE(settings->unitTimeoutMs, ProbeSettings::DefaultUnitTimeoutMs);
    // "auto" becomes an empty optional, where a named framing such as "tcp" becomes a value.
    QVERIFY(!settings->framing);
}

void AnalyzerSearchDialogTest::aChoiceIsRememberedForTheNextRun()
{
    {
        // The inner scope destroys this dialog before the store is read, so the choice can only
        // come back through the settings.
        AnalyzerSearchDialog dialog;
        const Controls controls = controlsOf(dialog);
        controls.numbers->setText(QStringLiteral("1-10,100"));
        controls.wait->setValue(120);
        controls.framing->setCurrentText(QStringLiteral("tcp"));
        QTest::mouseClick(controls.find, Qt::LeftButton);
        // The dialog is never executed and its result starts as Rejected, so Accepted can only
        // come from the click.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // The next run of the window: a new dialog, from the store.
    const AnalyzerSearchChoices remembered = AnalyzerSearchChoices::loadRemembered();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(remembered, (AnalyzerSearchChoices{QStringLiteral("1-10,100"), 120, QStringLiteral("tcp")}));
    const std::optional<ProbeSettings> settings = remembered.settings();
    QVERIFY(settings);
    // 1-10 gives ten numbers and 100 one more, so 11.
    QCOMPARE(settings->units.size(), 11);
    QCOMPARE(settings->unitTimeoutMs, 120);
    QCOMPARE(settings->framing, std::optional(Framing::Tcp));

    AnalyzerSearchDialog dialog;
    dialog.showChoices(remembered);
    const Controls controls = controlsOf(dialog);
    QCOMPARE(controls.numbers->text(), QStringLiteral("1-10,100"));
    QCOMPARE(controls.framing->currentText(), QStringLiteral("tcp"));
    // Back to the defaults, remembered once accepted.
    QTest::mouseClick(controls.defaults, Qt::LeftButton);
    QCOMPARE(dialog.choices(), AnalyzerSearchChoices());
    dialog.accept();
    // The store held "1-10,100" when this dialog was filled, so equality here means that choice
    // has been replaced.
    QCOMPARE(AnalyzerSearchChoices::loadRemembered(), AnalyzerSearchChoices());
}

void AnalyzerSearchDialogTest::badChoicesAreRefusedWithTheReason_data()
{
    // The column's name and type must match the QFETCH in the test function.
    QTest::addColumn<QString>("numbers");

    QTest::newRow("empty") << "";
    QTest::newRow("zero, the broadcast number") << "0-5";
    QTest::newRow("above 255") << "1-300";
    QTest::newRow("backwards") << "9-2";
    QTest::newRow("not a number") << "all";
}

void AnalyzerSearchDialogTest::badChoicesAreRefusedWithTheReason()
{
    QFETCH(QString, numbers);

    // "1-32" differs from the default "1-247", so the check of the store below can tell an
    // untouched choice from a fall back to the defaults.
    AnalyzerSearchChoices{QStringLiteral("1-32"), 250, QStringLiteral("auto")}.remember();
    AnalyzerSearchDialog dialog;
    const Controls controls = controlsOf(dialog);
    controls.numbers->setText(numbers);
    QVERIFY(!controls.find->isEnabled());
    // The prefix is 16 characters long, so a size above 17 asks for at least two characters of
    // actual reason after it.
    QVERIFY2(controls.reason->text().startsWith(QStringLiteral("MODBUS numbers: ")) && controls.reason->text().size() > 17,
             qPrintable(controls.reason->text()));
    // The dialog is never shown, so isVisible() would be false in any case; isHidden() tells
    // whether the label itself was hidden.
    QVERIFY(!controls.reason->isHidden());
    // Calls accept() directly, past the disabled button: the dialog itself must refuse and leave
    // the store alone.
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(AnalyzerSearchChoices::loadRemembered().numbers, QStringLiteral("1-32"));

    // Correcting the text in the same dialog must lift the refusal, so the state follows each
    // edit.
    controls.numbers->setText(QStringLiteral("1-32"));
    QVERIFY(controls.find->isEnabled());
    QVERIFY(controls.reason->isHidden());
}

void AnalyzerSearchDialogTest::anUnreadableStoredChoiceGivesTheDefaults()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrik"),
                       QStringLiteral("Ostrik Device Manager"));
    // "1-999" is a well-formed range with a number too high. The key must stay the one
    // loadRemembered reads; under another name the store would count as empty and the comparison
    // would hold without testing anything.
    settings.setValue(QStringLiteral("FindAnalyzers/Numbers"), QStringLiteral("1-999"));
    // Writes the value out while this object is still alive, before loadRemembered reads it.
    settings.sync();
    QCOMPARE(AnalyzerSearchChoices::loadRemembered(), AnalyzerSearchChoices());
}

// Supplies a main() with the application object that widgets need; the .moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(AnalyzerSearchDialogTest)
#include "AnalyzerSearchDialogTest.moc"
