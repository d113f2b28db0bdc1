#pragma once

#include <QByteArray>
#include <QCollator>
#include <QString>
#include <QVariant>

#include <optional>

// How registry values are read, written, compared and ordered. A null column value
// is an invalid QVariant; a null QString is an empty text, not a null.
namespace ostrik {

inline constexpr int MaxTextLength = 32767;

// SQLite's affinity rule on a column's declared type, as far as the registry needs it.
enum class ColumnAffinity { Integer, Text, Other };
ColumnAffinity affinityOfDeclaredType(const QString& declaredType);

enum class ValueKind { Number, Text, Blob, Null };
ValueKind valueKind(const QVariant& value);
bool holdsInteger(const QVariant& value);

// A cell as the views' models give it: for display a null is an empty text.
QVariant cellData(const QVariant& value, int role);

// A text as the registry holds it: ending at its first zero character, at most
// MaxTextLength UTF-16 units, never ending in half of a surrogate pair.
QString textAsHeld(const QString& text);

// A held text as it goes into the file: characters of code 32 or below at its end
// are left off.
QString textAsWritten(const QString& text);

// A value given for a column, resolved before anything is sent: what the row holds
// afterwards and what is bound in the statement.
struct StoredValue
{
    QVariant rowValue;
    QVariant boundValue;
};

// Throws Failure for a text that an integer column cannot take.
StoredValue prepareForStore(const QVariant& value, ColumnAffinity affinity, const QString& columnName);

// Same kind and same value; texts compare character by character.
bool sameValue(const QVariant& a, const QVariant& b);

// "name" with inner quotes doubled.
QString quotedIdentifier(const QString& name);

// A value's place in the views' order, worked out once so that sorting and searching
// compare cheaply.
struct OrderKey
{
    ValueKind kind = ValueKind::Null;
    bool integral = false;
    qlonglong integer = 0;
    double real = 0;
    std::optional<QCollatorSortKey> text;
    QByteArray blob;
};

// The views' ascending order: numbers, then texts in the locale's case-sensitive
// linguistic order, then blobs, then nulls.
class ValueOrder
{
public:
    explicit ValueOrder(const QLocale& locale = QLocale());
    OrderKey key(const QVariant& value) const;
    static int compare(const OrderKey& a, const OrderKey& b);

private:
    QCollator m_collator;
};

} // namespace ostrik
