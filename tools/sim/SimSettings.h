#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QList>
#include <QModbusPdu>
#include <QStringList>
#include <optional>

#include "ModbusFrames.h"
#include <vector>

namespace ostrik::sim {

// How the simulated converter treats a TCP connection on its configuration port.
enum class TcpMode {
    Normal,      // read the 55-byte request, reply 55 bytes, stay open until the peer closes
    Refuse,      // no listening socket: connections are refused
    Silent,      // no listening socket; the test network drops the SYNs
    Close,       // read the request, close without sending
    Reset,       // read the request, reset the connection
    ReplyClose,  // reply, then close
    Short,       // reply 54 bytes
    Long,        // reply 56 bytes
    Split,       // reply in several segments with small pauses
    Late,        // reply only after 2500 ms
    OtherIp,     // reply carries another IP than the one the converter was reached at
    OtherMac,    // reply carries a MAC that differs in its last byte
    Flood,       // after the request, send 1 MiB
    CloseAtOnce, // accept and close straight away, before any request
    ResetAtOnce, // accept and reset straight away, before any request
};

// Where the discovery reply goes.
enum class AnswerTo {
    Unicast,   // back to the requester's address and port
    Broadcast, // to 255.255.255.255, at the requester's port
    Directed,  // to the broadcast address of the converter's own subnet, at the requester's port
};

// What a number that no analyzer uses gets back.
enum class AbsentReply {
    Silent,  // nothing, as on a serial line
    Gateway, // exception 0x0B, as a MODBUS TCP gateway answers for a device that is silent
};

// The analyzers behind the converter, as its MODBUS port shows them.
struct ModbusSettings
{
    bool enabled = false;
    Framing framing = Framing::Tcp;
    QList<int> analyzers;
    AbsentReply absent = AbsentReply::Silent;
    bool serialDelay = true; // replies take the serial line's time at the converter's baud rate
    bool oneConnection = false;
    bool everyNumber = false; // every number answers, as a gateway set to answer for absent devices
    bool echo = false;        // RTU: the request comes back before the reply
    QList<int> busyNumbers;   // answered busyCode busyCount times on each connection first
    QModbusPdu::ExceptionCode busyCode = QModbusPdu::GatewayPathUnavailable;
    int busyCount = 1;
    QList<int> exceptionNumbers; // analyzers that refuse the register with exceptionCode
    QModbusPdu::ExceptionCode exceptionCode = QModbusPdu::IllegalDataAddress;
    QList<int> badCrcNumbers; // RTU replies whose CRC is wrong
    QList<int> otherNumbers;  // replies that carry the next number instead
    QList<int> garbageNumbers;
    QList<int> closeNumbers; // asking one of these closes the connection
    QList<int> resetNumbers; // asking one of these resets it
    QList<int> lateNumbers;  // these answer lateMs later than the line would
    int lateMs = 0;
    QByteArray vendor; // device identification; none: the analyzers refuse it
    QByteArray product;
    QByteArray revision;
};

struct SimSettings
{
    QByteArray name;                     // 15 bytes, zero-padded
    QByteArray configName;               // name in the configuration reply, 15 bytes
    QByteArray mac;                      // 6 bytes
    std::optional<QByteArray> configMac; // MAC in the configuration reply when not mac
    QByteArray trailer;                  // the 4 last bytes of the discovery reply
    quint8 filler = 0xA5;                // the configuration reply's uninterpreted bytes
    std::optional<QHostAddress> reportedIp;
    quint8 dhcp = 0;
    quint8 baudCode = 6;
    quint8 dataBits = 8;
    quint8 parityCode = 1;
    quint8 stopBits = 1;
    quint16 reportedPort = 502;
    quint16 udpPort = 30303;
    quint16 tcpPort = 9760;
    bool discovery = true;
    int discoveryRepeat = 1;
    int floodCount = 0;
    int floodMacs = 1;
    TcpMode tcpMode = TcpMode::Normal;
    AnswerTo answerTo = AnswerTo::Unicast;
    // A converter of a site has an address of its own and a number from 1;
    // the single converter has neither and answers on every address.
    std::optional<QHostAddress> address;
    int number = 0;
    ModbusSettings modbus;
};

// Everything the command line asks for: one converter, or a site of many.
struct SimPlan
{
    std::vector<SimSettings> converters; // exactly one unless site is set
    bool site = false;
    bool list = false;     // print the converters before "ready"
    bool listOnly = false; // print them and end, binding nothing
    bool quiet = false;    // no line per datagram or connection
};

QString tcpModeName(TcpMode mode);
QString answerToName(AnswerTo answerTo);

// Reads the command line (and the --config file it names); on a bad value
// prints the reason and exits with code 2.
SimPlan parseSettings(const QStringList& arguments);

// Prints "ostrik-sim: MESSAGE" on stderr and exits with code 2.
[[noreturn]] void usageError(const QString& message);

// A device name field (15 bytes, zero-padded) from Latin-1 text; a text that
// is not Latin-1 or too long is a usage error of the named option.
QByteArray latin1NameField(const QString& option, const QString& text);

} // namespace ostrik::sim
