#include "video_listing.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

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
        if (has_video_suffix(name))
            listing.names << name;
    }
    listing.ok = true;
    return listing;
}
