/*
 * Carries the window's settings to and from QSettings under fixed keys. Both directions put group
 * size and merge speed through the same checks. The default-constructed QSettings finds its place
 * by the application's organisation and name, so those must be set before either call.
 */
#include "window_settings.h"

#include "time_left.h"

#include <QSettings>

namespace {

// The keys of what the window remembers.
const QString kInputKey = QStringLiteral("input_folder");
const QString kOutputKey = QStringLiteral("output_folder");
const QString kGroupSizeKey = QStringLiteral("group_size");
const QString kTrashKey = QStringLiteral("move_to_trash");
const QString kConvertKey = QStringLiteral("convert_odd_clips");
const QString kMergeSpeedKey = QStringLiteral("merge_speed");

} // namespace

bool group_size_in_range(qint64 size)
{
    // Both ends count, and comparing as qint64 matters: 4294967299 cut to a 32-bit int would pass
    // as 3.
    return size >= kMinGroupSize && size <= kMaxGroupSize;
}

WindowSettings WindowSettings::load()
{
    const QSettings settings;
    WindowSettings loaded;
    loaded.input_folder = settings.value(kInputKey).toString();
    loaded.output_folder = settings.value(kOutputKey).toString();
    bool whole = false;
    // A missing or non-numeric value clears the flag; like a stored 12, it leaves the default 3 in
    // place.
    if (const int size = settings.value(kGroupSizeKey).toInt(&whole); whole && group_size_in_range(size))
        loaded.group_size = size;
    loaded.move_to_trash = settings.value(kTrashKey, false).toBool();
    loaded.convert_odd_clips = settings.value(kConvertKey, false).toBool();
    bool number = false;
    if (const double speed = settings.value(kMergeSpeedKey).toDouble(&number); number && usable_merge_speed(speed))
        loaded.merge_speed = speed;
    return loaded;
}

void WindowSettings::save() const
{
    QSettings settings;
    settings.setValue(kInputKey, input_folder);
    settings.setValue(kOutputKey, output_folder);
    // The range check precedes the cast, so narrowing to int loses nothing.
    if (group_size && group_size_in_range(*group_size))
        settings.setValue(kGroupSizeKey, int(*group_size));
    settings.setValue(kTrashKey, move_to_trash);
    settings.setValue(kConvertKey, convert_odd_clips);
    if (merge_speed && usable_merge_speed(*merge_speed))
        settings.setValue(kMergeSpeedKey, *merge_speed);
}
