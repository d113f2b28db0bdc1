#pragma once

#include "ConfigExchange.h"

#include <QList>
#include <QObject>
#include <QString>

namespace ostrik {

class ConverterView;

// The configuration read of every converter that answered a scan: the poll list is
// fixed once, then each poll tick runs one exchange, one converter at a time.
class ConfigPoll : public QObject
{
    Q_OBJECT

public:
    explicit ConfigPoll(ConverterView& converters, QObject* parent = nullptr);

    // The converters whose IPAddressAct is not the empty text (a null counts as not
    // empty), in the view's order at this moment.
    void fixPollList();
    bool isDone() const { return m_next >= m_pollList.size(); }
    bool isExchangeRunning() const { return m_exchange.isRunning(); }
    // Starts the exchange with the next converter still in the registry.
    void pollNext();
    // A poll tick came while an exchange ran. Ticks do not pile up: one is kept, and
    // pendingTickDue() hands it on as soon as the exchange has ended.
    void keepPendingTick() { m_tickPending = true; }

    // Decodes ReplyBuffer and stores a matching reply in the registry.
    void islem();

    ConfigExchange& exchange() { return m_exchange; }

signals:
    void exchangeStarted(qint64 converterId);
    void pendingTickDue();
    void failed(const QString& text);   // to be reported to the operator

private:
    void onReplyReceived();
    void onExchangeFinished();

    ConverterView& m_converters;
    ConfigExchange m_exchange;
    QList<qint64> m_pollList;
    qsizetype m_next = 0;
    QString m_pendingFailure;
    bool m_tickPending = false;
};

} // namespace ostrik
