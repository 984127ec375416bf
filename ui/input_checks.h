#pragma once

#include "platform.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// A whole number as Python's int() reads it from text: optional sign, decimal
// digits, single underscores between digits, blanks around. Nothing otherwise.
std::optional<qint64> parse_whole_number(const QString &text);

// What the start button says when no ffmpeg is found. On Windows ffmpeg.exe
// comes in the zip, beside the program: the box says where it belongs.
QString missing_ffmpeg_text(Platform platform = host_platform());

// What the start button reads from the window: the folders trimmed of
// blanks at both ends, the group size as parse_whole_number reads it.
struct RunInputs
{
    QString input_dir;
    QString output_dir;
    std::optional<qint64> group_size;
};

// What keeps a run from starting, checked in this order, the first one
// found: nothing when it may start; else the error box's text, empty when
// the start refuses without a box (a group size that is not a whole number).
std::optional<QString> inputs_problem(const RunInputs &inputs);
