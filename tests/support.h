#pragma once

#include "clip_maker.h"
#include "clip_probe.h"
#include "merge_failure.h"
#include "playback.h"
#include "run_sink.h"

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

Q_DECLARE_METATYPE(MergeFailure)

// A failed comparison of causes shows their texts.
inline char *toString(MergeFailure failure)
{
    return qstrdup(qPrintable(QStringLiteral("%1 (%2)").arg(int(failure)).arg(failure_text(failure, {"…", "…"}))));
}

// Writes arbitrary bytes to a file.
bool write_file(const QString &path, const QByteArray &bytes);

QByteArray read_file(const QString &path);

// The sorted names of a folder's files.
QStringList file_names(const QString &folder);

// A program's file name on this platform: "name" or "name.exe".
QString executable_name(const QString &name);

// A program built with the tests, from the tests' own folder.
QString test_program(const QString &name);

// A second name for a file (a hard link); false where it cannot be made.
bool make_hard_link(const QString &target, const QString &link);

// A symbolic link to a file; false where it cannot be made (Windows without
// Developer Mode or the right to create them).
bool make_symbolic_link(const QString &target, const QString &link);

// Whether this Windows program runs under wine, which lacks a few things
// Windows has; false elsewhere.
bool running_under_wine();

// A scratch folder that is also the working directory while it lives, with
// "in" and "out" folders inside.
class Workspace
{
public:
    Workspace();
    ~Workspace();
    bool ok() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString in() const { return dir_.path() + QStringLiteral("/in"); }
    QString out() const { return dir_.path() + QStringLiteral("/out"); }
    QString file(const QString &relative) const { return dir_.path() + QLatin1Char('/') + relative; }

    // Puts the fake ffmpeg first on PATH, running `steps` (see
    // fake_ffmpeg.cpp), e.g. "sleep:1000;real". Its "real" step runs the
    // ffmpeg that PATH found before.
    void install_fake_ffmpeg(const QString &steps);

private:
    QTemporaryDir dir_;
    QString old_cwd_;
    QByteArray old_path_;
};

// Sets an environment variable for the lifetime of the object.
class EnvOverride
{
public:
    EnvOverride(const char *name, const QString &value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvOverride()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

// A home and a trash of the test's own: the home holds the workspace, so
// that the trash is the one under XDG_DATA_HOME and not a .Trash-UID at the
// top of some volume.
struct PrivateTrash
{
    explicit PrivateTrash(const Workspace &ws)
        : home("HOME", ws.path()), data("XDG_DATA_HOME", ws.file("data"))
    {
        QDir(ws.path()).mkpath("data");
    }
    EnvOverride home;
    EnvOverride data;
};

struct RecordedBox
{
    BoxKind kind;
    QString title;
    QString text;
};

// A sink that keeps what the run says.
struct Recorder
{
    QStringList lines;
    std::vector<RecordedBox> boxes;
    struct Progress
    {
        RunPhase phase;
        qint64 done;
        qint64 total;
    };
    std::vector<Progress> progress;
    RunSink sink();
    // The log as the window would show it: every line followed by a line break.
    QString text() const;
};

// What a run's log says of the groups it tried.
inline const QString kMerging = QStringLiteral("🎬 Đang ghép: ");
inline const QString kMerged = QStringLiteral("✔ Ghép xong → Xóa video gốc");
inline const QString kSavedAs = QStringLiteral("💾 Lưu với tên: ");

// The names of a "🎬" line, read back from its list form.
QStringList group_of(const QString &line);

struct LoggedGroup
{
    QStringList parts;
    QStringList lines; // those after its "🎬" line, up to the next group's
    bool merged = false;
    QString result; // its name in the output folder, once merged
};

QList<LoggedGroup> logged_groups(const QStringList &lines);
