#include "PollLane.h"

#include "ConverterView.h"
#include "Failure.h"

#include <QElapsedTimer>

#include <memory>
#include <utility>

namespace ostrik {

// One converter's exchange and what became of it.
struct PollLane::Turn
{
    std::unique_ptr<ConfigExchange> exchange = std::make_unique<ConfigExchange>();
    qint64 converterId = -1;
    QString host;
    PollOutcome outcome;
    QString storeFailure;
    QElapsedTimer clock;
    qint64 tookMs = 0;
    bool beside = false;
};

namespace {

const QString NoHost;
const PollOutcome NoOutcome;

} // namespace

PollLane::PollLane(ConverterView& converters, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
{
}

PollLane::~PollLane() = default;

void PollLane::poll(qint64 converterId, const QString& host)
{
    m_onLane = std::make_unique<Turn>();
    Turn& turn = *m_onLane;
    turn.converterId = converterId;
    turn.host = host;
    turn.clock.start();
    turn.exchange->setPace(m_pace);
    connect(turn.exchange.get(), &ConfigExchange::replyReceived, this, [this, &turn] { onReplyReceived(turn); });
    connect(turn.exchange.get(), &ConfigExchange::failed, this, &PollLane::failed);
    connect(turn.exchange.get(), &ConfigExchange::connectLingering, this, [this, &turn] { onTurnWaits(turn); });
    connect(turn.exchange.get(), &ConfigExchange::connected, this, [this, &turn] { onTurnWaits(turn); });
    connect(turn.exchange.get(), &ConfigExchange::finished, this, [this, &turn] { onTurnFinished(turn); });
    turn.exchange->SendBin(host, ConfigPort, ConfigRequest());
}

qint64 PollLane::converterId() const
{
    return m_ended ? m_ended->converterId : -1;
}

const QString& PollLane::host() const
{
    return m_ended ? m_ended->host : NoHost;
}

const PollOutcome& PollLane::outcome() const
{
    return m_ended ? m_ended->outcome : NoOutcome;
}

qint64 PollLane::tookMs() const
{
    return m_ended ? m_ended->tookMs : 0;
}

bool PollLane::endedBeside() const
{
    return m_ended && m_ended->beside;
}

// The lane's turn lingers or is connected: it moves beside the lane when there is room.
void PollLane::onTurnWaits(Turn& turn)
{
    if (&turn == m_onLane.get())
        moveBesideWhereRoom();
}

void PollLane::moveBeside(std::unique_ptr<Turn>& room)
{
    room = std::move(m_onLane);
    room->beside = true;
    emit movedBeside(room->converterId);
}

// The lane's turn moves beside it when the room of its kind is free.
void PollLane::moveBesideWhereRoom()
{
    if (!m_onLane)
        return;
    const ConfigExchange& exchange = *m_onLane->exchange;
    if (!m_parked && exchange.isLingering())
        moveBeside(m_parked);
    else if (!m_asking && exchange.isConnected())
        moveBeside(m_asking);
}

std::unique_ptr<PollLane::Turn>& PollLane::slotOf(const Turn& turn)
{
    if (&turn == m_onLane.get())
        return m_onLane;
    return &turn == m_parked.get() ? m_parked : m_asking;
}

void PollLane::onTurnFinished(Turn& turn)
{
    std::unique_ptr<Turn>& slot = slotOf(turn);
    // Kept until the next turn ends: the caller reads it in finished(). Its exchange goes
    // once the event loop is back where it was: a caller's message box may run the loop
    // while an exchange is still unwinding from the signal that ended it.
    if (m_ended) {
        ConfigExchange* ended = m_ended->exchange.release();
        ended->disconnect(this);
        ended->setParent(this); // gone with the lane at the latest
        ended->deleteLater();
    }
    m_ended = std::move(slot);
    turn.tookMs = turn.clock.elapsed();
    turn.outcome.ending = turn.exchange->ending();
    if (turn.outcome.ending == ConfigExchange::Ending::Failed)
        turn.outcome.localFailure = turn.exchange->localFailureText();
    if (turn.outcome.reply == PollOutcome::Reply::NotStored)
        turn.outcome.localFailure = turn.storeFailure;
    emit finished(turn.converterId, std::exchange(turn.storeFailure, QString()));
    moveBesideWhereRoom();
}

void PollLane::islem(Turn& turn)
{
    const QByteArray& replyBuffer = turn.exchange->ReplyBuffer();
    const std::optional<ConfigReply> reply = decodeConfigReply(replyBuffer);
    if (!reply) {
        turn.outcome.reply = replyBuffer.isEmpty() ? PollOutcome::Reply::None : PollOutcome::Reply::WrongSize;
        return;
    }
    // Kept by value: a scope may have to store it again (StoreBatch), after the turn has
    // ended; only the first store tells the turn's outcome.
    const auto store = [this, converterId = turn.converterId, host = turn.host, reply = *reply, outcome = &turn.outcome,
                        first = std::make_shared<bool>(true)] {
        PollOutcome again;
        storeReply(converterId, host, reply, std::exchange(*first, false) ? *outcome : again);
    };
    if (m_storeScope)
        m_storeScope(store);
    else
        store();
}

void PollLane::storeReply(qint64 converterId, const QString& host, const ConfigReply& reply, PollOutcome& outcome)
{
    outcome.reply = PollOutcome::Reply::OtherDevice;
    outcome.config.reset();
    outcome.replyIp = reply.ipText;
    outcome.replyMac = reply.macText;
    // Looked up by the address the reply names, as always (it leaves the view ordered by
    // actual address); but the row that takes the reply is the one that was asked, and
    // only when the reply names its MAC and the address it was reached at. The first row
    // holding that address may be another converter's that shares it.
    // That first row is nearly always the converter's own: then it needs no search through
    // the rows for its ID.
    const bool currentIsAsked = m_converters.lookUpByActualIp(reply.ipText) && m_converters.currentId() == converterId;
    const int position = currentIsAsked ? m_converters.currentRow() : m_converters.positionOfId(converterId);
    if (reply.ipText != host || position < 0
        || m_converters.value(position, ConverterColumn::MacAddress).toString() != reply.macText)
        return;
    if (m_converters.value(position, ConverterColumn::IPAddressAct).toString() != host) {
        outcome.reply = PollOutcome::Reply::NotHeld;
        outcome.config = reply;
        return;
    }
    outcome.reply = PollOutcome::Reply::NotStored;
    const ConverterValues values{
        {ConverterColumn::DeviceNameAct, reply.deviceName},     {ConverterColumn::DHCPAct, qint64(reply.dhcp)},
        {ConverterColumn::PortAct, qint64(reply.port)},         {ConverterColumn::MODBUSParAct, reply.serialParams},
        {ConverterColumn::Status, QStringLiteral("Connected")},
    };
    if (currentIsAsked)
        m_converters.editAndStore(values);
    else
        m_converters.editAndStoreById(converterId, values);
    outcome.reply = PollOutcome::Reply::Stored;
    outcome.config = reply;
    emit converterUpdated(converterId);
}

void PollLane::onReplyReceived(Turn& turn)
{
    // Told once the connection is closed, so the exchange has ended by then.
    runHandler([this, &turn] { islem(turn); }, [&turn](const QString& text) { turn.storeFailure = text; });
}

} // namespace ostrik
