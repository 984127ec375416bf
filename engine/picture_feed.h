#pragma once

#include "run_sink.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The pictures of a conversion made here instead of by ffmpeg's filters, for
// an ffmpeg without the pad and fps filters (the Windows zip's): decoded,
// turned upright, scaled to fit, padded with black and picked for the
// target's rate as ffmpeg's own chain does, then written as raw pictures in
// a fragmented MOV that such an ffmpeg reads from its standard input.

// Where the upright picture goes in the target's box, at what rate and in
// which pixels.
struct FeedShape
{
    int turn = 0;              // degrees the source is turned to show upright: 0, 90, 180, 270
    int width = 0, height = 0; // the upright picture scaled, even
    int box_width = 0, box_height = 0, x = 0, y = 0;
    int rate_num = 0, rate_den = 1; // the target's pictures a second
    // The target's pixels, an AVPixelFormat of 8-bit YUV 4:2:0 or 4:2:2 in
    // either range (yuv420p by default): the feed's pictures hold their
    // values, which a MOV cannot say the range of.
    int pixel_format = 0;
};

// Whether the feed carries pictures of `pixel_format` (an AVPixelFormat):
// 8-bit YUV whose chroma UYVY holds, 4:2:0 or 4:2:2, in either range.
bool feed_carries(int pixel_format);

// Whether `pixel_format` holds full-range values (the yuvj formats).
bool full_range_pixels(int pixel_format);

// The fps filter's choice: output slot t (in pictures of the output rate)
// shows the last picture whose time, rounded to the nearest slot, is at or
// before t, from the first picture's slot up to the end's. `slots` are the
// pictures' rounded times in decoding order, `end` the rounded end of the
// last; gives, for each slot from the first, the picture it shows.
std::vector<int> picked_pictures(const std::vector<int64_t> &slots, int64_t end);

// Decodes `path` and writes the MOV through `write`, a piece at a time; a
// `write` that returns false ends the feed. `begin` is told first, before
// any piece, when the first picture plays in seconds after the file's start
// (the time ffmpeg gives it as an input): the feed's pictures start at 0.
// Gives a failure, in Vietnamese, or empty (also when stopped or ended).
QString feed_pictures(const QString &path, const FeedShape &shape, const std::function<void(double)> &begin,
                      const std::function<bool(QByteArray)> &write, RunControl *control = nullptr);
