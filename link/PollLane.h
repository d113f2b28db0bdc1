#pragma once

#include "Codecs.h"
#include "ConfigExchange.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace ostrik {

class ConverterView;

// How one converter's turn ended, for a caller that accounts for every converter.
struct PollOutcome
{
    // What became of the reply, when one was received.
    enum class Reply {
        None,        // nothing was received
        WrongSize,   // not the 55 bytes of a configuration reply
        OtherDevice, // names another address or MAC than the converter that was asked
                     // (replyIp and replyMac say which)
        Stored,      // stored in the converter's row
        NotHeld,     // its own reply, not stored: the registry holds the converter at
                     // another address (a MAC that answered from two addresses)
        NotStored,   // the registry refused it (storeFailure says why)
    };

    ConfigExchange::Ending ending = ConfigExchange::Ending::NoAnswer;
    Reply reply = Reply::None;
    std::optional<ConfigReply> config; // the reply, when it was stored or NotHeld
    // The address and MAC a 55-byte reply named, whatever became of it: for a converter
    // that shares its address with another, the one that answered in its place.
    QString replyIp;
    QString replyMac;
    // Why an exchange that ended Failed failed on this machine (ConfigExchange), or why
    // the registry refused the reply (NotStored).
    QString localFailure;
};

// One lane of the configuration poll: one exchange at a time with one converter
// (SendBin), and the decoding of its reply into the registry (islem).
class PollLane : public QObject
{
    Q_OBJECT

public:
    explicit PollLane(ConverterView& converters, QObject* parent = nullptr);

    void setPace(ConfigExchange::Pace pace) { m_exchange.setPace(pace); }
    bool isBusy() const { return m_exchange.isRunning(); }
    qint64 converterId() const { return m_converterId; }
    const QString& host() const { return m_host; }

    // Starts the exchange with that converter: its address, port 9760, a fresh request.
    void poll(qint64 converterId, const QString& host);

    // Decodes ReplyBuffer and, when it names the address the lane connected to and the
    // MAC address of the converter that was asked, stores its configuration in that
    // converter's row. A reply counts only for the converter it was asked for: where
    // two converters share an address, whichever answers cannot give its values to the
    // other's row, nor have them stored twice in its own.
    void islem();
    const QByteArray& ReplyBuffer() const { return m_exchange.ReplyBuffer(); }

    // How the latest turn ended; complete once finished() was emitted.
    const PollOutcome& outcome() const { return m_outcome; }

    // Runs store, which looks the decoded reply's converter up and stores its values, in
    // the scope the caller needs around it (the survey: a transaction that the stores of
    // every lane share for a while). Without one, each store is the registry's own.
    using StoreScope = std::function<void(const std::function<void()>& store)>;
    void setStoreScope(StoreScope scope) { m_storeScope = std::move(scope); }

signals:
    void converterUpdated(qint64 converterId);
    // A failure after the connection was made, while sending or reading.
    void failed(const QString& text);
    // The exchange has ended. storeFailure: why the reply could not be stored (empty
    // when it was, or when there was nothing to store), told once the connection is closed.
    void finished(qint64 converterId, const QString& storeFailure);

private:
    void onReplyReceived();
    void storeReply(const ConfigReply& reply);

    ConverterView& m_converters;
    ConfigExchange m_exchange;
    qint64 m_converterId = -1;
    QString m_host;
    QString m_storeFailure;
    PollOutcome m_outcome;
    StoreScope m_storeScope;
};

} // namespace ostrik
