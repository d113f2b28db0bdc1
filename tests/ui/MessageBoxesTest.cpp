// The standard message boxes, the delete question, and the hook that answers them in tests.

#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace ostrik;

namespace {

// Holds copies of what the box showed. whenBoxAppears fills it while the box is still open, since
// the functions under test come back only after the box has closed. If no box was seen, the
// starting values stay and the comparisons fail.
struct ShownBox
{
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
};

// Waits for the next modal message box, notes how it looks and lets `answer` close it.
void whenBoxAppears(ShownBox* seen, std::function<void(QMessageBox*)> answer)
{
    // Call this before the code that opens the box. A modal box blocks its caller in an event loop
    // of its own, and the timer fires inside that loop.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, seen, answer] {
        // The cast gives null both when no modal widget is active and when it is some other kind
        // of window. The next tick then looks again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopping before the answer runs keeps it to one answer per call. The timer is in the
        // middle of its own signal, so it is deleted later rather than here.
        poll->stop();
        poll->deleteLater();
        seen->caption = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        // The mark of the shortcut key is dropped, so "&Cancel" and "Cancel" compare equal.
        for (QAbstractButton* button : box->buttons())
            seen->buttons.append(button->text().remove(u'&'));
        // The order of the buttons depends on the platform's layout. Sorted, the delete question
        // gives Cancel, OK everywhere.
        seen->buttons.sort();
        if (box->defaultButton())
            seen->defaultButton = box->defaultButton()->text().remove(u'&');
        // This comes last because the answer closes the box; everything has to be noted by then.
        answer(box);
    });
    poll->start(10);
}

using Answer = std::function<void(QMessageBox*)>;

} // namespace

// Makes the function type usable as a test data column. The macro specializes a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class MessageBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, also after a failed one. The recorders capture local
    // variables by reference and must not outlive them, and a recorder left in place would keep
    // the later tests' real boxes from appearing.
    void cleanup() { MessageBoxHook::clear(); }

    void finalPeriodIsAddedAfterCharactersAboveThePeriod_data();
    void finalPeriodIsAddedAfterCharactersAboveThePeriod();

    void hookRecordsBoxesInsteadOfShowingThem();
    void hookAnswersEachDeleteQuestionOnce();

    void standardMessageIsAnErrorWithOneOkButton();
    void deleteQuestionGoesOnOnlyWithOk_data();
    void deleteQuestionGoesOnOnlyWithOk();
};

// The last character is compared with the period by character code, not by its role in a sentence.
// The slash (U+002F) lies just above the period (U+002E) and gets one added; the hyphen (U+002D)
// lies just below and does not.
void MessageBoxesTest::finalPeriodIsAddedAfterCharactersAboveThePeriod_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty stays empty") << ""
                                       << "";
    QTest::newRow("letter") << "Connection refused"
                            << "Connection refused.";
    QTest::newRow("digit") << "Error 10061"
                           << "Error 10061.";
    QTest::newRow("period itself") << "Address in use."
                                   << "Address in use.";
    QTest::newRow("slash is above the period") << "a/"
                                               << "a/.";
    QTest::newRow("question mark is above the period") << "Why?"
                                                       << "Why?.";
    QTest::newRow("colon is above the period") << "Failed:"
                                               << "Failed:.";
    QTest::newRow("hyphen is below the period") << "a-"
                                                << "a-";
    QTest::newRow("comma is below the period") << "a,"
                                               << "a,";
    QTest::newRow("exclamation mark is below") << "Stop!"
                                               << "Stop!";
    QTest::newRow("closing parenthesis is below") << "(port 161)"
                                                  << "(port 161)";
    QTest::newRow("blank is below") << "trailing "
                                    << "trailing ";
    QTest::newRow("line break is below") << "two\nlines\n"
                                         << "two\nlines\n";
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("Größe") << QString::fromUtf8("Größe.");
}

void MessageBoxesTest::finalPeriodIsAddedAfterCharactersAboveThePeriod()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(withFinalPeriod(text), shown);
}

void MessageBoxesTest::hookRecordsBoxesInsteadOfShowingThem()
{
    QList<QPair<QString, QString>> boxes;
    MessageBoxHook::setRecorder([&](const QString& caption, const QString& text) { boxes.append({caption, text}); });

    showStandardMessage(QStringLiteral("unable to open database file"));
    showApplicationError(QStringLiteral("Could not bind socket. Address and port are already in use."));
    // No answer was set beforehand, so the recorded question counts as refused.
    QVERIFY(!confirmDelete(nullptr));

    const QList<QPair<QString, QString>> expected{
        {"Ostrik Device Manager", "unable to open database file."},
        {"Application Error", "Could not bind socket. Address and port are already in use."},
        {"Confirm", "Delete record?"},
    };
    QCOMPARE(boxes, expected);
}

void MessageBoxesTest::hookAnswersEachDeleteQuestionOnce()
{
    // Questions without a prepared answer are counted too: one answered yes, one unanswered and
    // one answered no make 3.
    int asked = 0;
    MessageBoxHook::setRecorder([&](const QString&, const QString&) { ++asked; });
    MessageBoxHook::setNextConfirmAnswer(true);
    QVERIFY(confirmDelete(nullptr));
    QVERIFY2(!confirmDelete(nullptr), "an answer is used up by one question");
    MessageBoxHook::setNextConfirmAnswer(false);
    QVERIFY(!confirmDelete(nullptr));
    QCOMPARE(asked, 3);

    MessageBoxHook::setNextConfirmAnswer(true);
    MessageBoxHook::clear();
    // clear() has removed the recorder as well. Without a new one the next question would open a
    // real box and wait for a user.
    MessageBoxHook::setRecorder([](const QString&, const QString&) {});
    QVERIFY2(!confirmDelete(nullptr), "clear() drops a pending answer");
}

void MessageBoxesTest::standardMessageIsAnErrorWithOneOkButton()
{
    ShownBox seen;
    whenBoxAppears(&seen, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    showStandardMessage(QStringLiteral("no such table: converter"));

    QCOMPARE(seen.caption, QStringLiteral("Ostrik Device Manager"));
    QCOMPARE(seen.text, QStringLiteral("no such table: converter."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QStringList{"OK"});

    // A fresh record is needed because whenBoxAppears appends to the button list instead of
    // replacing it.
    ShownBox early;
    whenBoxAppears(&early, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    showApplicationError(QStringLiteral("Could not bind socket"));
    QCOMPARE(early.caption, QStringLiteral("Application Error"));
    QCOMPARE(early.text, QStringLiteral("Could not bind socket."));
    QCOMPARE(early.icon, QMessageBox::Critical);
}

void MessageBoxesTest::deleteQuestionGoesOnOnlyWithOk_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("goesOn");
    // The key goes to the box and not to a button, so this row also depends on OK being the
    // default button.
    QTest::newRow("Enter presses OK") << Answer([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }) << true;
    QTest::newRow("OK clicked") << Answer([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); }) << true;
    QTest::newRow("Cancel clicked") << Answer([](QMessageBox* box) { box->button(QMessageBox::Cancel)->click(); })
                                    << false;
    QTest::newRow("Escape") << Answer([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }) << false;
    QTest::newRow("box closed") << Answer([](QMessageBox* box) { box->close(); }) << false;
}

void MessageBoxesTest::deleteQuestionGoesOnOnlyWithOk()
{
    QFETCH(Answer, answer);
    QFETCH(bool, goesOn);
    ShownBox seen;
    whenBoxAppears(&seen, answer);
    // The box opens, is noted and is answered within this call, so `seen` is complete for the
    // comparisons below.
    QCOMPARE(confirmDelete(nullptr), goesOn);
    QCOMPARE(seen.caption, QStringLiteral("Confirm"));
    QCOMPARE(seen.text, QStringLiteral("Delete record?"));
    QCOMPARE(seen.buttons, (QStringList{"Cancel", "OK"}));
    QCOMPARE(seen.defaultButton, QStringLiteral("OK"));
}

QTEST_MAIN(MessageBoxesTest)
#include "MessageBoxesTest.moc"
