#pragma once

// The whole tool run inside the tool namespace of a private test network, driven
// through its window as an operator would.

#include "TestNetwork.h"
#include "ToolFixture.h"

#include "ConverterView.h"
#include "data.h"
#include "uMain.h"

#include <QElapsedTimer>
#include <QHash>

namespace ostrik::testing {

inline QString simMac(int k)
{
    return QStringLiteral("00-1A-2B-00-00-%1").arg(k, 2, 16, QLatin1Char('0')).toUpper();
}

// What a poll did, converter by converter.
struct PollRecord
{
    QList<qint64> order;                 // converters in the order their exchanges began
    QHash<qint64, qint64> durationMs;    // exchange start to end
    QHash<qint64, QStringList> messages; // boxes shown while that converter was polled
    qint64 totalMs = 0;
};

inline void pressScanAndWait(ToolFixture& tool)
{
    const MainForm form(*tool.program->fMain());
    form.eHostIP->setEditText(toolIp());
    QTest::mouseClick(form.bScanCon, Qt::LeftButton);
    QVERIFY(!form.bScanCon->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(form.bGetConfig->isEnabled(), 15000);
}

// Presses Get Config and records the poll until the commands come back.
inline PollRecord pressGetConfigAndWait(ToolFixture& tool, int timeoutMs)
{
    const MainForm form(*tool.program->fMain());
    ToolState& toolState = tool.program->toolState();
    PollRecord record;
    QHash<qint64, QElapsedTimer> started;
    qint64 current = -1;
    const qsizetype messagesBefore = tool.messages.size();
    auto takeMessages = [&] {
        for (qsizetype i = messagesBefore; i < tool.messages.size(); ++i)
            record.messages[current].append(tool.messages.at(i).text);
        tool.messages.resize(messagesBefore);
    };
    QMetaObject::Connection onStart = QObject::connect(&toolState, &ToolState::exchangeStarted, [&](qint64 id) {
        current = id;
        record.order.append(id);
        started[id].start();
    });
    QMetaObject::Connection onEnd = QObject::connect(&toolState, &ToolState::exchangeFinished,
                                                     [&](qint64 id) { record.durationMs[id] = started[id].elapsed(); });
    QMetaObject::Connection onFailure = QObject::connect(&toolState, &ToolState::failureToReport, takeMessages);

    QElapsedTimer total;
    total.start();
    QTest::mouseClick(form.bGetConfig, Qt::LeftButton);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(form.bGetConfig->isEnabled(), timeoutMs); }();
    record.totalMs = total.elapsed();
    takeMessages();
    QObject::disconnect(onStart);
    QObject::disconnect(onEnd);
    QObject::disconnect(onFailure);
    return record;
}

} // namespace ostrik::testing
