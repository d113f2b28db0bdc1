#pragma once

#include "ConfigExchange.h"

#include <QObject>
#include <QString>

namespace ostrik {

class ConverterView;

// One lane of the configuration poll: one exchange at a time with one converter
// (SendBin), and the decoding of its reply into the registry (islem).
class PollLane : public QObject
{
    Q_OBJECT

public:
    explicit PollLane(ConverterView& converters, QObject* parent = nullptr);

    bool isBusy() const { return m_exchange.isRunning(); }
    qint64 converterId() const { return m_converterId; }

    // Starts the exchange with that converter: its address, port 9760, a fresh request.
    void poll(qint64 converterId, const QString& host);

    // Decodes ReplyBuffer and, when it names the address the lane connected to and the
    // MAC address of the converter the registry holds at that address, stores its
    // configuration in that converter's row.
    void islem();
    const QByteArray& ReplyBuffer() const { return m_exchange.ReplyBuffer(); }

signals:
    void converterUpdated(qint64 converterId);
    // A failure after the connection was made, while sending or reading.
    void failed(const QString& text);
    // The exchange has ended. storeFailure: why the reply could not be stored (empty
    // when it was, or when there was nothing to store), told once the connection is closed.
    void finished(qint64 converterId, const QString& storeFailure);

private:
    void onReplyReceived();

    ConverterView& m_converters;
    ConfigExchange m_exchange;
    qint64 m_converterId = -1;
    QString m_host;
    QString m_storeFailure;
};

} // namespace ostrik
