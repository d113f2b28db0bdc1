/*
 * Decides whether two paths reach one file by comparing device and inode together, since an inode
 * number is unique only within its device.
 */
#include "FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

namespace ostrik {

namespace {

bool statOf(const QString& path, struct stat* status)
{
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), status) == 0;
}

} // namespace

bool isSameExistingFile(const QString& first, const QString& second)
{
    struct stat a = {};
    struct stat b = {};
    return statOf(first, &a) && statOf(second, &b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace ostrik
