#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace ostrik {

// A MAC address in the form the registry keys converters by (the form discovery
// stores): six upper-case hexadecimal pairs joined by "-". Accepts the pairs in any
// case joined by "-" or by ":" (one separator throughout), or twelve digits without
// separators; blanks around the whole are ignored. Anything else is no MAC address.
std::optional<QString> normalMacText(QStringView text);

} // namespace ostrik
