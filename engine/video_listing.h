#pragma once

#include <QString>
#include <QStringList>

// True for names that, lower-cased, end with ".mp4".
bool has_video_suffix(const QString &name);

struct VideoListing
{
    bool ok = false;
    QString error; // Vietnamese, for the log and the error box
    QStringList names;
    // Videos whose names the platform cannot turn into text (on Linux, names
    // that are not UTF-8), as it shows them: they cannot be opened by name.
    QStringList unreadable_names;
    // Entries named *.mp4 that are no regular file: folders, links, devices.
    QStringList other_entries;
};

// The names of the regular files directly inside the folder whose names end
// with ".mp4" in any letter case, in the order the platform lists them.
// Folders, devices and links named *.mp4 are left out (other_entries), and
// so are results still being written (is_unfinished_result_name).
VideoListing list_videos(const QString &folder);
