// The window shows before FFmpeg's libraries are loaded, and the first probe
// loads them. Prints "window without ffmpeg" and "probe with ffmpeg" when
// both hold; ends as the program does. Without an icon file beside it the
// window loads none of Qt's image format plugins either ("window without
// image plugins"): looking for the icon must not load them.
#include "clip_probe.h"
#include "lasting_threads.h"
#include "main_window.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#ifdef Q_OS_WIN
extern "C" {
#include <libavcodec/version.h>
}
#include <windows.h>
#endif

namespace {

// Whether libavcodec is mapped into this process, however it got there.
bool codec_library_mapped()
{
#ifdef Q_OS_WIN
    return GetModuleHandleW(L"avcodec-" QT_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) L".dll") != nullptr;
#else
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libavcodec.so");
#endif
}

// Whether one of Qt's image format plugins is mapped into this process.
bool image_plugin_mapped()
{
#ifdef Q_OS_WIN
    for (const wchar_t *name : {L"qico.dll", L"qgif.dll", L"qjpeg.dll", L"qsvg.dll"})
        if (GetModuleHandleW(name))
            return true;
    return false;
#else
    QFile maps(QStringLiteral("/proc/self/maps"));
    return !maps.open(QIODevice::ReadOnly) || maps.readAll().contains("/imageformats/");
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // no saved folders, so no census at start
    set_program_names();
    int code = 1;
    {
        MainWindow window;
        window.show();
        QCoreApplication::processEvents();
        const bool image_plugins = image_plugin_mapped();
        if (!image_plugins)
            std::printf("window without image plugins\n");
        if (!codec_library_mapped() && !image_plugins) {
            std::printf("window without ffmpeg\n");
            const QTemporaryDir dir;
            QFile clip(dir.filePath(QStringLiteral("a.mp4")));
            clip.open(QIODevice::WriteOnly);
            clip.write("not a clip");
            clip.close();
            probe_clip(clip.fileName());
            if (codec_library_mapped()) {
                std::printf("probe with ffmpeg\n");
                code = 0;
            }
        }
        std::fflush(stdout);
    }
    return finish_program(code);
}
