// The register dialog and the analyzer dialog as the running tool has them: opened by
// the main window's Update command, driven while their modal loop runs, and checked in
// the view and, after the tool has ended, in the registry file.

#include "ToolFixture.h"

#include "ConverterView.h"
#include "data.h"
#include "uAnalyzerReg.h"
#include "uMain.h"
#include "uRegUpdate.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <functional>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Three converters; ordered by MacAddress they come as 2, 3, 1.
const QString ThreeConverters
    = QStringLiteral("INSERT INTO converter (ID, MacAddress, IPAddressReg, DeviceNameReg, MODBUSParReg, PortReg) VALUES"
                     " (1, '00-1A-2B-3C-4D-03', '10.0.0.21', 'Boiler', '9.600,8,N,1', 502),"
                     " (2, '00-1A-2B-3C-4D-01', NULL, NULL, NULL, NULL),"
                     " (3, '00-1A-2B-3C-4D-02', '10.0.0.22', 'Pumps', '19.200,8,E,1', 4001);");

// The registered values of every converter, one line per row in ID order:
// "ID | IPAddressReg | DeviceNameReg | MODBUSParReg | PortReg", values as SQL literals.
const QStringList StoredThree = {
    "1 | '10.0.0.21' | 'Boiler' | '9.600,8,N,1' | 502",
    "2 | NULL | NULL | NULL | NULL",
    "3 | '10.0.0.22' | 'Pumps' | '19.200,8,E,1' | 4001",
};

// The order is part of every expected line: StoredThree and the select in registeredInFile() list
// the same four columns in the same order, with MODBUSParReg before PortReg.
const QList<ConverterColumn> RegisteredColumns = {ConverterColumn::IPAddressReg, ConverterColumn::DeviceNameReg,
                                                  ConverterColumn::MODBUSParReg, ConverterColumn::PortReg};

const QString ProgramTitle = QStringLiteral("Ostrik Device Manager");

// Renders a view value the way SQLite's quote() renders a stored one, so that lines from the view
// and from the file can be compared with the same expected texts. It suits texts without an
// apostrophe, which quote() would double.
QString literal(const QVariant& value)
{
    // An empty text is still a valid variant, so it goes on to become '' and stays distinct from
    // NULL.
    if (!value.isValid())
        return QStringLiteral("NULL");
    if (value.typeId() == QMetaType::QString)
        return u'\'' + value.toString() + u'\'';
    return value.toString();
}

// Reads by position and leaves the view's current row and order alone, so a test can call it
// between its own steps.
QStringList registeredInView(const ConverterView& converters)
{
    // The map sorts by ID whatever order the view is in: ordered by MacAddress the three
    // converters are read as 2, 3, 1 and still come out as 1, 2, 3.
    QMap<qint64, QString> lines;
    for (int position = 0; position < converters.rowCount(); ++position) {
        QStringList line{converters.value(position, ConverterColumn::ID).toString()};
        for (const ConverterColumn column : RegisteredColumns)
            line.append(literal(converters.value(position, column)));
        lines.insert(converters.value(position, ConverterColumn::ID).toLongLong(), line.join(" | "));
    }
    return lines.values();
}

// The counterpart of registeredInView() for the stored file. The tests call it after
// m_tool->stop(), so it shows what remains once the tool has ended.
QStringList registeredInFile(const QString& path)
{
    QStringList lines;
    // quote() keeps NULL, '' and a bare number apart, a difference that plain column values turned
    // into text would lose.
    const auto rows = queryRows(path,
                                "select ID, quote(IPAddressReg), quote(DeviceNameReg), quote(MODBUSParReg),"
                                " quote(PortReg) from converter order by ID");
    for (const QVariantList& row : rows) {
        QStringList line;
        for (const QVariant& value : row)
            line.append(value.toString());
        lines.append(line.join(" | "));
    }
    return lines;
}

// The five boxes top to bottom: eMacID, eIP, eName, ePort, eParam.
QStringList boxTexts(TfRegUpdate& dialog)
{
    const RegisterForm form(dialog);
    // The port comes before the parameters here, the other way round from the registered lines:
    // converter 1 gives "502", "9.600,8,N,1" here but '9.600,8,N,1' | 502 there.
    return {form.eMacID->text(), form.eIP->text(), form.eName->text(), form.ePort->text(), form.eParam->text()};
}

// Replaces the whole text of the four registered boxes without key events or a change of focus.
// The MAC box is left as the dialog filled it.
void typeRegistered(TfRegUpdate& dialog, const QString& ip, const QString& name, const QString& port,
                    const QString& param)
{
    const RegisterForm form(dialog);
    form.eIP->setText(ip);
    form.eName->setText(name);
    form.ePort->setText(port);
    form.eParam->setText(param);
}

// Focus moves only within an active window and may arrive late, hence the wait. A wait that fails
// marks the test as failed but returns from this helper alone, not from its caller.
void focusAndWait(QWidget* widget)
{
    widget->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), widget);
}

// Gives an empty name while nothing has the focus, so it can be polled during window changes
// without touching a null widget.
QString focusName()
{
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

// Shared by two tests: keysAndClosing() handles all the values, focusReturnsToLastControl() only
// CaptionClose and, for anything else, a Return key on the control.
enum class Step { Escape, ReturnInEdit, EnterInEdit, Cancel, CaptionClose, ReturnOnRegister, EnterOnCancel };

// What a scan or a poll does to the converter view while the dialog is open.
using ViewChange = std::function<void(ConverterView&)>;

} // namespace

// The macro specialises a Qt template and therefore stands outside the unnamed namespace. Both
// types travel through test tables by way of addColumn and QFETCH.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(ViewChange)

class RegisterDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Qt Test pairs the slots by name: the one ending in _data fills the table, and its partner
    // then runs once for each row.
    void dialogsAreBuiltAsLaidOut_data();
    void dialogsAreBuiltAsLaidOut();
    void tabVisitsTheBoxesInOrderWhileOpen();
    void analyzerDialogIsNeverShown();

    void eachOpeningShowsItsOwnConverter();
    void emptyBoxesStoreEmptyTexts_data();
    void emptyBoxesStoreEmptyTexts();
    void registerWritesTheRowItWasOpenedFor_data();
    void registerWritesTheRowItWasOpenedFor();
    void registerOnEmptyRegistryAddsOneRow();
    void failedStoreKeepsDialogAndRow_data();
    void failedStoreKeepsDialogAndRow();
    void keysAndClosing_data();
    void keysAndClosing();
    void focusReturnsToLastControl_data();
    void focusReturnsToLastControl();
    void firstShownCentredThenWhereLeft_data();
    void firstShownCentredThenWhereLeft();

private:
    void startTool(const QString& sql = ThreeConverters);
    // This and the accessors below reach into m_tool, so they may be used only after startTool()
    // and before cleanup(). The tests read the view before they stop the tool.
    ConverterView& converters() { return m_tool->program->dm().converters(); }
    TfMain& window() { return *m_tool->program->fMain(); }
    // The dialog belongs to the main window and can be found before Update is ever pressed. The
    // same object serves all openings, which is why texts, focus and position left by one opening
    // matter to the next.
    TfRegUpdate& dialog() { return *window().findChild<TfRegUpdate*>(); }
    TfAnalyzerReg& analyzerDialog() { return *window().findChild<TfAnalyzerReg*>(); }
    // A position depends on the view's present order, so the ID is translated at the moment of
    // selection.
    void selectConverter(qint64 id) { converters().setCurrentRow(converters().positionOfId(id)); }

    // Presses Update and runs whileOpen once the dialog is the active modal window.
    // Returns whether the dialog was still open afterwards; it is then cancelled, so
    // that the command always returns.
    bool update(const std::function<void(TfRegUpdate&)>& whileOpen);

    std::unique_ptr<ToolFixture> m_tool;
};

// When this check fails, Qt Test runs none of the test functions, so no tool is started outside a
// separate network namespace.
void RegisterDialogTest::initTestCase()
{
    QVERIFY2(inOwnNetworkNamespace(), "must run in a network namespace of its own (unshare -n)");
}

// Runs after each table row, failed ones included. Dropping the tool here also keeps two from
// existing at once: the assignment in startTool() would build the new fixture before it destroyed
// an old one.
void RegisterDialogTest::cleanup()
{
    m_tool.reset();
}

// Starts a tool on a fresh registry filled by the given SQL. A failed check returns from this
// helper only; the calling test carries on.
void RegisterDialogTest::startTool(const QString& sql)
{
    m_tool = std::make_unique<ToolFixture>(ToolFixture::Registry::Fresh, sql);
    QCOMPARE(m_tool->start(), 0);
    // Later counts rely on starting from zero, such as the single message expected after a refused
    // store.
    QVERIFY(m_tool->messages.isEmpty());
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
}

// The click on Update does not return while the dialog's modal loop runs, so the work is done from
// a timer that this inner loop serves. A test's checks thus run inside the click, and control
// comes back here once the dialog has closed.
bool RegisterDialogTest::update(const std::function<void(TfRegUpdate&)>& whileOpen)
{
    bool ran = false;
    bool leftOpen = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        // Timeouts before the dialog has become the active modal window are passed over, and the
        // next one tries again.
        if (QApplication::activeModalWidget() != &dialog() || ran)
            return;
        // Set before anything that waits, because waiting processes events and could deliver
        // another timeout, which would run whileOpen a second time.
        ran = true;
        poll.stop();
        // Key presses and focus checks in whileOpen need an active window; being visible is not
        // enough.
        dialog().activateWindow();
        if (QTest::qWaitForWindowActive(&dialog()))
            whileOpen(dialog());
        else
            QTest::qFail("the dialog was not activated", __FILE__, __LINE__);
        // A failed QCOMPARE or QVERIFY inside whileOpen returns from that callable alone, so this
        // point is still reached and the dialog does not stay open and block the click.
        leftOpen = dialog().isVisible();
        if (leftOpen)
            dialog().reject();
    });
    // Must be started before the click, since the next statement after the click runs only when
    // the command is over.
    poll.start(10);
    QTest::mouseClick(MainForm(window()).bUpdateCon, Qt::LeftButton);
    poll.stop();
    // Without this failure, a dialog that never opened would return false and look just like one
    // that had closed as expected.
    if (!ran)
        QTest::qFail("Update did not open the register dialog", __FILE__, __LINE__);
    return leftOpen;
}

void RegisterDialogTest::dialogsAreBuiltAsLaidOut_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("enabled");

    // The row name is built from both texts, for example "TfRegUpdate eIP". Controls are enabled
    // unless the last argument says otherwise, as it does for the two analyzer buttons.
    const auto row = [](const char* dialog, const char* control, int pixelSize, bool bold, bool enabled = true) {
        QTest::addRow("%s %s", dialog, control) << dialog << control << pixelSize << bold << enabled;
    };
    // A row whose control is the dialog's own name tests the form itself, and it is on these rows
    // that size and caption are checked too.
    row("TfRegUpdate", "TfRegUpdate", 13, false);
    for (const char* label : {"Label1", "Label2", "Label3", "Label4", "Label5"})
        row("TfRegUpdate", label, 13, true);
    for (const char* edit : {"eMacID", "eIP", "eName", "ePort", "eParam"})
        row("TfRegUpdate", edit, 13, false);
    row("TfRegUpdate", "Button1", 13, true);
    row("TfRegUpdate", "Button12", 13, true);

    row("TfAnalyzerReg", "TfAnalyzerReg", 11, false);
    for (const char* label : {"Label1", "Label2", "Label3", "Label4", "Label5"})
        row("TfAnalyzerReg", label, 11, false);
    for (const char* edit : {"eConverter", "eModbusNo", "eAnalyzer", "eCTRF", "eDescription"})
        row("TfAnalyzerReg", edit, 13, false);
    row("TfAnalyzerReg", "Button1", 13, true, false);
    row("TfAnalyzerReg", "Button2", 13, true, false);
}

// What the dialog classes themselves set up on top of their forms: fonts, fixed
// size, design caption, disabled buttons.
void RegisterDialogTest::dialogsAreBuiltAsLaidOut()
{
    QFETCH(QString, dialog);
    QFETCH(QString, control);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(bool, enabled);

    startTool();
    // The local text named dialog hides the method, hence this->. The cast gives both branches of
    // the choice a common pointer type.
    QDialog* form = dialog == "TfRegUpdate" ? static_cast<QDialog*>(&this->dialog()) : &analyzerDialog();
    QVERIFY(form);
    QCOMPARE(form->parentWidget(), &window());
    // findChild searches below an object and never returns the object itself, so the form's own
    // name is compared first.
    QWidget* widget = form->objectName() == control ? form : form->findChild<QWidget*>(control);
    QVERIFY2(widget, "no such control");
    QCOMPARE(widget->font().pixelSize(), pixelSize);
    QCOMPARE(widget->font().bold(), bold);
    QCOMPARE(widget->isEnabled(), enabled);

    if (widget == form) {
        const QSize client = dialog == "TfRegUpdate" ? QSize(254, 223) : QSize(327, 129);
        QCOMPARE(form->size(), client);
        QCOMPARE(form->minimumSize(), client);
        QCOMPARE(form->maximumSize(), client);
        // These are the captions before any opening; while Update has the register dialog open its
        // caption is "Update Registry", as eachOpeningShowsItsOwnConverter() checks.
        QCOMPARE(form->windowTitle(), dialog == "TfRegUpdate" ? "Register" : "fAnalyzerReg");
    }
}

void RegisterDialogTest::tabVisitsTheBoxesInOrderWhileOpen()
{
    startTool();
    QStringList visited;
    update([&](TfRegUpdate& dialog) {
        // The first opening starts on the first tab stop.
        QTRY_COMPARE(focusName(), QStringLiteral("eIP"));
        focusAndWait(RegisterForm(dialog).eIP);
        visited.append(focusName());
        // There are seven tab stops, so the seventh Tab must lead back to eIP and prove that the
        // cycle is closed. The order is not top to bottom: eParam comes before ePort, and the
        // read-only MAC box is visited last.
        for (int step = 0; step < 7; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(focusName());
        }
    });
    QCOMPARE(visited, QStringList({"eIP", "eName", "eParam", "ePort", "Button12", "Button1", "eMacID", "eIP"}));
}

void RegisterDialogTest::analyzerDialogIsNeverShown()
{
    startTool();
    // Completes one opening through Register and then presses the scan button, so both commands
    // have run before the analyzer dialog is checked.
    update([](TfRegUpdate& dialog) { RegisterForm(dialog).Button12->click(); });
    QTest::mouseClick(MainForm(window()).bScanCon, Qt::LeftButton);
    QVERIFY(!analyzerDialog().isVisible());
    // A window that was shown once keeps its platform window after it is hidden.
    QVERIFY(!analyzerDialog().windowHandle());
}

void RegisterDialogTest::eachOpeningShowsItsOwnConverter()
{
    startTool();
    // The texts are in the order of boxTexts(). Converter 2 has NULL in all four registered
    // columns, which must appear as empty boxes.
    const QList<QPair<qint64, QStringList>> openings = {
        {1, {"00-1A-2B-3C-4D-03", "10.0.0.21", "Boiler", "502", "9.600,8,N,1"}},
        {2, {"00-1A-2B-3C-4D-01", "", "", "", ""}},
        {3, {"00-1A-2B-3C-4D-02", "10.0.0.22", "Pumps", "4001", "19.200,8,E,1"}},
    };
    for (const auto& [id, expected] : openings) {
        selectConverter(id);
        QStringList shown;
        update([&](TfRegUpdate& dialog) {
            shown = boxTexts(dialog);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Update Registry"));
            QVERIFY(RegisterForm(dialog).eMacID->isReadOnly());
            // Texts typed into one opening must not show in the next.
            typeRegistered(dialog, "typed", "typed", "typed", "typed");
            // Closes by Cancel, so the comparison after the loop also proves that "typed" reached
            // none of the rows.
            RegisterForm(dialog).Button1->click();
        });
        QCOMPARE(shown, expected);
    }
    QCOMPARE(registeredInView(converters()), StoredThree);

    // Once the operator has deleted every row, an opening shows nothing of earlier
    // ones and Register adds a row instead of editing a deleted one.
    while (converters().rowCount() > 0)
        converters().deleteCurrent();
    QStringList shown;
    QVERIFY(!update([&](TfRegUpdate& dialog) {
        shown = boxTexts(dialog);
        typeRegistered(dialog, "10.0.0.50", "Gate", "502", "9.600,8,N,1");
        RegisterForm(dialog).Button12->click();
    }));
    QCOMPARE(shown, QStringList(5, QString()));
    QVERIFY(m_tool->messages.isEmpty());
    // The new row has ID 4 although the view was empty: the IDs of the deleted rows 1 to 3 are not
    // used again.
    QCOMPARE(registeredInView(converters()), QStringList{"4 | '10.0.0.50' | 'Gate' | '9.600,8,N,1' | 502"});
}

void RegisterDialogTest::emptyBoxesStoreEmptyTexts_data()
{
    QTest::addColumn<QString>("fileChange");
    QTest::addColumn<QString>("storedPort");
    QTest::newRow("PortReg declared INTEGER") << QString() << "NULL";
    // Redeclaring the column shows that the result for an empty port follows the column's type:
    // NULL in an INTEGER column, an empty text in a TEXT one.
    QTest::newRow("PortReg declared TEXT") << "ALTER TABLE converter DROP COLUMN PortReg;"
                                              "ALTER TABLE converter ADD COLUMN PortReg TEXT;"
                                           << "''";
}

void RegisterDialogTest::emptyBoxesStoreEmptyTexts()
{
    QFETCH(QString, fileChange);
    QFETCH(QString, storedPort);

    // The change has to come before the rows are inserted, because dropping PortReg afterwards
    // would discard the ports just stored.
    startTool(fileChange + ThreeConverters);
    QVERIFY(!update([](TfRegUpdate& dialog) {
        typeRegistered(dialog, "", "", "", "");
        RegisterForm(dialog).Button12->click();
    }));
    QVERIFY(m_tool->messages.isEmpty());
    m_tool->stop();
    QCOMPARE(registeredInFile(m_tool->registryPath).first(), "1 | '' | '' | '' | " + storedPort);
    // An empty store must touch the registered columns alone; the MAC address that identifies the
    // converter stays.
    QCOMPARE(queryRows(m_tool->registryPath, "select MacAddress from converter where ID=1").first().first(),
             QVariant("00-1A-2B-3C-4D-03"));
}

void RegisterDialogTest::registerWritesTheRowItWasOpenedFor_data()
{
    QTest::addColumn<ViewChange>("beforeUpdate");
    QTest::addColumn<ViewChange>("meanwhile");
    QTest::addColumn<QStringList>("otherRowsAfter");

    const ViewChange nothing([](ConverterView&) {});
    // Rows 2 and 3, which must come through unchanged when converter 1 is registered.
    const QStringList untouched = StoredThree.mid(1);
    QTest::newRow("look-up of another converter")
        << nothing << ViewChange([](ConverterView& view) { QVERIFY(view.lookUpByMac("00-1A-2B-3C-4D-01")); })
        << untouched;
    // Ordered by MAC the rows are 2, 3, 1, so position 0 is converter 2 and no longer the
    // converter the dialog was opened for.
    QTest::newRow("ordered by MAC, another row current") << nothing << ViewChange([](ConverterView& view) {
        view.orderBy(ConverterColumn::MacAddress);
        view.setCurrentRow(0);
    }) << untouched;
    // The added MAC ends in 00 and sorts before the others, shifting their positions. The new row
    // gets ID 4 and must keep NULL in its registered columns.
    QTest::newRow("new converter discovered") << nothing << ViewChange([](ConverterView& view) {
        view.appendAndStore({{ConverterColumn::MacAddress, "00-1A-2B-3C-4D-00"}});
        view.orderBy(ConverterColumn::MacAddress);
    }) << untouched + QStringList{"4 | NULL | NULL | NULL | NULL"};
    QTest::newRow("view frozen by a scan window") << nothing << ViewChange([](ConverterView& view) {
        view.freeze();
        QVERIFY(view.lookUpByMac("00-1A-2B-3C-4D-02"));
    }) << untouched;
    // The grid keeps showing the converter highlighted at the freeze; a reply's look-up
    // moved the view's current row to one the operator cannot see.
    QTest::newRow("frozen, moved by a look-up before Update") << ViewChange([](ConverterView& view) {
        view.freeze();
        QVERIFY(view.lookUpByMac("00-1A-2B-3C-4D-02"));
    }) << nothing << untouched;
}

void RegisterDialogTest::registerWritesTheRowItWasOpenedFor()
{
    QFETCH(ViewChange, beforeUpdate);
    QFETCH(ViewChange, meanwhile);
    QFETCH(QStringList, otherRowsAfter);

    startTool();
    QCOMPARE(converters().currentId(), qint64(1));
    // Taken before beforeUpdate runs, since that step may move the current row; the dialog must
    // still show this MAC.
    const QString highlightedMac = converters().currentValue(ConverterColumn::MacAddress).toString();
    beforeUpdate(converters());
    QVERIFY(!update([&](TfRegUpdate& dialog) {
        QCOMPARE(RegisterForm(dialog).eMacID->text(), highlightedMac);
        meanwhile(converters());
        // Guards the test itself: if converter 1 were still current, writing to the current row
        // would pass as well and the case would prove nothing.
        QVERIFY(converters().currentId() != 1);
        typeRegistered(dialog, "10.0.0.99", "Chiller", "8080", "38.400,8,N,2");
        RegisterForm(dialog).Button12->click();
    }));
    // Some rows leave the view frozen, so the freeze is lifted before the view is compared with
    // the expected lines.
    converters().unfreeze();
    QVERIFY(m_tool->messages.isEmpty());

    const QStringList expected = QStringList{"1 | '10.0.0.99' | 'Chiller' | '38.400,8,N,2' | 8080"} + otherRowsAfter;
    QCOMPARE(registeredInView(converters()), expected);
    m_tool->stop();
    QCOMPARE(registeredInFile(m_tool->registryPath), expected);
}

void RegisterDialogTest::registerOnEmptyRegistryAddsOneRow()
{
    startTool(QString());
    QStringList shown;
    QVERIFY(!update([&](TfRegUpdate& dialog) {
        shown = boxTexts(dialog);
        // A refused port adds nothing; the corrected texts then add the one row.
        typeRegistered(dialog, "10.0.0.50", "Gate", "abc", "9.600,8,N,1");
        RegisterForm(dialog).Button12->click();
        // The dialog must survive the refusal, because the second Register below is pressed in the
        // same opening.
        QVERIFY(dialog.isVisible());
        QCOMPARE(converters().rowCount(), 0);
        RegisterForm(dialog).ePort->setText("502");
        RegisterForm(dialog).Button12->click();
    }));
    QCOMPARE(shown, QStringList({"", "", "", "", ""}));
    // The one message comes from the port "abc"; the corrected store must add none.
    QCOMPARE(m_tool->messages.size(), 1);
    QCOMPARE(converters().rowCount(), 1);
    QCOMPARE(converters().currentId(), qint64(1));

    m_tool->stop();
    // All columns are read so that a value written where nothing was typed would show. The MAC box
    // was empty, yet MacAddress must be NULL and not ''.
    const auto rows = queryRows(m_tool->registryPath,
                                "select quote(ID), quote(MacAddress), quote(DeviceNameReg),"
                                " quote(DeviceNameAct), quote(IPAddressReg), quote(IPAddressAct),"
                                " quote(DHCPAct), quote(MODBUSParReg), quote(MODBUSParAct),"
                                " quote(PortReg), quote(PortAct), quote(MODBUSDisc), quote(Status)"
                                " from converter");
    QCOMPARE(rows.size(), 1);
    QStringList stored;
    for (const QVariant& value : rows.first())
        stored.append(value.toString());
    QCOMPARE(stored,
             QStringList({"1", "NULL", "'Gate'", "NULL", "'10.0.0.50'", "NULL", "NULL", "'9.600,8,N,1'", "NULL", "502",
                          "NULL", "NULL", "NULL"}));
}

void RegisterDialogTest::failedStoreKeepsDialogAndRow_data()
{
    QTest::addColumn<QString>("fileChange");
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("typedPort");
    QTest::addColumn<QStringList>("messageNames");
    QTest::addColumn<bool>("corrected"); // else cancelled

    // The trigger makes SQLite itself reject an otherwise valid update: only the name 'Refused'
    // sets it off, and ABORT undoes the statement and hands its text to the caller. A store with
    // another name passes, which the corrected row relies on.
    const QString refusingFile = "CREATE TRIGGER refuse_name BEFORE UPDATE OF DeviceNameReg ON converter"
                                 " WHEN NEW.DeviceNameReg = 'Refused'"
                                 " BEGIN SELECT RAISE(ABORT, 'this device name is refused'); END;";
    // The message has to name both the column and the text that was refused.
    const QStringList portAndText{"PortReg", "abc"};
    QTest::newRow("non-numeric port, corrected") << QString() << "Chiller"
                                                 << "abc" << portAndText << true;
    QTest::newRow("non-numeric port, cancelled") << QString() << "Chiller"
                                                 << "abc" << portAndText << false;
    QTest::newRow("refused by the file, corrected") << refusingFile << "Refused"
                                                    << "8080" << QStringList{"this device name is refused"} << true;
    QTest::newRow("refused by the file, cancelled") << refusingFile << "Refused"
                                                    << "8080" << QStringList{"this device name is refused"} << false;
}

void RegisterDialogTest::failedStoreKeepsDialogAndRow()
{
    QFETCH(QString, fileChange);
    QFETCH(QString, typedName);
    QFETCH(QString, typedPort);
    QFETCH(QStringList, messageNames);
    QFETCH(bool, corrected);

    // Here the change follows the rows, whereas emptyBoxesStoreEmptyTexts() puts its change first:
    // the trigger concerns later updates, not the inserts.
    startTool(ThreeConverters + fileChange);
    QVERIFY(!update([&](TfRegUpdate& dialog) {
        typeRegistered(dialog, "10.0.0.99", typedName, typedPort, "38.400,8,N,2");
        QTest::mouseClick(RegisterForm(dialog).Button12, Qt::LeftButton);

        QCOMPARE(m_tool->messages.size(), 1);
        QCOMPARE(m_tool->messages.first().caption, ProgramTitle);
        const QString text = m_tool->messages.first().text;
        for (const QString& name : messageNames)
            QVERIFY2(text.contains(name), qPrintable(text));
        QVERIFY2(text.endsWith(u'.'), qPrintable(text));
        QVERIFY(dialog.isVisible());
        // The operator's texts stay for correction, the refused one included; nothing is reloaded
        // from the row.
        QCOMPARE(boxTexts(dialog),
                 QStringList({"00-1A-2B-3C-4D-03", "10.0.0.99", typedName, typedPort, "38.400,8,N,2"}));
        // The address and parameters typed were acceptable, but a refused store must not leave
        // them in the view as a partial change.
        QCOMPARE(registeredInView(converters()), StoredThree);

        if (corrected) {
            typeRegistered(dialog, "10.0.0.99", "Chiller", "8080", "38.400,8,N,2");
            QTest::mouseClick(RegisterForm(dialog).Button12, Qt::LeftButton);
        } else {
            QTest::mouseClick(RegisterForm(dialog).Button1, Qt::LeftButton);
        }
    }));
    // Still one after the dialog has closed: neither the corrected store nor Cancel may add a
    // message.
    QCOMPARE(m_tool->messages.size(), 1);

    const QStringList expected
        = QStringList{corrected ? "1 | '10.0.0.99' | 'Chiller' | '38.400,8,N,2' | 8080" : StoredThree.first()}
        + StoredThree.mid(1);
    QCOMPARE(registeredInView(converters()), expected);
    m_tool->stop();
    QCOMPARE(registeredInFile(m_tool->registryPath), expected);
}

void RegisterDialogTest::keysAndClosing_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<bool>("registers");
    QTest::newRow("Escape does nothing") << Step::Escape << true << false;
    QTest::newRow("Return in an edit box does nothing") << Step::ReturnInEdit << true << false;
    QTest::newRow("keypad Enter in an edit box does nothing") << Step::EnterInEdit << true << false;
    QTest::newRow("Cancel stores nothing") << Step::Cancel << false << false;
    QTest::newRow("caption's close stores nothing") << Step::CaptionClose << false << false;
    QTest::newRow("Return on the focused Register button") << Step::ReturnOnRegister << false << true;
    QTest::newRow("keypad Enter on the focused Cancel button") << Step::EnterOnCancel << false << false;
}

void RegisterDialogTest::keysAndClosing()
{
    QFETCH(Step, step);
    QFETCH(bool, staysOpen);
    QFETCH(bool, registers);

    startTool();
    const bool leftOpen = update([&](TfRegUpdate& dialog) {
        // Typed in all cases, so that a key which wrongly registered would change converter 1 and
        // be noticed in the view and the file.
        typeRegistered(dialog, "10.0.0.99", "Chiller", "8080", "38.400,8,N,2");
        const RegisterForm form(dialog);
        switch (step) {
        case Step::Escape:
            focusAndWait(form.eName);
            // A key an edit box does not consume travels up to its dialog, and a plain QDialog
            // answers Escape by closing and Return by pressing its default button. These cases
            // check that neither happens here.
            QTest::keyClick(form.eName, Qt::Key_Escape);
            break;
        case Step::ReturnInEdit:
            focusAndWait(form.eName);
            QTest::keyClick(form.eName, Qt::Key_Return);
            break;
        case Step::EnterInEdit:
            focusAndWait(form.ePort);
            // Qt reports the keypad's Enter as a key of its own, separate from Return, so both
            // need a case.
            QTest::keyClick(form.ePort, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case Step::Cancel:
            QTest::mouseClick(form.Button1, Qt::LeftButton);
            break;
        case Step::CaptionClose:
            QVERIFY(dialog.close());
            break;
        case Step::ReturnOnRegister:
            focusAndWait(form.Button12);
            QTest::keyClick(form.Button12, Qt::Key_Return);
            break;
        case Step::EnterOnCancel:
            focusAndWait(form.Button1);
            QTest::keyClick(form.Button1, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        }
    });
    // Where the dialog stays open, update() records that first and then rejects it, so the
    // comparisons below also cover that closing.
    QCOMPARE(leftOpen, staysOpen);
    QVERIFY(m_tool->messages.isEmpty());

    const QStringList expected = registers
        ? QStringList{"1 | '10.0.0.99' | 'Chiller' | '38.400,8,N,2' | 8080"} + StoredThree.mid(1)
        : StoredThree;
    QCOMPARE(registeredInView(converters()), expected);
    m_tool->stop();
    QCOMPARE(registeredInFile(m_tool->registryPath), expected);
}

void RegisterDialogTest::focusReturnsToLastControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<Step>("closing");
    QTest::newRow("edit box, caption's close") << "ePort" << Step::CaptionClose;
    QTest::newRow("read-only MAC box, caption's close") << "eMacID" << Step::CaptionClose;
    QTest::newRow("Register button, Return") << "Button12" << Step::ReturnOnRegister;
}

void RegisterDialogTest::focusReturnsToLastControl()
{
    QFETCH(QString, control);
    QFETCH(Step, closing);

    startTool();
    QVERIFY(!update([&](TfRegUpdate& dialog) {
        auto* widget = dialog.findChild<QWidget*>(control);
        focusAndWait(widget);
        if (closing == Step::CaptionClose)
            dialog.close();
        else
            QTest::keyClick(widget, Qt::Key_Return);
    }));
    // Something else has the focus in between.
    window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    // Puts the focus on a control of the main window, so the next opening has to restore the
    // dialog's focus by itself.
    focusAndWait(MainForm(window()).bUpdateCon);

    QString focusedOnReopening;
    update([&](TfRegUpdate&) {
        // Focus may arrive only after the window is activated. If it never does, the lambda
        // returns here and focusedOnReopening stays empty, which the final comparison rejects as
        // well.
        QTRY_COMPARE(focusName(), control);
        focusedOnReopening = focusName();
    });
    QCOMPARE(focusedOnReopening, control);
}

void RegisterDialogTest::firstShownCentredThenWhereLeft_data()
{
    QTest::addColumn<QPoint>("mainWindowAt");
    QTest::addColumn<bool>("heldInWorkArea");
    QTest::newRow("main window on the screen") << QPoint(60, 40) << false;
    // Centring on a main window this far up and left would put the dialog off the work area, so it
    // is expected at the area's top left corner instead.
    QTest::newRow("main window beyond the work area's top left") << QPoint(-1000, -600) << true;
}

void RegisterDialogTest::firstShownCentredThenWhereLeft()
{
    QFETCH(QPoint, mainWindowAt);
    QFETCH(bool, heldInWorkArea);

    startTool();
    window().move(mainWindowAt);
    // The window system may apply a move later, and the centre is compared with this geometry, so
    // the new place is awaited first.
    QTRY_COMPARE(window().frameGeometry().topLeft(), mainWindowAt);
    const QRect workArea = window().screen()->availableGeometry();

    QRect firstPlace;
    update([&](TfRegUpdate& dialog) { firstPlace = dialog.frameGeometry(); });
    if (heldInWorkArea)
        QCOMPARE(firstPlace.topLeft(), workArea.topLeft());
    else
        QCOMPARE(firstPlace.center(), window().frameGeometry().center());

    // A moved main window does not bring the dialog back to its centre; the place
    // the operator leaves it at is kept.
    window().move(mainWindowAt + QPoint(25, 15));
    // A point just inside the work area, where holding the dialog within the area has no reason to
    // shift it.
    const QPoint leftAt = workArea.topLeft() + QPoint(37, 29);
    QPoint secondPlace;
    update([&](TfRegUpdate& dialog) {
        // pos() is the top left corner including the window frame, so it can be compared with the
        // corner of frameGeometry() from the first opening.
        secondPlace = dialog.pos();
        dialog.move(leftAt);
        QTRY_COMPARE(dialog.pos(), leftAt);
    });
    // The main window has moved by (25, 15) since then; a dialog centred again would be off by
    // that much.
    QCOMPARE(secondPlace, firstPlace.topLeft());
    QPoint thirdPlace;
    update([&](TfRegUpdate& dialog) { thirdPlace = dialog.pos(); });
    QCOMPARE(thirdPlace, leftAt);
}

// Creates the QApplication that widgets need, unlike the guiless variant of this macro.
QTEST_MAIN(RegisterDialogTest)
#include "RegisterDialogTest.moc"
