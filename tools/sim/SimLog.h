#pragma once

#include <QByteArray>
#include <QString>

namespace ostrik::sim {

// One line on stderr, stamped with the milliseconds since the simulator started.
void logLine(const QString& text);

QString hexText(const QByteArray& bytes, int limit = 64);

} // namespace ostrik::sim
