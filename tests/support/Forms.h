/*
 * Looks up a window's widgets by object name and hands them to a test as typed pointers. A test
 * builds MainForm or RegisterForm from a live window, and the constructor passes each field
 * through controlNamed, so a renamed or retyped control stops the test program at once. The
 * structs own nothing: their pointers hold only while that window exists.
 */
#pragma once

// The windows' controls as the tests reach them: by the object names their forms give
// them, as an operator's tools would see them.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>

namespace ostrik::testing {

template <typename Control>
Control* controlNamed(const QWidget& window, const char* name)
{
    // findChild searches the whole widget tree below the window and gives null both for an unknown
    // name and for a child of another type, such as "eMacID" asked for as a QComboBox.
    auto* control = window.findChild<Control*>(QLatin1String(name));
    // qFatal ends the process, so callers can use the returned pointer without a null check.
    if (!control)
        qFatal("the window %s has no control %s of the expected kind", qPrintable(window.objectName()), name);
    return control;
}

// The main window's controls that the tests use.
struct MainForm
{
    explicit MainForm(const QWidget& window)
        : eHostIP(controlNamed<QComboBox>(window, "eHostIP"))
        , bScanCon(controlNamed<QPushButton>(window, "bScanCon"))
        , bGetConfig(controlNamed<QPushButton>(window, "bGetConfig"))
        , bUpdateCon(controlNamed<QPushButton>(window, "bUpdateCon"))
        , rAll(controlNamed<QRadioButton>(window, "rAll"))
        , rSelected(controlNamed<QRadioButton>(window, "rSelected"))
        , DBGrid3(controlNamed<QTableView>(window, "DBGrid3"))
        , DBGrid4(controlNamed<QTableView>(window, "DBGrid4"))
        , DBGrid2(controlNamed<QTableView>(window, "DBGrid2"))
        , PageControl1(controlNamed<QTabWidget>(window, "PageControl1"))
    {
    }

    // A const MainForm fixes these pointers, not the widgets behind them, so tests can still click
    // and edit.
    QComboBox* eHostIP;
    QPushButton* bScanCon;
    QPushButton* bGetConfig;
    QPushButton* bUpdateCon;
    QRadioButton* rAll;
    QRadioButton* rSelected;
    QTableView* DBGrid3;
    QTableView* DBGrid4;
    QTableView* DBGrid2;
    QTabWidget* PageControl1;
};

// The register dialog's controls.
struct RegisterForm
{
    explicit RegisterForm(const QWidget& dialog)
        : eMacID(controlNamed<QLineEdit>(dialog, "eMacID"))
        , eIP(controlNamed<QLineEdit>(dialog, "eIP"))
        , eName(controlNamed<QLineEdit>(dialog, "eName"))
        , ePort(controlNamed<QLineEdit>(dialog, "ePort"))
        , eParam(controlNamed<QLineEdit>(dialog, "eParam"))
        , Button1(controlNamed<QPushButton>(dialog, "Button1"))
        , Button12(controlNamed<QPushButton>(dialog, "Button12"))
    {
    }

    QLineEdit* eMacID;
    QLineEdit* eIP;
    QLineEdit* eName;
    QLineEdit* ePort;
    QLineEdit* eParam;
    QPushButton* Button1;  // Cancel
    QPushButton* Button12; // Register
};

} // namespace ostrik::testing
