// The three Designer forms as the windows build them: setupUi, then the form fonts.

#include "FormStyle.h"
#include "ui_uAnalyzerReg.h"
#include "ui_uMain.h"
#include "ui_uRegUpdate.h"

#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStyle>
#include <QTest>

#include <map>
#include <memory>

using namespace ostrik;

namespace {

// A default QRect has zero width and height, so isNull() holds for it and the row's position is
// not compared. Windows and tab pages use it, as their place is set by the window system or the
// tab widget.
const QRect kNoGeometry;
// No font has a pixel size of 0, so the value can stand for "do not compare" among the real sizes.
constexpr int kAnyFont = 0;
// Outside kRegular (0) and kBold (1), which is why the "bold" column is an int with three states
// and not a bool.
constexpr int kAnyWeight = -1;
constexpr int kRegular = 0;
constexpr int kBold = 1;

// Builds one form and hands it to the caller. The Ui object is a temporary that dies at the end of
// its statement; the controls outlive it because the form is their parent, and from then on they
// are reached by object name and not through Ui members.
template <typename Form, typename Ui>
std::unique_ptr<QWidget> build()
{
    auto form = std::make_unique<Form>();
    Ui().setupUi(form.get());
    applyFormFonts(form.get());
    return form;
}

// Recognises Qt's inner widgets by an empty object name or the "qt_" prefix, as on the stack
// inside a tab widget. A form control left without a name would be taken for one of them, so the
// tests rely on each control having a name.
bool isToolkitMade(const QWidget* widget)
{
    return widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_"));
}

// A control of the form itself, not one that a toolkit widget made for its own use.
bool isFormControl(const QWidget* widget)
{
    // The parent is dereferenced without a check, so the widget must not be a window. The caller
    // passes results of findChildren, which have a parent. The item view test leaves out what a
    // grid puts directly into itself, such as its corner button.
    return !isToolkitMade(widget) && !isToolkitMade(widget->parentWidget())
        && !qobject_cast<QAbstractItemView*>(widget->parentWidget());
}

// The nearest ancestor that is one of the form's own controls (not a toolkit-made helper).
QWidget* namedParent(QWidget* widget)
{
    // The walk starts at the parent, never at the widget itself. For TabSheet1 it steps over the
    // tab widget's inner stack and ends at PageControl1. A window has no parent and gives null.
    QWidget* parent = widget->parentWidget();
    while (parent && isToolkitMade(parent))
        parent = parent->parentWidget();
    return parent;
}

// Each kind of widget keeps its caption under another property, so the casts are tried in turn. A
// tab page does not know its own caption: the tab widget holds it, and the page's index is needed
// to ask for it. A widget of no listed kind gives a null string.
QString captionOf(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (widget->isWindow())
        return widget->windowTitle();
    if (auto* pages = qobject_cast<QTabWidget*>(namedParent(widget)))
        return pages->tabText(pages->indexOf(widget));
    return {};
}

// Keeps the order of the list, so one comparison covers the texts, their number and their order.
// An empty combo box gives an empty list, which is what eHostIP is expected to have.
QStringList itemsOf(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// Compares the width a caption needs in the widget's own font with the width it has. The reason is
// written to *why even when the caption fits, so the pointer must not be null. A widget of a kind
// not handled here keeps 0 for both widths and counts as fitting.
bool captionFits(QWidget* widget, QString* why)
{
    const QFontMetrics metrics(widget->font());
    int needed = 0;
    int room = 0;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        needed = metrics.horizontalAdvance(label->text());
        room = label->contentsRect().width();
        // Labels are also checked for height, before the width. A font 17 px high in a label of 16
        // px fails at once, with "text height 17 > 16" as the reason.
        if (metrics.height() > label->height()) {
            *why = QStringLiteral("text height %1 > %2").arg(metrics.height()).arg(label->height());
            return false;
        }
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // The style's margin and frame take room on both sides of the text, hence the factor 2.
        // With a margin of 6 and a frame of 2, the text has 16 px less than the button: 43 of the
        // 59 px of bScanCon.
        const QStyle* style = button->style();
        needed = metrics.horizontalAdvance(button->text())
            + 2 * (style->pixelMetric(QStyle::PM_ButtonMargin) + style->pixelMetric(QStyle::PM_DefaultFrameWidth));
        room = button->width();
    } else if (qobject_cast<QRadioButton*>(widget) || qobject_cast<QComboBox*>(widget)) {
        // The size hint is used here because it also counts the round indicator or the drop-down
        // arrow, which the bare text width would miss.
        needed = widget->sizeHint().width();
        room = widget->width();
    }
    *why = QStringLiteral("needs %1 px, has %2").arg(needed).arg(room);
    // An exact fit passes.
    return needed <= room;
}

// Sends the key to whatever has the focus at that moment, so repeated calls walk on from control
// to control.
void pressTab()
{
    QWidget* focus = QApplication::focusWidget();
    // QVERIFY returns from the function it stands in, so a failure here ends only this helper and
    // not the test. The calling test therefore looks at the focus again after each press.
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key_Tab);
}

} // namespace

// Checks the forms as built, mostly without showing them. They are created once in initTestCase
// and shared by all tests through m_forms, so a test that changes a form puts it back: the filter
// test ends on "All" again and the tab order test hides its window. Where a slot has a twin ending
// in _data, Qt Test calls that first and then runs the test once for each row.
class FormsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controlsAreLaidOutWithTheirCaptionsFontsAndStates_data();
    void controlsAreLaidOutWithTheirCaptionsFontsAndStates();
    void formsHaveFixedClientSizes_data();
    void formsHaveFixedClientSizes();
    void dropDownListsHoldTheirItems_data();
    void dropDownListsHoldTheirItems();
    void analyzerFilterStartsWithAll();
    void converterPageIsShownFirstWithBoldTabCaptions();
    void brandMarkIsInTheBrandColour();
    void statusBarHasNoSizeGrip();
    void gridsShowBoldTitlesOverRegularCells();
    void formsUseTahomaWhenTheMachineHasIt();
    void noCaptionIsClipped_data();
    void noCaptionIsClipped();
    void dialogButtonsAreNeverPressedByEnterElsewhere_data();
    void dialogButtonsAreNeverPressedByEnterElsewhere();
    void tabVisitsTheControlsInOrder_data();
    void tabVisitsTheControlsInOrder();

private:
    // The map keeps ownership and callers get a plain pointer. An unknown form name makes at()
    // throw instead of adding an empty entry.
    QWidget* form(const QString& name) { return m_forms.at(name).get(); }
    // Finds a control by name and type, or gives null if either does not match. findChild looks
    // only below the root, so the root's own name is compared first; without that, the table rows
    // for the windows themselves would find nothing. The form name is needed because names such as
    // Button1 and Label1 occur in all three forms.
    template <typename T = QWidget>
    T* control(const QString& formName, const QString& name)
    {
        QWidget* root = form(formName);
        return root->objectName() == name ? qobject_cast<T*>(root) : root->findChild<T*>(name);
    }

    // Owns the forms. QTEST_MAIN creates the application before the test object, so these widgets
    // are destroyed while the application still exists.
    std::map<QString, std::unique_ptr<QWidget>> m_forms;
};

// Qt Test calls this once, before any test or _data function, so noCaptionIsClipped_data can
// already walk the forms. The keys equal the object names of the roots, which is what lets
// control() find a root by name.
void FormsTest::initTestCase()
{
    m_forms["TfMain"] = build<QWidget, Ui::TfMain>();
    m_forms["TfRegUpdate"] = build<QDialog, Ui::TfRegUpdate>();
    m_forms["TfAnalyzerReg"] = build<QDialog, Ui::TfAnalyzerReg>();
}

// One row for each control, with its direct named parent. An empty parent marks a window. A null
// caption, kNoGeometry, kAnyFont and kAnyWeight each switch off one comparison, while class and
// enabled state are compared in every row.
void FormsTest::controlsAreLaidOutWithTheirCaptionsFontsAndStates_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("bold");
    QTest::addColumn<bool>("enabled");

    // Keeps the difference between no caption and an empty one: nullptr becomes a null QString,
    // which the test skips, while "" would be compared. The row name is made of both names, as in
    // "TfMain.Label4", and stays unique although control names repeat between forms.
    const auto row = [](const char* form, const char* name, const char* kind, const char* parent, QRect geometry,
                        const char* caption, int pixelSize, int bold, bool enabled = true) {
        QTest::addRow("%s.%s", form, name)
            << QString::fromLatin1(form) << QString::fromLatin1(name) << QString::fromLatin1(kind)
            << QString::fromLatin1(parent) << geometry << (caption ? QString::fromLatin1(caption) : QString())
            << pixelSize << bold << enabled;
    };
    const char* m = "TfMain";
    row(m, "TfMain", "QWidget", "", kNoGeometry, "Ostrik Device Manager", 13, kRegular);
    // Positions are relative to the direct parent, so controls in a group box or on a page count
    // from its corner and not from the window's.
    row(m, "Label4", "QLabel", "TfMain", {16, 8, 219, 25}, "Ostrik Device Manager", 21, kBold);
    row(m, "lVersion", "QLabel", "TfMain", {244, 16, 28, 16}, "v0.1", 13, kBold);
    row(m, "Panel1", "QFrame", "TfMain", {1002, 12, 147, 41}, nullptr, kAnyFont, kAnyWeight);
    row(m, "lBrandFirst", "QLabel", "Panel1", {13, 9, 60, 23}, "Ostrik", 19, kBold);
    row(m, "lBrandSecond", "QLabel", "Panel1", {70, 9, 70, 23}, "Devices", 19, kRegular);
    row(m, "PageControl1", "QTabWidget", "TfMain", {8, 43, 1145, 614}, nullptr, kAnyFont, kAnyWeight);
    row(m, "TabSheet1", "QWidget", "PageControl1", kNoGeometry, "Converters", kAnyFont, kAnyWeight);
    row(m, "TabSheet2", "QWidget", "PageControl1", kNoGeometry, "Analyzers", kAnyFont, kAnyWeight);
    // The bar closes the window at the bottom: 667 + 19 = 686, the client height that
    // formsHaveFixedClientSizes expects, and 1160 is the full width.
    row(m, "StatusBar1", "QStatusBar", "TfMain", {0, 667, 1160, 19}, nullptr, kAnyFont, kAnyWeight);

    row(m, "DBGrid3", "QTableView", "TabSheet1", {4, 4, 1126, 507}, nullptr, 13, kRegular);
    // The blanks around group titles belong to the caption and are compared too; GroupBox1 has two
    // in front.
    row(m, "GroupBox6", "QGroupBox", "TabSheet1", {3, 517, 741, 60}, " Converter ", kAnyFont, kAnyWeight);
    row(m, "eHostIP", "QComboBox", "GroupBox6", {10, 24, 126, 22}, nullptr, 13, kRegular);
    row(m, "bScanCon", "QPushButton", "GroupBox6", {142, 24, 59, 25}, "Scan", 13, kBold);
    row(m, "bGetConfig", "QPushButton", "GroupBox6", {208, 24, 90, 25}, "Get Config", 13, kBold, false);
    row(m, "Button3", "QPushButton", "GroupBox6", {304, 24, 65, 25}, "Add", 13, kBold, false);
    row(m, "bUpdateCon", "QPushButton", "GroupBox6", {375, 24, 65, 25}, "Update", 13, kBold);
    row(m, "Button14", "QPushButton", "GroupBox6", {448, 24, 65, 25}, "Delete", 13, kBold, false);
    row(m, "Button2", "QPushButton", "GroupBox6", {513, 24, 115, 25}, "Bulk Register", 13, kBold, false);
    row(m, "Button16", "QPushButton", "GroupBox6", {634, 24, 95, 25}, "Bulk Config", 13, kBold, false);
    row(m, "GroupBox3", "QGroupBox", "TabSheet1", {750, 517, 379, 60}, " Analyzer ", kAnyFont, kAnyWeight);
    row(m, "Label1", "QLabel", "GroupBox3", {11, 25, 40, 16}, "Filter", 13, kRegular);
    row(m, "ComboBox2", "QComboBox", "GroupBox3", {56, 21, 137, 22}, nullptr, 13, kRegular);
    row(m, "Label2", "QLabel", "GroupBox3", {208, 25, 44, 16}, "Status", 13, kRegular);
    row(m, "ComboBox3", "QComboBox", "GroupBox3", {256, 21, 113, 22}, nullptr, 13, kRegular);

    row(m, "DBGrid4", "QTableView", "TabSheet2", {4, 4, 492, 509}, nullptr, 13, kRegular);
    row(m, "DBGrid2", "QTableView", "TabSheet2", {502, 4, 629, 508}, nullptr, 13, kRegular);
    row(m, "GroupBox1", "QGroupBox", "TabSheet2", {727, 517, 402, 60}, "  Analyzer Filter ", kAnyFont, kAnyWeight);
    row(m, "Label3", "QLabel", "GroupBox1", {8, 24, 44, 16}, "Status", 13, kRegular);
    row(m, "ComboBox1", "QComboBox", "GroupBox1", {56, 20, 126, 22}, nullptr, 13, kRegular);
    row(m, "rAll", "QRadioButton", "GroupBox1", {200, 24, 50, 19}, "All", 13, kRegular);
    row(m, "rSelected", "QRadioButton", "GroupBox1", {256, 24, 140, 19}, "Selected Converter", 13, kRegular);
    row(m, "GroupBox8", "QGroupBox", "TabSheet2", {7, 518, 710, 60}, " Analyzer ", kAnyFont, kAnyWeight);
    row(m, "Button4", "QPushButton", "GroupBox8", {15, 23, 87, 25}, "Scan", kAnyFont, kAnyWeight, false);
    row(m, "Button17", "QPushButton", "GroupBox8", {104, 23, 87, 25}, "Add", kAnyFont, kAnyWeight, false);
    row(m, "Button1", "QPushButton", "GroupBox8", {197, 23, 87, 25}, "Update", kAnyFont, kAnyWeight, false);
    row(m, "Button18", "QPushButton", "GroupBox8", {290, 23, 87, 25}, "Delete", kAnyFont, kAnyWeight, false);
    row(m, "Button5", "QPushButton", "GroupBox8", {383, 23, 87, 25}, "Live Data", kAnyFont, kAnyWeight, false);
    row(m, "Button6", "QPushButton", "GroupBox8", {544, 23, 153, 25}, "Conf. via RS-485", kAnyFont, kAnyWeight, false);

    const char* r = "TfRegUpdate";
    row(r, "TfRegUpdate", "QDialog", "", kNoGeometry, "Register", 13, kRegular);
    row(r, "Label1", "QLabel", "TfRegUpdate", {16, 19, 100, 16}, "Mac Address", 13, kBold);
    row(r, "Label2", "QLabel", "TfRegUpdate", {16, 51, 100, 16}, "IP", 13, kBold);
    row(r, "Label3", "QLabel", "TfRegUpdate", {16, 83, 100, 16}, "Dev.Name", 13, kBold);
    row(r, "Label4", "QLabel", "TfRegUpdate", {16, 115, 100, 16}, "TCP Port", 13, kBold);
    row(r, "Label5", "QLabel", "TfRegUpdate", {16, 147, 100, 16}, "MODBUS Param.", 13, kBold);
    row(r, "eMacID", "QLineEdit", "TfRegUpdate", {120, 16, 121, 24}, nullptr, 13, kRegular);
    row(r, "eIP", "QLineEdit", "TfRegUpdate", {120, 48, 121, 24}, nullptr, 13, kRegular);
    row(r, "eName", "QLineEdit", "TfRegUpdate", {120, 80, 121, 24}, nullptr, 13, kRegular);
    row(r, "ePort", "QLineEdit", "TfRegUpdate", {120, 112, 121, 24}, nullptr, 13, kRegular);
    row(r, "eParam", "QLineEdit", "TfRegUpdate", {120, 144, 121, 24}, nullptr, 13, kRegular);
    row(r, "Button1", "QPushButton", "TfRegUpdate", {16, 184, 90, 25}, "Cancel", 13, kBold);
    row(r, "Button12", "QPushButton", "TfRegUpdate", {152, 184, 90, 25}, "Register", 13, kBold);

    const char* a = "TfAnalyzerReg";
    // This form mixes two sizes: the window and its labels use 11 px, the edit fields and buttons
    // 13 px.
    row(a, "TfAnalyzerReg", "QDialog", "", kNoGeometry, "fAnalyzerReg", 11, kRegular);
    row(a, "Label1", "QLabel", "TfAnalyzerReg", {15, 13, 64, 13}, "Converter", 11, kRegular);
    row(a, "Label2", "QLabel", "TfAnalyzerReg", {175, 13, 64, 13}, "Modbus #", 11, kRegular);
    row(a, "Label3", "QLabel", "TfAnalyzerReg", {15, 43, 64, 13}, "Analyzer", 11, kRegular);
    row(a, "Label4", "QLabel", "TfAnalyzerReg", {175, 43, 64, 13}, "CTRF", 11, kRegular);
    row(a, "Label5", "QLabel", "TfAnalyzerReg", {15, 70, 66, 13}, "Description", 11, kRegular);
    row(a, "eConverter", "QLineEdit", "TfAnalyzerReg", {86, 8, 74, 24}, nullptr, 13, kRegular);
    row(a, "eModbusNo", "QLineEdit", "TfAnalyzerReg", {246, 8, 74, 24}, nullptr, 13, kRegular);
    row(a, "eAnalyzer", "QLineEdit", "TfAnalyzerReg", {86, 38, 74, 24}, nullptr, 13, kRegular);
    row(a, "eCTRF", "QLineEdit", "TfAnalyzerReg", {246, 38, 74, 24}, nullptr, 13, kRegular);
    row(a, "eDescription", "QLineEdit", "TfAnalyzerReg", {87, 68, 233, 24}, nullptr, 13, kRegular);
    row(a, "Button1", "QPushButton", "TfAnalyzerReg", {15, 98, 87, 25}, "Cancel", 13, kBold, false);
    row(a, "Button2", "QPushButton", "TfAnalyzerReg", {233, 98, 87, 25}, "Update", 13, kBold, false);
}

// Compares one control with its row. The lookup comes first and ends the row if it fails, since
// everything after it uses the pointer.
void FormsTest::controlsAreLaidOutWithTheirCaptionsFontsAndStates()
{
    QFETCH(QString, form);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(int, pixelSize);
    QFETCH(int, bold);
    QFETCH(bool, enabled);

    QWidget* widget = control(form, name);
    QVERIFY2(widget, "no such control");
    // Compares the exact class name, so a subclass of the expected widget fails as well.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    if (!parent.isEmpty()) {
        // Checked apart from the name, so that a control without a named parent fails here and is
        // not dereferenced in the next line.
        QVERIFY(namedParent(widget));
        QCOMPARE(namedParent(widget)->objectName(), parent);
    }
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);
    // isNull() and not isEmpty(): an expected caption of "" still has to be compared.
    if (!caption.isNull())
        QCOMPARE(captionOf(widget), caption);
    if (pixelSize != kAnyFont)
        QCOMPARE(widget->font().pixelSize(), pixelSize);
    // Turns the int of the row back into the bool that QFont reports.
    if (bold != kAnyWeight)
        QCOMPARE(widget->font().bold(), bold == kBold);
    // isEnabled() also turns false when an ancestor is disabled. The group boxes have rows of
    // their own that expect them enabled, so a false here comes from the button itself.
    QCOMPARE(widget->isEnabled(), enabled);
}

void FormsTest::formsHaveFixedClientSizes_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QSize>("size");
    QTest::newRow("main window") << "TfMain" << QSize(1160, 686);
    QTest::newRow("register dialog") << "TfRegUpdate" << QSize(254, 223);
    QTest::newRow("analyzer dialog") << "TfAnalyzerReg" << QSize(327, 129);
}

// A window cannot be resized when its minimum and maximum are equal. The present size is compared
// as well, since the limits alone would not show what the form was laid out for.
void FormsTest::formsHaveFixedClientSizes()
{
    QFETCH(QString, form);
    QFETCH(QSize, size);
    // QFETCH declares a local variable named form that hides the method, hence this->.
    QCOMPARE(this->form(form)->size(), size);
    QCOMPARE(this->form(form)->minimumSize(), size);
    QCOMPARE(this->form(form)->maximumSize(), size);
}

// The texts must match the form letter by letter. The shown item is given apart from the list
// because it need not be the first: ComboBox2 shows its last one. eHostIP has no items, so its
// current text is empty.
void FormsTest::dropDownListsHoldTheirItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("editable");
    QTest::newRow("local address list") << "eHostIP" << QStringList() << "" << true;
    QTest::newRow("converter page filter")
        << "ComboBox2" << QStringList{"All", "Not Registred", "Registred", "Requery Config."} << "Requery Config."
        << false;
    QTest::newRow("converter page status")
        << "ComboBox3" << QStringList{"All", "Connected", "Disconnected"} << "Disconnected" << false;
    QTest::newRow("analyzer filter status")
        << "ComboBox1" << QStringList{"All", "Connected", "Disconnected"} << "All" << false;
}

void FormsTest::dropDownListsHoldTheirItems()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    QFETCH(QString, shown);
    QFETCH(bool, editable);
    auto* combo = control<QComboBox>("TfMain", name);
    QVERIFY(combo);
    QCOMPARE(itemsOf(combo), items);
    QCOMPARE(combo->currentText(), shown);
    QCOMPARE(combo->isEditable(), editable);
}

// Neither button is unchecked directly; each click must clear the other one.
void FormsTest::analyzerFilterStartsWithAll()
{
    auto* all = control<QRadioButton>("TfMain", "rAll");
    auto* selected = control<QRadioButton>("TfMain", "rSelected");
    QVERIFY(all->isChecked());
    QVERIFY(!selected->isChecked());
    selected->click();
    QVERIFY2(!all->isChecked(), "the two filter buttons exclude each other");
    // Besides testing the way back, this restores the starting state for the tests that share the
    // form.
    all->click();
    QVERIFY(!selected->isChecked());
}

// Child widgets inherit fonts from their parent, so bold set on the tab widget would spread to the
// pages. The tests on both sides make sure that it is set on the tab bar alone.
void FormsTest::converterPageIsShownFirstWithBoldTabCaptions()
{
    auto* pages = control<QTabWidget>("TfMain", "PageControl1");
    QCOMPARE(pages->count(), 2);
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
    QCOMPARE(pages->tabBar()->font().pixelSize(), 13);
    QVERIFY(pages->tabBar()->font().bold());
    QVERIFY2(!pages->currentWidget()->font().bold(), "only the tab captions are bold, not the pages");
}

void FormsTest::brandMarkIsInTheBrandColour()
{
    const QColor brand(0, 171, 201);
    for (const char* name : {"lBrandFirst", "lBrandSecond"}) {
        auto* word = control<QLabel>("TfMain", name);
        // Active and inactive windows have separate palette entries. Both are compared, or the
        // words could change colour when the window loses the focus.
        QCOMPARE(word->palette().color(QPalette::Active, QPalette::WindowText), brand);
        QCOMPARE(word->palette().color(QPalette::Inactive, QPalette::WindowText), brand);
    }
    QVERIFY(control<QLabel>("TfMain", "lBrandFirst")->font().italic());
    QVERIFY(!control<QLabel>("TfMain", "lBrandSecond")->font().italic());
}

void FormsTest::statusBarHasNoSizeGrip()
{
    auto* bar = control<QStatusBar>("TfMain", "StatusBar1");
    QVERIFY(!bar->isSizeGripEnabled());
    QVERIFY(bar->currentMessage().isEmpty());
}

// The header is a child of the grid with a font of its own, so the two are compared separately:
// same size, different weight.
void FormsTest::gridsShowBoldTitlesOverRegularCells()
{
    for (const char* name : {"DBGrid3", "DBGrid4", "DBGrid2"}) {
        auto* grid = control<QTableView>("TfMain", name);
        QCOMPARE(grid->horizontalHeader()->font().pixelSize(), 13);
        QVERIFY(grid->horizontalHeader()->font().bold());
        QCOMPARE(grid->font().pixelSize(), 13);
        QVERIFY(!grid->font().bold());
    }
}

void FormsTest::formsUseTahomaWhenTheMachineHasIt()
{
    // Where this font file is absent the family name is not tested, and only the comparison below
    // applies.
    if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        QCOMPARE(formFontFamily(), QStringLiteral("Tahoma"));
    for (const auto& [name, form] : m_forms) {
        for (QWidget* widget : form->findChildren<QWidget*>())
            QCOMPARE(QFontInfo(widget->font()).family(), QFontInfo(formFont(13)).family());
    }
}

// The rows come from the forms themselves, so a label, button or combo box added to a form is
// tested without an entry here.
void FormsTest::noCaptionIsClipped_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    for (const auto& [formName, form] : m_forms) {
        for (QWidget* widget : form->findChildren<QWidget*>()) {
            const bool captioned = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)
                || qobject_cast<QComboBox*>(widget);
            // The test finds its control again by name, so unnamed helpers inside Qt's widgets
            // have to be left out here.
            if (captioned && isFormControl(widget))
                QTest::addRow("%s.%s", qPrintable(formName), qPrintable(widget->objectName()))
                    << formName << widget->objectName();
        }
    }
}

void FormsTest::noCaptionIsClipped()
{
    QFETCH(QString, form);
    QFETCH(QString, name);
    QString why;
    QVERIFY2(captionFits(control(form, name), &why), qPrintable(why));
}

void FormsTest::dialogButtonsAreNeverPressedByEnterElsewhere_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("register dialog") << "TfRegUpdate";
    QTest::newRow("analyzer dialog") << "TfAnalyzerReg";
}

// In a dialog, Qt makes push buttons auto-default unless told otherwise, and Enter in an edit
// field would then press one. Both flags have to be off for each button.
void FormsTest::dialogButtonsAreNeverPressedByEnterElsewhere()
{
    QFETCH(QString, form);
    for (QPushButton* button : this->form(form)->findChildren<QPushButton*>()) {
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
        QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
    }
}

// The first name is where the focus is set and each further name is the result of one Tab, so
// eight names mean seven presses. The first name comes again at the end, which proves that the
// order closes into a ring. PageControl1 stands for its tab bar, which takes the focus.
void FormsTest::tabVisitsTheControlsInOrder_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("order");
    // Disabled controls and those on the hidden page are passed over.
    QTest::newRow("main window") << "TfMain" << QStringList{"eHostIP",   "bScanCon",  "bUpdateCon",   "DBGrid3",
                                                            "ComboBox2", "ComboBox3", "PageControl1", "eHostIP"};
    QTest::newRow("register dialog") << "TfRegUpdate" << QStringList{"eIP",      "eName",   "eParam", "ePort",
                                                                     "Button12", "Button1", "eMacID", "eIP"};
}

void FormsTest::tabVisitsTheControlsInOrder()
{
    QFETCH(QString, form);
    QFETCH(QStringList, order);
    QWidget* window = this->form(form);
    window->show();
    window->activateWindow();
    // Without an active window the application has no focus widget, and the key presses would have
    // no target.
    QVERIFY(QTest::qWaitForWindowActive(window));
    control(form, order.first())->setFocus(Qt::TabFocusReason);

    QStringList visited{order.first()};
    for (int step = 1; step < order.size(); ++step) {
        pressTab();
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        // The focus can sit on an inner widget, such as the tab bar of PageControl1, so its
        // nearest named ancestor is recorded. The climb ends at the form at the latest, which has
        // a name.
        while (isToolkitMade(focus))
            focus = focus->parentWidget();
        visited.append(focus->objectName());
    }
    // Hidden before the comparison, because a failing QCOMPARE returns at once and would leave
    // this window open during the next row.
    window->hide();
    QCOMPARE(visited, order);
}

// Creates the QApplication that widgets need and runs the slots. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FormsTest)
#include "FormsTest.moc"
