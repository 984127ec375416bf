#pragma once

#include <QString>
#include <QStringList>

#include "platform.h"

// A name without its last extension. Dots at the very start never begin an
// extension, so ".mp4" is its own stem and ".a.mp4" has the stem ".a".
QString file_stem(const QString &name);

// The merged file's name: the stems of the group in merge order, joined by
// "_", followed by ".mp4".
QString base_name(const QStringList &files);

// The name a merged file is written under: base_name, shortened where the
// output folder's file system would refuse it (the leading stems that fit,
// then "_…+N" for the N left out), with " (n)" before the ending for the n-th
// file of that name, so that no existing file is ever replaced. Where the
// platform limits whole paths, `output_dir` must be absolute.
QString output_name(const QStringList &files, const QString &output_dir, int copy_number = 1,
                    Platform platform = host_platform());

// Whether two folder paths name one folder, so that merged results land
// among the clips still to merge.
bool same_folder(const QString &input_dir, const QString &output_dir);

// One name as the log shows it: quoted, with backslashes doubled and the
// characters that do not print written as escapes.
QString quoted_name(const QString &name);

// A group as the log shows it, e.g. ['c.mp4', 'a.mp4', 'e.mp4'].
QString list_form(const QStringList &names);

// The name ffmpeg writes a result under until it is verified and on the
// disk: it still ends in ".mp4" (which picks the container) and says it is
// unfinished, so that a crash never leaves a half-written file under a name
// that looks finished. Random, so that two runs into one folder never meet.
QString unfinished_result_name();

// Whether a name is one that unfinished_result_name gives. Such files are
// never clips: listings leave them out, and the next run removes those whose
// run is gone.
bool is_unfinished_result_name(const QString &name);

// The note a run keeps in the clip folder while it deletes the sources of a
// verified result (see removal_note.h), and whether a name is one.
QString removal_note_name();
bool is_removal_note_name(const QString &name);
