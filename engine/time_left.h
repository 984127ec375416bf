#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Merges vary: the estimate waits for this many merged groups.
inline constexpr int kGroupsBeforeEstimate = 2;

// The time a phase still needs if the rest goes as fast as what is done:
// `elapsed` since the phase began for `done` of `total` units of work.
// Nothing while there is nothing to go by or nothing left.
std::optional<std::chrono::seconds> estimate_time_left(qint64 done, qint64 total,
                                                       std::chrono::milliseconds elapsed);

// "còn khoảng 40 giây", "còn khoảng 2 phút", "còn khoảng 2 giờ": seconds
// below a minute, minutes below an hour, hours above, each rounded.
QString time_left_text(std::chrono::seconds left);
