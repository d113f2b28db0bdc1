#pragma once

// Tests that bind or connect run in a network namespace of their own (unshare -n);
// these tell whether that is so and bring its loopback up.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <unistd.h>

namespace ostrik::testing {

inline QByteArray networkNamespaceOf(const QByteArray& link)
{
    char target[64] = {};
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

// The test is started by `unshare -n` or `ip netns exec`, which leave the process that
// started them (ctest, the test network script) in the namespace they came from.
// True only then: only then may a test bind well-known ports, broadcast or bring
// interfaces up.
inline bool inOwnNetworkNamespace()
{
    const QByteArray mine = networkNamespaceOf("/proc/thread-self/ns/net");
    const QByteArray starters = networkNamespaceOf("/proc/" + QByteArray::number(::getppid()) + "/ns/net");
    return !mine.isEmpty() && !starters.isEmpty() && mine != starters;
}

// In a namespace of the test's own (unshare -n), loopback starts down.
inline bool bringLoopbackUp()
{
    return inOwnNetworkNamespace()
        && QProcess::execute(
               QStringLiteral("ip"),
               {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")})
        == 0;
}

} // namespace ostrik::testing
