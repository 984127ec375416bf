#include "video_listing.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Qt turns every name into text and leaves out those whose text names no
// file; those are the ones that do not come back to the same bytes.
QStringList names_not_in_utf8(const QString &folder)
{
    QStringList names;
    const QByteArray encoded_folder = QFile::encodeName(folder);
    DIR *dir = ::opendir(encoded_folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        const QString name = QFile::decodeName(raw);
        if (QFile::encodeName(name) == raw || !has_video_suffix(name))
            continue;
        struct stat st;
        const QByteArray path = encoded_folder + '/' + raw;
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            names << name;
    }
    ::closedir(dir);
    return names;
}
#endif

} // namespace

bool has_video_suffix(const QString &name)
{
    return name.toLower().endsWith(QStringLiteral(".mp4"));
}

VideoListing list_videos(const QString &folder)
{
    VideoListing listing;
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable()) {
        listing.error = QStringLiteral("không đọc được thư mục \"%1\"").arg(folder);
        return listing;
    }
    // Regular files only: no folders, devices or links. A link left in place
    // while the pass deleted the file it points to as a copy would lose the
    // clip.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (has_video_suffix(name)) {
            listing.names << name;
            listing.sizes.insert(name, it.fileInfo().size());
        }
    }
#ifdef Q_OS_UNIX
    listing.unreadable_names = names_not_in_utf8(folder);
#endif
    listing.ok = true;
    return listing;
}
