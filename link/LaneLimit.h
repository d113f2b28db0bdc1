#pragma once

#include <QObject>

namespace ostrik {

// Exchanges at once when nobody asks for another number: ostrik-scan's --parallel, and
// the converters the window's analyzer search asks at once.
inline constexpr int DefaultLanes = 64;

// How many exchanges may run at once when more than one kind of work shares the lanes
// (ostrik-scan's configuration reads and analyzer searches under one --parallel): each
// exchange takes a place before it starts and gives it back when it has ended.
class LaneLimit : public QObject
{
    Q_OBJECT

public:
    explicit LaneLimit(int limit, QObject* parent = nullptr);

    int limit() const { return m_limit; }
    int inUse() const { return m_inUse; }

    // Takes a place; false when every place is taken.
    bool take();
    // Gives a place back; freed() follows from the event loop, once the exchange that
    // gave it has unwound. Whoever takes a place before then keeps it: the work that
    // follows an exchange on its lane goes first.
    void give();

signals:
    void freed();

private:
    int m_limit;
    int m_inUse = 0;
};

} // namespace ostrik
