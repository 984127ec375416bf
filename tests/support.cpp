#include "support.h"

#include "names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

// Replaces what the file held; a short write counts as failure.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, the same as one without content.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList file_names(const QString &folder)
{
    // Hidden and system entries are included so that leftovers such as dot files or broken links
    // show up; folders are not listed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool make_hard_link(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    // Windows takes the new name first and the existing file second, the reverse of link() below.
    return CreateHardLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
                           reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()), nullptr);
#else
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

bool make_symbolic_link(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut file on Windows, not a link. Wine 8
    // reports success and makes nothing: the link must be there.
    return CreateSymbolicLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
                               reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
           && QFileInfo(link).isSymLink();
#else
    return QFile::link(target, link);
#endif
}

bool running_under_wine()
{
#ifdef Q_OS_WIN
    // Wine's ntdll exports this function and Windows' own does not. The handle adds no reference,
    // so nothing is released.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

Workspace::Workspace() : old_cwd_(QDir::currentPath()), old_path_(qgetenv("PATH"))
{
    QDir(dir_.path()).mkpath(QStringLiteral("in"));
    QDir(dir_.path()).mkpath(QStringLiteral("out"));
    QDir::setCurrent(dir_.path());
}

Workspace::~Workspace()
{
    // Leaves the folder before dir_ is destroyed after this body: Windows does not remove a
    // directory that is a process's current one.
    QDir::setCurrent(old_cwd_);
    qputenv("PATH", old_path_);
    qunsetenv("VELKARO_FAKE_FFMPEG");
    qunsetenv("VELKARO_REAL_FFMPEG");
}

QString executable_name(const QString &name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

QString test_program(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + executable_name(name);
}

void Workspace::install_fake_ffmpeg(const QString &steps)
{
    // Searches the PATH saved at construction, so a second call does not take the fake for the
    // real tool.
    const QString real = QStandardPaths::findExecutable(
        QStringLiteral("ffmpeg"), QString::fromLocal8Bit(old_path_).split(QDir::listSeparator(), Qt::SkipEmptyParts));
    QDir(dir_.path()).mkpath(QStringLiteral("bin"));
    const QString tool = file(QStringLiteral("bin/") + executable_name(QStringLiteral("ffmpeg")));
    // QFile::copy does not overwrite, so an earlier copy has to go first.
    QFile::remove(tool);
    // On failure this returns from the function only, with the environment still unchanged.
    QVERIFY2(QFile::copy(test_program(QStringLiteral("fake_ffmpeg")), tool), qPrintable(tool));
    qputenv("VELKARO_FAKE_FFMPEG", steps.toUtf8());
    qputenv("VELKARO_REAL_FFMPEG", QDir::toNativeSeparators(real).toUtf8());
    // Built from the saved PATH, so repeated calls do not pile up entries.
    qputenv("PATH", (QDir::toNativeSeparators(file(QStringLiteral("bin"))) + QDir::listSeparator()).toLocal8Bit()
                        + old_path_);
}

RunSink Recorder::sink()
{
    // The callbacks hold `this`, so the recorder must stay in place for as long as the sink is
    // used.
    RunSink sink;
    sink.log = [this](const QString &line) { lines << line; };
    sink.show_box = [this](BoxKind kind, const QString &title, const QString &text) {
        boxes.push_back({kind, title, text});
    };
    sink.progress = [this](RunPhase phase, qint64 done, qint64 total) { progress.push_back({phase, done, total}); };
    return sink;
}

QString Recorder::text() const
{
    QString all;
    for (const QString &line : lines)
        all += line + QLatin1Char('\n');
    return all;
}

QStringList group_of(const QString &line)
{
    QStringList names;
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    // Cuts off the prefix by length without looking at it, so the line must start with kMerging. A
    // rest of ['a.mp4', 'b.mp4'] gives a.mp4 and b.mp4.
    for (const QRegularExpressionMatch &m : quoted.globalMatch(line.mid(kMerging.size())))
        names << m.captured(1);
    return names;
}

QList<LoggedGroup> logged_groups(const QStringList &lines)
{
    QList<LoggedGroup> groups;
    for (const QString &line : lines) {
        if (line.startsWith(kMerging)) {
            LoggedGroup &group = groups.emplace_back();
            group.parts = group_of(line);
            // The expected name, kept unless a later kSavedAs line of this group gives another.
            group.result = base_name(group.parts);
            continue;
        }
        // Lines before the first group belong to none and are dropped.
        if (groups.isEmpty())
            continue;
        LoggedGroup &group = groups.back();
        group.lines << line;
        if (line.startsWith(kSavedAs))
            group.result = line.mid(kSavedAs.size());
        // Once set it stays set, whatever lines follow in the group.
        group.merged = group.merged || line == kMerged;
    }
    return groups;
}
