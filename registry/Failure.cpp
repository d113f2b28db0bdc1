/*
 * Turns exceptions into the text an operator reads and gives handlers one boundary, where
 * runHandler passes failureTextOf's result to the reporter.
 */
#include "Failure.h"

namespace ostrik {

QString failureTextOf(const std::exception_ptr& failure)
{
    // Failure derives from std::exception through std::runtime_error, so its handler must come
    // first; otherwise what() would be read in place of the QString.
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& known) {
        return known.text();
    } catch (const std::exception& standard) {
        return QString::fromLocal8Bit(standard.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

bool runHandler(const std::function<void()>& work, const FailureReporter& report)
{
    try {
        work();
        return true;
    } catch (...) {
        report(failureTextOf(std::current_exception()));
        return false;
    }
}

QString textWithFinalPeriod(const QString& text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

} // namespace ostrik
