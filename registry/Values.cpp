#include "Values.h"

#include "Failure.h"

#include <QByteArray>

#include <algorithm>
#include <optional>

namespace ostrik {

namespace {

bool isIntegral(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant& value)
{
    const int type = value.metaType().id();
    return type == QMetaType::Double || type == QMetaType::Float;
}

// A whole number: an optional sign and decimal digits that fit 64 bits.
std::optional<qlonglong> wholeNumber(const QString& text)
{
    qsizetype digitsFrom = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (digitsFrom == text.size())
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// Texts compared in place when both are held as QString, as they almost always are.
template<typename Compare>
auto withTexts(const QVariant& a, const QVariant& b, Compare compare)
{
    const int stringType = QMetaType::QString;
    if (a.metaType().id() == stringType && b.metaType().id() == stringType)
        return compare(*static_cast<const QString*>(a.constData()), *static_cast<const QString*>(b.constData()));
    return compare(a.toString(), b.toString());
}

StoredValue storeNumber(const QVariant& value, ColumnAffinity affinity)
{
    // A text column keeps a number as its text, as the file does.
    if (affinity == ColumnAffinity::Text) {
        const QString text = isIntegral(value) ? QString::number(value.toLongLong()) : QString::number(value.toDouble(), 'g', 17);
        return {text, text};
    }
    const QVariant number = isIntegral(value) ? QVariant(value.toLongLong()) : QVariant(value.toDouble());
    return {number, number};
}

StoredValue storeText(const QString& given, ColumnAffinity affinity, const QString& columnName)
{
    const QString held = textAsHeld(given);
    const QString written = textAsWritten(held);
    if (affinity != ColumnAffinity::Integer)
        return {held, written};
    if (written.isEmpty())
        return {};
    const std::optional<qlonglong> number = wholeNumber(written);
    if (!number)
        throw Failure(QStringLiteral("'%1' is not a valid integer value for column %2").arg(written, columnName));
    return {*number, *number};
}

} // namespace

ColumnAffinity affinityOfDeclaredType(const QString& declaredType)
{
    if (declaredType.contains(QLatin1String("INT"), Qt::CaseInsensitive))
        return ColumnAffinity::Integer;
    for (const char* textType : {"CHAR", "CLOB", "TEXT"}) {
        if (declaredType.contains(QLatin1String(textType), Qt::CaseInsensitive))
            return ColumnAffinity::Text;
    }
    return ColumnAffinity::Other;
}

ValueKind valueKind(const QVariant& value)
{
    if (!value.isValid() || value.metaType().id() == QMetaType::Nullptr)
        return ValueKind::Null;
    if (isIntegral(value) || isFloating(value))
        return ValueKind::Number;
    if (value.metaType().id() == QMetaType::QByteArray)
        return ValueKind::Blob;
    return ValueKind::Text;
}

QString textAsHeld(const QString& text)
{
    qsizetype end = text.indexOf(QChar(u'\0'));
    if (end < 0)
        end = text.size();
    return text.left(std::min<qsizetype>(end, MaxTextLength));
}

QString textAsWritten(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].unicode() <= 32)
        --end;
    return text.left(end);
}

StoredValue prepareForStore(const QVariant& value, ColumnAffinity affinity, const QString& columnName)
{
    switch (valueKind(value)) {
    case ValueKind::Null:
        return {};
    case ValueKind::Number:
        return storeNumber(value, affinity);
    case ValueKind::Blob:
        return {value, value};
    case ValueKind::Text:
        break;
    }
    return storeText(value.toString(), affinity, columnName);
}

bool sameValue(const QVariant& a, const QVariant& b)
{
    const ValueKind kind = valueKind(a);
    if (kind != valueKind(b))
        return false;
    switch (kind) {
    case ValueKind::Null:
        return true;
    case ValueKind::Number:
        if (isIntegral(a) && isIntegral(b))
            return a.toLongLong() == b.toLongLong();
        return a.toDouble() == b.toDouble();
    case ValueKind::Blob:
        return a.toByteArray() == b.toByteArray();
    case ValueKind::Text:
        return withTexts(a, b, [](const QString& x, const QString& y) { return x == y; });
    }
    return false;
}

QString quotedIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(u'"', QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

ValueOrder::ValueOrder(const QLocale& locale)
    : m_collator(locale)
{
    m_collator.setCaseSensitivity(Qt::CaseSensitive);
    m_collator.setNumericMode(false);
    m_collator.setIgnorePunctuation(false);
}

int ValueOrder::compare(const QVariant& a, const QVariant& b) const
{
    const ValueKind kindA = valueKind(a);
    const ValueKind kindB = valueKind(b);
    if (kindA != kindB)
        return kindA < kindB ? -1 : 1;
    switch (kindA) {
    case ValueKind::Null:
        return 0;
    case ValueKind::Number:
        if (isIntegral(a) && isIntegral(b)) {
            const qlonglong x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        } else {
            const double x = a.toDouble(), y = b.toDouble();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    case ValueKind::Blob:
        return a.toByteArray().compare(b.toByteArray());
    case ValueKind::Text:
        break;
    }
    return withTexts(a, b, [this](const QString& x, const QString& y) { return m_collator.compare(x, y); });
}

} // namespace ostrik
