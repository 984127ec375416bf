#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The group sizes the window offers, and its first.
inline constexpr int kMinGroupSize = 2;
inline constexpr int kMaxGroupSize = 10;
inline constexpr int kDefaultGroupSize = 3;

// What the window remembers from one start to the next (QSettings: the
// registry on Windows, a file elsewhere). Each setting is one field here,
// one key in load() and save(), and one line each way in the window.
struct WindowSettings
{
    // Folders as typed, also one that is gone: the start judges them.
    QString input_folder;
    QString output_folder;
    // As typed: nothing when it is not a whole number. A size the start
    // would refuse is not remembered; one that is not comes back as the
    // first size.
    std::optional<qint64> group_size = kDefaultGroupSize;
    bool move_to_trash = false;
    bool convert_odd_clips = false;
    // Not shown: the last run's merge speed (seconds of merging per byte,
    // RunOutcome::merge_speed), for the next run's time left. Nothing when
    // none was measured or what is stored is no usable speed.
    std::optional<double> merge_speed;

    // What the last window left, with the defaults for anything missing or
    // out of range.
    static WindowSettings load();
    void save() const;

    bool operator==(const WindowSettings &) const = default;
};

// Whether the start takes this group size.
bool group_size_in_range(qint64 size);
