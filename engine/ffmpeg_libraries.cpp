#define VELKARO_FFMPEG_LOADER
#include "ffmpeg_libraries.h"

#include <QLibrary>
#include <QStringList>

#include <atomic>

namespace {

std::atomic<bool> loaded{false};

// The file a library's major version is installed under: libavcodec.so.59
// on Linux, avcodec-59.dll beside the program on Windows.
QLibrary *open_library(const char *name, int major)
{
#ifdef Q_OS_WIN
    auto *library = new QLibrary(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(major));
#else
    auto *library = new QLibrary(QLatin1String(name), major);
#endif
    if (!library->load())
        qFatal("FFmpeg: %s", qPrintable(library->errorString()));
    return library; // never unloaded: the pointers below point into it
}

FfmpegFunctions load()
{
    QLibrary *libraries[] = {
        open_library("avutil", LIBAVUTIL_VERSION_MAJOR),
        open_library("avcodec", LIBAVCODEC_VERSION_MAJOR),
        open_library("avformat", LIBAVFORMAT_VERSION_MAJOR),
    };
    const auto resolve = [&](const char *name) {
        for (QLibrary *library : libraries)
            if (QFunctionPointer function = library->resolve(name))
                return function;
        qFatal("FFmpeg: %s is missing from its libraries", name);
        return QFunctionPointer{};
    };
    FfmpegFunctions functions;
#define VELKARO_FFMPEG_RESOLVE(name) \
    functions.name = reinterpret_cast<decltype(functions.name)>(resolve(#name));
    VELKARO_FFMPEG_FUNCTIONS(VELKARO_FFMPEG_RESOLVE)
#undef VELKARO_FFMPEG_RESOLVE
    loaded = true;
    return functions;
}

} // namespace

const FfmpegFunctions &ffmpeg_functions()
{
    static const FfmpegFunctions functions = load();
    return functions;
}

bool ffmpeg_functions_loaded()
{
    return loaded;
}
