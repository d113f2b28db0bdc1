#pragma once

#include "Codecs.h"
#include "ConfigExchange.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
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
//
// At the fast pace a lane does not stand idle while a converter leaves its connection
// unanswered: once the attempt has outlasted its grace (ConfigExchange::connectLingering),
// the turn moves beside the lane and the lane is free for the next converter (movedBeside()).
// The parked turn goes on with its whole time-out; should the connection be made after
// all, its exchange goes on beside the lane to its end, with the same steps, time-outs
// and decoding. Nor does a lane stand idle while a connected converter is given its
// moment before the request (ConfigExchange::PeerSettleFastMs): once the connection is
// made (ConfigExchange::connected), the turn asks and reads beside the lane, which
// connects to the next converter meanwhile. A lane holds at most one turn of each kind
// beside it: another that lingers, or is connected, while one of its kind is beside the
// lane keeps the lane until that one ends, then moves beside it. So a lane never has more
// than three connections open, and each converter still gets one turn.
class PollLane : public QObject
{
    Q_OBJECT

public:
    explicit PollLane(ConverterView& converters, QObject* parent = nullptr);
    ~PollLane() override;

    void setPace(ConfigExchange::Pace pace) { m_pace = pace; }
    // A turn runs on the lane: it takes no other until that one ends or moves beside it.
    bool isBusy() const { return bool(m_onLane); }
    // A turn runs on the lane or beside it.
    bool isRunning() const { return m_onLane || m_parked || m_asking; }

    // Starts the exchange with that converter on the idle lane: its address, port 9760, a
    // fresh request.
    void poll(qint64 converterId, const QString& host);

    // The turn that ended latest, complete once finished() was emitted: the converter,
    // the address it was asked at, how it ended, how long it ran, and whether it ended
    // beside the lane.
    qint64 converterId() const;
    const QString& host() const;
    const PollOutcome& outcome() const;
    qint64 tookMs() const;
    bool endedBeside() const;

    // Runs store, which looks the decoded reply's converter up and stores its values, in
    // the scope the caller needs around it (the survey: a transaction that the stores of
    // every lane share for a while). Without one, each store is the registry's own.
    using StoreScope = std::function<void(const std::function<void()>& store)>;
    void setStoreScope(StoreScope scope) { m_storeScope = std::move(scope); }

signals:
    void converterUpdated(qint64 converterId);
    // A failure after the connection was made, while sending or reading.
    void failed(const QString& text);
    // The lane's turn has moved beside it (lingering or connected): the lane is idle again.
    void movedBeside(qint64 converterId);
    // An exchange has ended, on the lane or beside it. storeFailure: why the reply could
    // not be stored (empty when it was, or when there was nothing to store), told once
    // the connection is closed.
    void finished(qint64 converterId, const QString& storeFailure);

private:
    struct Turn;

    // Decodes the turn's ReplyBuffer and, when it names the address the lane connected to
    // and the MAC address of the converter that was asked, stores its configuration in
    // that converter's row. A reply counts only for the converter it was asked for: where
    // two converters share an address, whichever answers cannot give its values to the
    // other's row, nor have them stored twice in its own.
    void islem(Turn& turn);
    void storeReply(qint64 converterId, const QString& host, const ConfigReply& reply, PollOutcome& outcome);
    void onReplyReceived(Turn& turn);
    void onTurnWaits(Turn& turn);
    void onTurnFinished(Turn& turn);
    void moveBeside(std::unique_ptr<Turn>& room);
    void moveBesideWhereRoom();
    std::unique_ptr<Turn>& slotOf(const Turn& turn);

    ConverterView& m_converters;
    ConfigExchange::Pace m_pace = ConfigExchange::Pace::Window;
    std::unique_ptr<Turn> m_onLane;
    std::unique_ptr<Turn> m_parked; // a connection attempt that lingers
    std::unique_ptr<Turn> m_asking; // a connected converter asked and read
    std::unique_ptr<Turn> m_ended;
    StoreScope m_storeScope;
};

} // namespace ostrik
