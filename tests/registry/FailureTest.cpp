// The one way a failure becomes the operator's text, and the handler boundary that
// every command, timer, socket handler and start-up step runs in.

#include "Failure.h"

#include <QStringList>
#include <QTest>

#include <functional>
#include <new>

using namespace ostrik;

using Throwing = std::function<void()>;
// A test column keeps its values in a QVariant, which needs the function type known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(Throwing)

class FailureTest : public QObject
{
    Q_OBJECT

private slots:
    void anyExceptionBecomesText_data();
    void anyExceptionBecomesText();
    void workThatEndsNormallyReportsNothing();
};

void FailureTest::anyExceptionBecomesText_data()
{
    QTest::addColumn<Throwing>("work");
    QTest::addColumn<QString>("text");

    QTest::newRow("the tool's own failure")
        << Throwing([] { throw Failure(QStringLiteral("FOREIGN KEY constraint failed")); })
        << "FOREIGN KEY constraint failed";
    QTest::newRow("a failure's text, not its what()")
        << Throwing([] { throw Failure(QStringLiteral("Ölçer")); }) << "Ölçer";
    QTest::newRow("a standard exception") << Throwing([] { throw std::runtime_error("disk full"); }) << "disk full";
    // This is the what() of the standard library in use; the C++ standard leaves its wording to
    // the implementation.
    QTest::newRow("out of memory") << Throwing([] { throw std::bad_alloc(); }) << "std::bad_alloc";
    // An int has no what(), so a fixed text stands in for it.
    QTest::newRow("anything else") << Throwing([] { throw 42; }) << "Unknown failure";
}

void FailureTest::anyExceptionBecomesText()
{
    QFETCH(Throwing, work);
    QFETCH(QString, text);

    QStringList reported;
    // A false result means the work threw. Comparing the whole list also catches a failure
    // reported twice.
    const bool ranToEnd = runHandler(work, [&](const QString& failure) { reported.append(failure); });
    QVERIFY(!ranToEnd);
    QCOMPARE(reported, QStringList{text});

    // std::current_exception() holds an exception only while one is being handled, so the
    // conversion is called inside the catch block. The work throws afresh on this second call.
    try {
        work();
    } catch (...) {
        QCOMPARE(failureTextOf(std::current_exception()), text);
    }
}

void FailureTest::workThatEndsNormallyReportsNothing()
{
    // The count shows that the handler runs its work exactly once, besides returning true.
    int runs = 0;
    QStringList reported;
    QVERIFY(runHandler([&] { ++runs; }, [&](const QString& failure) { reported.append(failure); }));
    QCOMPARE(runs, 1);
    QVERIFY(reported.isEmpty());
}

QTEST_APPLESS_MAIN(FailureTest)
#include "FailureTest.moc"
