// The window shows before FFmpeg's libraries are loaded, and the first probe
// loads them. Prints "window without ffmpeg" and "probe with ffmpeg" when
// both hold; ends as the program does.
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
        if (!codec_library_mapped()) {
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
