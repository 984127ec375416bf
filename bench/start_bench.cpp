// Start to first painted window, for the benchmark script: built three times,
// as the program builds its window (velkaro_start_bench) and as a minimal
// Qt widgets program (qt_start_bench). At the window's first paint it prints
// the wall clock (painted=, seconds since the epoch, for the script to take
// its own start from) and the shared libraries mapped (libraries=), then
// quits.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <cstdio>

#ifdef VELKARO_START_WINDOW
#include "ffmpeg_libraries.h"
#include "main_window.h"
#endif

namespace {

double wall_clock()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When the application object and the window were made, for where the time goes.
double application_made = 0;
double window_made = 0;

int mapped_libraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash >= 0 && line.indexOf(".so", slash) >= 0)
            files.insert(line.mid(slash));
    }
    return int(files.size());
}

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // After this paint has been carried out and flushed.
            QTimer::singleShot(0, [] {
                std::printf("painted=%.6f libraries=%d application=%.6f window=%.6f", wall_clock(),
                            mapped_libraries(), application_made, window_made);
#ifdef VELKARO_START_WINDOW
                std::printf(" ffmpeg_loaded=%d", int(ffmpeg_functions_loaded()));
#endif
                std::printf("\n");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    application_made = wall_clock();
    FirstPaint first_paint;
#ifdef VELKARO_START_WINDOW
    set_program_names();
    MainWindow window;
#else
    QLabel window(QStringLiteral("Velkaro"));
    window.resize(750, 550);
#endif
    window_made = wall_clock();
    window.installEventFilter(&first_paint);
    window.show();
    return application.exec();
}
