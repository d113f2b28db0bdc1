#pragma once

#include <QString>
#include <stdexcept>

namespace ostrik {

// Every failure of the tool travels as a Failure carrying the text the operator
// is shown; handlers catch it at their boundary and report it there.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString& text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }

    const QString& text() const noexcept { return m_text; }

private:
    QString m_text;
};

} // namespace ostrik
