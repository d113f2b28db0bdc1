/*
 * Sorts each QVariant into one of four kinds and lets that kind decide how the value is stored,
 * compared and ordered. prepareForStore() branches by kind, then by column affinity, and gives a
 * pair: what the row keeps and what is bound. sameValue() works on the variants directly, while
 * ValueOrder turns each value into an OrderKey first, so that compare() needs no collator.
 */
#include "Values.h"

#include "Failure.h"

#include <QByteArray>

#include <algorithm>
#include <optional>

namespace ostrik {

// Bool counts as an integer, so true is stored as 1 in a numeric column and equals the number 1 in
// sameValue().
bool holdsInteger(const QVariant& value)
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

QVariant cellData(const QVariant& value, int role)
{
    switch (role) {
    case Qt::DisplayRole:
        return valueKind(value) == ValueKind::Null ? QVariant(QString()) : value;
    // Editing keeps the null, so that it stays distinct from an empty text.
    case Qt::EditRole:
        return value;
    default:
        return {};
    }
}

namespace {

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
    // Checked by hand because toLongLong() would also accept blanks around the number. "+12" gives
    // 12 and "-" gives nothing; 9223372036854775808 passes this loop but overflows in the
    // conversion and gives nothing either.
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// Texts compared in place when both are held as QString, as they almost always are.
bool equalTexts(const QVariant& a, const QVariant& b)
{
    const int stringType = QMetaType::QString;
    if (a.metaType().id() == stringType && b.metaType().id() == stringType)
        return *static_cast<const QString*>(a.constData()) == *static_cast<const QString*>(b.constData());
    return a.toString() == b.toString();
}

StoredValue storeNumber(const QVariant& value, ColumnAffinity affinity)
{
    // A text column keeps a number as its text, as the file does (a real with 15 digits).
    if (affinity == ColumnAffinity::Text) {
        const QString text
            = holdsInteger(value) ? QString::number(value.toLongLong()) : QString::number(value.toDouble(), 'g', 15);
        return {text, text};
    }
    // Integers of each width become qlonglong. A real stays a real even for an integer column: 2.5
    // is not rounded here.
    const QVariant number = holdsInteger(value) ? QVariant(value.toLongLong()) : QVariant(value.toDouble());
    return {number, number};
}

StoredValue storeText(const QString& given, ColumnAffinity affinity, const QString& columnName)
{
    // Row and file may differ for a text: "ab" followed by two spaces stays so in the row, while
    // "ab" is bound.
    const QString held = textAsHeld(given);
    const QString written = textAsWritten(held);
    if (affinity != ColumnAffinity::Integer)
        return {held, written};
    // For an integer column, a text that is empty or holds nothing but blanks means null. Blanks
    // at the end are gone by now, so "12 " is stored as 12, whereas " 12" throws because of its
    // leading blank.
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
    // INT is tested before the text types, as in SQLite, so a type containing both, such as
    // CHARINT, is Integer. A column without a declared type ends up as Other.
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
    if (holdsInteger(value) || isFloating(value))
        return ValueKind::Number;
    if (value.metaType().id() == QMetaType::QByteArray)
        return ValueKind::Blob;
    // The fallback for types not named above, such as dates, which are then stored through
    // toString(). A null QString arrives here too, as its variant is valid.
    return ValueKind::Text;
}

QString textAsHeld(const QString& text)
{
    qsizetype end = text.indexOf(QChar(u'\0'));
    if (end < 0)
        end = text.size();
    // end was greater than the cap, so text[end] below still lies inside the text. A pair at 32766
    // and 32767 is dropped whole, leaving 32766 units.
    if (end > MaxTextLength) {
        end = MaxTextLength;
        // Half of a surrogate pair is no character: the file would get '?' in its place.
        if (text[end - 1].isHighSurrogate() && text[end].isLowSurrogate())
            --end;
    }
    return text.left(end);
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
    // Values of different kinds differ even when they look alike: the number 1 is not the text
    // "1".
    const ValueKind kind = valueKind(a);
    if (kind != valueKind(b))
        return false;
    switch (kind) {
    case ValueKind::Null:
        return true;
    case ValueKind::Number:
        // Two integers are compared in 64 bits, because a double cannot tell 9007199254740993 from
        // 9007199254740992. An integer against a real goes through double, so 2 equals 2.0.
        if (holdsInteger(a) && holdsInteger(b))
            return a.toLongLong() == b.toLongLong();
        return a.toDouble() == b.toDouble();
    case ValueKind::Blob:
        return a.toByteArray() == b.toByteArray();
    case ValueKind::Text:
        return equalTexts(a, b);
    }
    return false;
}

QString quotedIdentifier(const QString& name)
{
    QString quoted = name;
    // The name a"b becomes "a""b", which SQL reads as one identifier.
    quoted.replace(u'"', QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

ValueOrder::ValueOrder(const QLocale& locale)
    : m_collator(locale)
{
    m_collator.setCaseSensitivity(Qt::CaseSensitive);
    // Digits are ordered as characters, so the text "10" comes before "9".
    m_collator.setNumericMode(false);
    m_collator.setIgnorePunctuation(false);
}

OrderKey ValueOrder::key(const QVariant& value) const
{
    OrderKey key;
    key.kind = valueKind(value);
    switch (key.kind) {
    case ValueKind::Null:
        break;
    case ValueKind::Number:
        // Both number fields are filled for an integer, since compare() uses real as soon as the
        // other side is not integral.
        key.integral = holdsInteger(value);
        key.integer = value.toLongLong();
        key.real = value.toDouble();
        break;
    case ValueKind::Text:
        key.text = m_collator.sortKey(value.toString());
        break;
    case ValueKind::Blob:
        key.blob = value.toByteArray();
        break;
    }
    return key;
}

int ValueOrder::compare(const OrderKey& a, const OrderKey& b)
{
    // Relies on the declaration order of ValueKind: Number, Text, Blob, Null. Rearranging the
    // enumerators would change the order of the views.
    if (a.kind != b.kind)
        return a.kind < b.kind ? -1 : 1;
    switch (a.kind) {
    case ValueKind::Null:
        return 0;
    case ValueKind::Number:
        if (a.integral && b.integral)
            return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
        return a.real < b.real ? -1 : (a.real > b.real ? 1 : 0);
    case ValueKind::Text:
        // Both sort keys are set here, as key() makes one for each Text value. They compare
        // meaningfully when they come from the same collator settings.
        return a.text->compare(*b.text);
    case ValueKind::Blob:
        return a.blob.compare(b.blob);
    }
    return 0;
}

} // namespace ostrik
