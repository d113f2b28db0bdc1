/*
 * Finds a column name in two passes, so that an exact match beats an earlier one differing only in
 * case.
 */
#include "Columns.h"

namespace ostrik {

int columnIndexIn(const QStringList& names, const QString& name)
{
    if (const qsizetype exact = names.indexOf(name); exact >= 0)
        return int(exact);
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace ostrik
