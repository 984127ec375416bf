#include "video_listing.h"

#include "names.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#endif

bool has_video_suffix(const QString &name)
{
    return name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive);
}

namespace {

// A result still being written (or left by a run that died) is no clip.
bool is_clip_name(const QString &name)
{
    return has_video_suffix(name) && !is_unfinished_result_name(name);
}

} // namespace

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
#ifdef Q_OS_UNIX
    // One read of the folder, without a stat per file where the file system
    // gives each entry's type: the run lists the folder every cycle. A name
    // that does not come back to the same bytes as text cannot be opened by
    // name.
    const QByteArray encoded_folder = QFile::encodeName(folder);
    DIR *dir = ::opendir(encoded_folder.constData());
    if (!dir) {
        listing.error = QStringLiteral("không đọc được thư mục \"%1\"").arg(folder);
        return listing;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw = QByteArray::fromRawData(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        const QString name = QFile::decodeName(raw);
        if (!is_clip_name(name))
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            const QByteArray path = encoded_folder + '/' + raw;
            regular = ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular) {
            listing.other_entries << name;
            continue;
        }
        if (QFile::encodeName(name) == raw)
            listing.names << name;
        else
            listing.unreadable_names << name;
    }
    ::closedir(dir);
#else
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (!is_clip_name(name))
            continue;
        const QFileInfo entry = it.fileInfo();
        if (entry.isFile() && !entry.isSymLink())
            listing.names << name;
        else
            listing.other_entries << name;
    }
#endif
    listing.ok = true;
    return listing;
}
