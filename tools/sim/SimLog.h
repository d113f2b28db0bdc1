#pragma once

#include <QByteArray>
#include <QString>

namespace ostrik::sim {

// One line on stderr, stamped with the milliseconds since the simulator started.
void logLine(const QString& text);

// A line about one datagram or connection: logged unless the log is quiet.
void traceLine(const QString& text);
void setQuietLog(bool quiet);

QString hexText(const QByteArray& bytes, int limit = 64);

} // namespace ostrik::sim
