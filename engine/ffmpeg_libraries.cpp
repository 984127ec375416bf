/*
 * Loads four FFmpeg libraries on first need and fills one table of function pointers from them.
 * The table and the problem text come from a single load whose result, good or bad, is kept until
 * the program ends. The macro defined here keeps the header from turning the FFmpeg names into
 * calls through that table, as the loader needs the plain names to fill it.
 */
#define VELKARO_FFMPEG_LOADER
#include "ffmpeg_libraries.h"

#include <QLibrary>
#include <QStringList>

#include <atomic>

namespace {

std::atomic<bool> loaded{false};
QString library_folder; // empty: the system's search

struct Libraries
{
    FfmpegFunctions functions;
    QString problem;
};

// The file a library's major version is installed under: libavcodec.so.59
// on Linux, avcodec-59.dll beside the program on Windows.
QLibrary *open_library(const char *name, int major, QString *problem)
{
    const QString folder = library_folder.isEmpty() ? QString() : library_folder + QLatin1Char('/');
#ifdef Q_OS_WIN
    auto *library = new QLibrary(folder + QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(major));
#else
    auto *library = new QLibrary(folder + QLatin1String(name), major);
#endif
    if (!library->load()) {
        *problem = library->errorString();
        return nullptr;
    }
    return library; // never unloaded: the pointers below point into it
}

Libraries load()
{
    Libraries loaded_now;
    QLibrary *libraries[4] = {};
    // swscale scales the pictures a conversion feeds to an ffmpeg without
    // the pad filter.
    const std::pair<const char *, int> names[] = {
        {"avutil", LIBAVUTIL_VERSION_MAJOR},
        {"avcodec", LIBAVCODEC_VERSION_MAJOR},
        {"avformat", LIBAVFORMAT_VERSION_MAJOR},
        {"swscale", LIBSWSCALE_VERSION_MAJOR},
    };
    // avutil goes first because the other three depend on it. The first library that fails ends
    // the load with every pointer still null.
    for (int i = 0; i < 4; ++i) {
        libraries[i] = open_library(names[i].first, names[i].second, &loaded_now.problem);
        if (!libraries[i])
            return loaded_now;
    }
    // Tries the libraries in turn. Only the first missing name is reported, though the remaining
    // names are still looked up.
    const auto resolve = [&](const char *name) {
        for (QLibrary *library : libraries)
            if (QFunctionPointer function = library->resolve(name))
                return function;
        if (loaded_now.problem.isEmpty())
            loaded_now.problem = QStringLiteral("%1 is missing from its libraries").arg(QLatin1String(name));
        return QFunctionPointer{};
    };
// For av_d2q this assigns resolve("av_d2q") to functions.av_d2q, cast to that pointer's own type.
#define VELKARO_FFMPEG_RESOLVE(name) \
    loaded_now.functions.name = reinterpret_cast<decltype(loaded_now.functions.name)>(resolve(#name));
    VELKARO_FFMPEG_FUNCTIONS(VELKARO_FFMPEG_RESOLVE)
#undef VELKARO_FFMPEG_RESOLVE
    loaded = loaded_now.problem.isEmpty();
    return loaded_now;
}

const Libraries &libraries()
{
    // Initialising a local static is thread-safe: threads that arrive during the load wait for it.
    static const Libraries once = load();
    return once;
}

} // namespace

const FfmpegFunctions &ffmpeg_functions()
{
    const Libraries &once = libraries();
    if (!once.problem.isEmpty())
        qFatal("FFmpeg: %s", qPrintable(once.problem));
    return once.functions;
}

QString ffmpeg_libraries_problem()
{
    return libraries().problem;
}

void load_ffmpeg_libraries_from(const QString &folder)
{
    library_folder = folder;
}

bool ffmpeg_functions_loaded()
{
    // Does not start a load, unlike the two accessors above.
    return loaded;
}
