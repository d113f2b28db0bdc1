#pragma once

#include <QString>

namespace ostrik {

// Whether two paths name one file on disk, whatever the paths say: symbolic links
// followed, relative or absolute, another name of the same file (a hard link, a bind
// mount) included. Compared by device and inode; false when either does not exist.
// Used to keep an output from ever being written over the registry file.
bool isSameExistingFile(const QString& first, const QString& second);

} // namespace ostrik
