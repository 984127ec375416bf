/*
 * Shows a census of the folder named in an entry on a label, without holding up the GUI thread. A
 * text change clears the line and starts a single-shot timer; when it fires, a thread takes the
 * census and posts the finished line back as a queued call. A generation number, raised by each
 * restart, decides whether an arriving line is still wanted.
 */
#include "census_watcher.h"

#include "folder_census.h"
#include "names.h"

#include <QLabel>
#include <QLineEdit>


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
    for (Census &census : censuses_)
        census.stop.request_stop();
    {
        // A thread posts its result under this lock or finds no receiver. The lock must be gone
        // before the wait below, or a thread blocked on it could never end.
        std::lock_guard lock(shared_->mutex);
        shared_->receiver = nullptr;
    }
    censuses_.clear(); // waits for them
}

void CensusWatcher::refresh()
{
    restart();
    delay_.stop();
    start();
}

void CensusWatcher::set_converting(bool converting)
{
    converting_ = converting;
    refresh();
}

void CensusWatcher::set_grouping(int group_size, const QString &output_folder)
{
    const QString output = output_folder.trimmed();
    if (group_size == group_size_ && output == output_folder_)
        return;
    group_size_ = group_size;
    output_folder_ = output;
    if (converting_)
        restart();
}

void CensusWatcher::restart()
{
    // Only the newest can still need stopping: each start() follows a restart(), which stopped the
    // one before.
    if (!censuses_.empty())
        censuses_.back().stop.request_stop();
    ++generation_;
    line_->clear();
    delay_.start();
}

void CensusWatcher::start()
{
    const QString folder = entry_->text().trimmed();
    if (folder.isEmpty())
        return;
    // Those that have ended go at once.
    std::erase_if(censuses_, [](const Census &census) { return census.done->load(); });
    auto done = std::make_shared<std::atomic_bool>(false);
    std::stop_source stop_source;
    censuses_.push_back({done, stop_source, run_on_lasting_thread([shared = shared_, folder, done, generation = generation_,
                                                                   converting = converting_, group_size = group_size_,
                                                                   output = output_folder_, stop = stop_source.get_token()] {
        // Declared first, so destroyed last: `done` is set on every way out, after the lock is
        // released.
        struct Ended
        {
            std::atomic_bool &done;
            ~Ended() { done = true; }
        } ended{*done};
        const FolderCensus census =
            take_folder_census(folder, stop, output.isEmpty() || same_folder(folder, output) ? 0 : group_size);
        if (census.stopped)
            return;
        std::lock_guard lock(shared->mutex);
        if (CensusWatcher *watcher = shared->receiver) {
            QMetaObject::invokeMethod(
                watcher,
                [watcher, generation, line = census_line(census, converting)] {
                    // Catches a census that finished before its stop request: a line posted at
                    // generation 4 is dropped once typing has made it 5.
                    if (watcher->generation_ == generation)
                        watcher->line_->setText(line);
                },
                Qt::QueuedConnection);
        }
    })});
}
