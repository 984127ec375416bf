#include "time_left.h"

#include <algorithm>
#include <cmath>

std::optional<std::chrono::seconds> estimate_time_left(qint64 done, qint64 total, std::chrono::milliseconds elapsed)
{
    if (done <= 0 || total <= done || elapsed.count() <= 0)
        return std::nullopt;
    const double rest = double(elapsed.count()) * double(total - done) / double(done);
    return std::chrono::seconds(std::llround(rest / 1000.0));
}

QString time_left_text(std::chrono::seconds left)
{
    const qint64 seconds = std::max<qint64>(left.count(), 1);
    if (seconds < 60)
        return QStringLiteral("còn khoảng %1 giây").arg(seconds);
    const qint64 minutes = std::llround(double(seconds) / 60.0);
    if (minutes < 60)
        return QStringLiteral("còn khoảng %1 phút").arg(minutes);
    return QStringLiteral("còn khoảng %1 giờ").arg(std::max<qint64>(std::llround(double(seconds) / 3600.0), 1));
}
