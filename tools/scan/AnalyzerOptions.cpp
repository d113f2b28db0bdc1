/*
 * Turns the analyzer part of an already parsed command line into an AnalyzerOptions, or throws
 * Failure with a message that names the option. The switch --analyzers is looked at first: without
 * it the dependent options are refused and the defaults go back. With it, a value that was not
 * given leaves the struct's own default standing.
 */
#include "AnalyzerOptions.h"

#include "Failure.h"
#include "UnitList.h"

#include <QCommandLineParser>

namespace ostrik::scan {

namespace {

// Each of these takes one value: given twice it is refused, as the other single options are.
QString lastValue(const QCommandLineParser& parser, const QString& name)
{
    const QStringList values = parser.values(name);
    if (values.size() > 1)
        throw Failure(QStringLiteral("--%1 given more than once (%2): it takes one value").arg(name, values.join(u", ")));
    return values.isEmpty() ? QString() : values.last();
}

} // namespace

AnalyzerOptions analyzerOptions(const QCommandLineParser& parser)
{
    AnalyzerOptions options;
    options.enabled = parser.isSet(QStringLiteral("analyzers"));
    if (!options.enabled) {
        // Refused rather than ignored, so that nobody takes a run without --analyzers for one that
        // used these values.
        for (const char* name : {"units", "framing", "unit-timeout", "identify"}) {
            if (parser.isSet(QLatin1String(name)))
                throw Failure(QStringLiteral("--%1 needs --analyzers").arg(QLatin1String(name)));
        }
        return options;
    }
    if (parser.isSet(QStringLiteral("units"))) {
        const QString text = lastValue(parser, QStringLiteral("units"));
        QString error;
        // An empty result means the text did not parse; error then holds the reason that goes into
        // the message.
        const auto units = parseUnitList(text, &error);
        if (!units)
            throw Failure(QStringLiteral("--units %1: %2").arg(text, error));
        options.units = *units;
    }
    if (parser.isSet(QStringLiteral("framing"))) {
        const QString text = lastValue(parser, QStringLiteral("framing"));
        // "auto" assigns nothing: framing stays without a value, which is how the settings express
        // it.
        if (text == QLatin1String("tcp"))
            options.framing = Framing::Tcp;
        else if (text == QLatin1String("rtu"))
            options.framing = Framing::Rtu;
        else if (text != QLatin1String("auto"))
            throw Failure(QStringLiteral("--framing %1: not auto, tcp or rtu").arg(text));
    }
    if (parser.isSet(QStringLiteral("unit-timeout"))) {
        const QString text = lastValue(parser, QStringLiteral("unit-timeout"));
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        // Both ends are allowed: 1 and 60000 pass, 0 and 60001 are refused.
        if (!ok || value < 1 || value > MaxUnitTimeoutMs)
            throw Failure(QStringLiteral("--unit-timeout %1: not a whole number from 1 to %2").arg(text).arg(MaxUnitTimeoutMs));
        options.unitTimeoutMs = value;
    }
    options.identify = parser.isSet(QStringLiteral("identify"));
    return options;
}

} // namespace ostrik::scan
