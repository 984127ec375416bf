#include "census_watcher.h"

#include "folder_census.h"

#include <QLabel>
#include <QLineEdit>

#include <thread>

CensusWatcher::CensusWatcher(QLineEdit *entry, QLabel *line)
    : QObject(line), entry_(entry), line_(line), shared_(std::make_shared<Shared>())
{
    shared_->receiver = this;
    delay_.setSingleShot(true);
    delay_.setInterval(kCensusDelayMs);
    connect(&delay_, &QTimer::timeout, this, [this] { start(); });
    connect(entry, &QLineEdit::textChanged, this, [this] { restart(); });
}

CensusWatcher::~CensusWatcher()
{
    running_.request_stop();
    std::lock_guard lock(shared_->mutex);
    shared_->receiver = nullptr;
}

void CensusWatcher::refresh()
{
    restart();
    delay_.stop();
    start();
}

void CensusWatcher::restart()
{
    running_.request_stop();
    ++generation_;
    line_->clear();
    delay_.start();
}

void CensusWatcher::start()
{
    const QString folder = entry_->text().trimmed();
    if (folder.isEmpty())
        return;
    running_ = std::stop_source();
    std::thread([shared = shared_, folder, stop = running_.get_token(), generation = generation_] {
        const FolderCensus census = take_folder_census(folder, stop);
        if (census.stopped)
            return;
        std::lock_guard lock(shared->mutex);
        if (CensusWatcher *watcher = shared->receiver) {
            QMetaObject::invokeMethod(
                watcher,
                [watcher, generation, line = census_line(census)] {
                    if (watcher->generation_ == generation)
                        watcher->line_->setText(line);
                },
                Qt::QueuedConnection);
        }
    }).detach();
}
