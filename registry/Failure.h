#pragma once

#include <QString>

#include <exception>
#include <functional>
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

// A failure's text as the window shows it in its message box: a final "." is added
// when the text ends in a character whose code is above that of the period (the
// engine's "database is locked" reads "database is locked."); empty stays empty.
QString textWithFinalPeriod(const QString& text);

// The operator's text of any exception: a Failure's own text, a standard exception's
// what(), and a fixed text for anything else.
QString failureTextOf(const std::exception_ptr& failure);

// What a handler does with the text of a failure that ended it.
using FailureReporter = std::function<void(const QString& text)>;

// The handler boundary: runs one handler's work; whatever it throws ends the work and
// its text goes to report, so that no exception crosses a slot or the event loop.
// True when the work ran to its end.
bool runHandler(const std::function<void()>& work, const FailureReporter& report);

} // namespace ostrik
