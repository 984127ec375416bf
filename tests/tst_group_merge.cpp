#include "group_merge.h"
#include "support.h"

#include <QProcess>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_DECLARE_METATYPE(Platform)

namespace {

std::vector<ClipProbe> probes_of(const QString &folder, const QStringList &names)
{
    std::vector<ClipProbe> probes;
    for (const QString &name : names)
        probes.push_back(probe_clip(folder + QLatin1Char('/') + name));
    return probes;
}

} // namespace

class GroupMergeTest : public QObject
{
    Q_OBJECT

private slots:
    void list_text_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("input_dir");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("bytes");

        const QStringList group{"b.mp4", "a.mp4"};
        QTest::newRow("windows") << Platform::Windows << "D:\\clips" << group
                                 << QByteArray("file 'D:\\clips\\b.mp4'\r\nfile 'D:\\clips\\a.mp4'\r\n");
        QTest::newRow("windows, chosen folder mixes separators")
            << Platform::Windows << "D:/My clips" << QStringList{"b.mp4"}
            << QByteArray("file 'D:/My clips\\b.mp4'\r\n");
        QTest::newRow("windows, folder ends with a separator")
            << Platform::Windows << "D:\\" << QStringList{"b.mp4"} << QByteArray("file 'D:\\b.mp4'\r\n");
        QTest::newRow("posix") << Platform::Posix << "/srv/clips" << group
                               << QByteArray("file '/srv/clips/b.mp4'\nfile '/srv/clips/a.mp4'\n");
        QTest::newRow("posix, folder ends with a separator")
            << Platform::Posix << "/srv/clips/" << QStringList{"b.mp4"} << QByteArray("file '/srv/clips/b.mp4'\n");
        QTest::newRow("single quote, blanks and Vietnamese, both platforms")
            << Platform::Posix << "/srv/Phim hay" << QStringList{QStringLiteral("Đà Lạt it's.mp4")}
            << QStringLiteral("file '/srv/Phim hay/Đà Lạt it'\\''s.mp4'\n").toUtf8();
        QTest::newRow("single quote in the folder, windows")
            << Platform::Windows << "C:\\Mom's" << QStringList{QStringLiteral("Hội An.mp4")}
            << QStringLiteral("file 'C:\\Mom'\\''s\\Hội An.mp4'\r\n").toUtf8();
    }

    void list_text()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, input_dir);
        QFETCH(QStringList, files);
        QFETCH(QByteArray, bytes);
        const QByteArray text = concat_list_text(files, input_dir, platform);
        QCOMPARE(text, bytes);
        QVERIFY(!text.startsWith("\xEF\xBB\xBF"));
    }

    void command_is_fixed()
    {
        QCOMPARE(merge_command("/o/b_a.mp4"),
                 (QStringList{"ffmpeg", "-y", "-f", "concat", "-safe", "0", "-i", "list.txt", "-c", "copy",
                              "/o/b_a.mp4"}));
    }

    // The real ffmpeg reads names with quotes, blanks and Vietnamese letters
    // from a folder given with a trailing separator, and the result holds
    // every clip.
    void real_round_trip()
    {
        Workspace ws;
        const QStringList names{QStringLiteral("it's here.mp4"), QStringLiteral("Đà Lạt.mp4"),
                                QStringLiteral("b.MP4")};
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(make_clip(ws.in() + "/" + names[i], {.tone = i}));
        // An older result of the same name is replaced.
        QVERIFY(write_file(ws.out() + QStringLiteral("/it's here_Đà Lạt_b.mp4"), "old"));

        const QString input_dir = ws.in() + "/";
        const MergeResult result = merge_group(names, input_dir, ws.out(), probes_of(ws.in(), names));
        QCOMPARE(result.reason, QString());
        QCOMPARE(result.status, MergeResult::Status::Merged);
        QCOMPARE(QDir::fromNativeSeparators(result.output_path), ws.out() + QStringLiteral("/it's here_Đà Lạt_b.mp4"));
        QCOMPARE(read_file(ws.file("list.txt")), concat_list_text(names, input_dir));

        qint64 video = 0, audio = 0;
        for (const QString &name : names) {
            video += packets_of(ws.in() + "/" + name, StreamKind::Video);
            audio += packets_of(ws.in() + "/" + name, StreamKind::Audio);
        }
        QVERIFY(video > 0 && audio > 0);
        QCOMPARE(packets_of(result.output_path, StreamKind::Video), video);
        QCOMPARE(packets_of(result.output_path, StreamKind::Audio), audio);
        // merge_group leaves deleting to the run.
        QCOMPARE(file_names(ws.in()).size(), 3);
    }

    void fake_tool_failures_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("reason");

        QTest::newRow("exits non-zero") << "exit:1" << QStringLiteral("ffmpeg thoát với mã 1");
        QTest::newRow("crashes") << "crash" << QStringLiteral("ffmpeg bị dừng đột ngột");
        QTest::newRow("claims success, writes nothing") << "exit:0" << QStringLiteral("không tìm thấy tệp kết quả");
        QTest::newRow("claims success, writes rubbish") << "rubbish" << QStringLiteral("tệp kết quả thiếu dữ liệu");
        QTest::newRow("writes only the first clip") << "first" << QStringLiteral("tệp kết quả thiếu dữ liệu");
    }

    void fake_tool_failures()
    {
        QFETCH(QString, steps);
        QFETCH(QString, reason);
        Workspace ws;
        const QStringList names{"a.mp4", "b.mp4"};
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.tone = 2}));
        ws.install_fake_ffmpeg(steps);

        const MergeResult result = merge_group(names, ws.in(), ws.out(), probes_of(ws.in(), names));
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QCOMPARE(result.reason, reason);
        QVERIFY2(!QFile::exists(ws.out() + "/a_b.mp4"), "a failed result is removed");
    }

    void clip_gone_before_the_merge()
    {
        Workspace ws;
        const QStringList names{"a.mp4", "b.mp4", "c.mp4"};
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(make_clip(ws.in() + "/" + names[i], {.tone = i}));
        const std::vector<ClipProbe> probes = probes_of(ws.in(), names);
        QVERIFY(QFile::remove(ws.in() + "/b.mp4"));

        const MergeResult result = merge_group(names, ws.in(), ws.out(), probes);
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QCOMPARE(result.reason, QStringLiteral("tệp kết quả thiếu dữ liệu"));
        QVERIFY(!QFile::exists(result.output_path));
    }

    void mismatched_clips_are_not_accepted()
    {
        Workspace ws;
        const QStringList names{"a.mp4", "big.mp4"};
        QVERIFY(make_clip(ws.in() + "/a.mp4"));
        QVERIFY(make_clip(ws.in() + "/big.mp4", {.width = 640, .height = 480}));
        const MergeResult result = merge_group(names, ws.in(), ws.out(), probes_of(ws.in(), names));
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QVERIFY(!QFile::exists(result.output_path));
    }

    // ffmpeg copies one sound track: clips with two must keep theirs.
    void second_sound_track_is_not_lost()
    {
        Workspace ws;
        const QStringList names{"a.mp4", "b.mp4"};
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.second_audio = true, .tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.second_audio = true, .tone = 2}));
        QCOMPARE(probe_clip(ws.in() + "/a.mp4").streams.size(), size_t(3));
        const MergeResult result = merge_group(names, ws.in(), ws.out(), probes_of(ws.in(), names));
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QCOMPARE(result.reason, QStringLiteral("tệp kết quả thiếu dữ liệu"));
        QVERIFY(!QFile::exists(result.output_path));
    }

    // Where a container counts no packets, durations decide; a part shorter
    // than the tolerance must still be noticed when it is missing.
    void duration_check_data()
    {
        QTest::addColumn<QList<double>>("parts");
        QTest::addColumn<double>("merged");
        QTest::addColumn<bool>("holds");
        QTest::newRow("all there") << QList<double>{10, 12} << 22.02 << true;
        QTest::newRow("one part missing") << QList<double>{10, 12} << 12.0 << false;
        QTest::newRow("short part missing") << QList<double>{10, 0.1} << 10.0 << false;
        QTest::newRow("short part there") << QList<double>{10, 0.1} << 10.12 << true;
        QTest::newRow("unknown part duration") << QList<double>{10, 0} << 10.0 << false;
    }

    void duration_check()
    {
        QFETCH(QList<double>, parts);
        QFETCH(double, merged);
        QFETCH(bool, holds);
        const auto clip = [](double seconds) {
            ClipProbe probe;
            probe.ok = true;
            probe.streams.push_back({.kind = StreamKind::Video, .codec_id = 27, .width = 320, .height = 240,
                                     .pixel_format = 0, .frame_rate = 25, .duration = seconds});
            return probe;
        };
        std::vector<ClipProbe> sources;
        for (double part : parts)
            sources.push_back(clip(part));
        QCOMPARE(verify_merged_output(clip(merged), sources).isEmpty(), holds);
    }

    void output_must_not_replace_a_clip()
    {
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.tone = 2}));
        QVERIFY(make_clip(ws.in() + "/a_b.mp4", {.tone = 3}));
        const QByteArray waiting = read_file(ws.in() + "/a_b.mp4");

        // A group of one written onto itself.
        const MergeResult onto_itself = merge_group({"a.mp4"}, ws.in(), ws.in());
        QCOMPARE(onto_itself.status, MergeResult::Status::Failed);
        QCOMPARE(onto_itself.reason, QStringLiteral("tệp kết quả trùng với video gốc"));

        // A result that would replace another clip waiting in the same folder.
        const MergeResult onto_other = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.in());
        QCOMPARE(onto_other.status, MergeResult::Status::Failed);
        QCOMPARE(read_file(ws.in() + "/a_b.mp4"), waiting);

#ifdef Q_OS_UNIX
        // The same through a linked output folder (QFile::link makes a
        // shortcut file on Windows, no folder: same_file covers links there).
        QVERIFY(QFile::link(ws.in(), ws.file("linked")));
        const MergeResult through_link = merge_group({"a.mp4"}, ws.in(), ws.file("linked"));
        QCOMPARE(through_link.status, MergeResult::Status::Failed);
#endif
        QCOMPARE(file_names(ws.in()).size(), 3);
        QVERIFY(probe_clip(ws.in() + "/a.mp4").ok);
    }

    // Two names of one file must be seen as one, whatever the names look
    // like; two files with equal bytes are still two.
    void same_file_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::addColumn<bool>("windows_only");
        QTest::newRow("the same name") << "in/a.mp4" << true << false;
        QTest::newRow("a hard link") << "in/hard.mp4" << true << false;
        QTest::newRow("a copy") << "in/copy.mp4" << false << false;
        QTest::newRow("a missing file") << "in/gone.mp4" << false << false;
        QTest::newRow("through a dot-dot") << "out/../in/a.mp4" << true << false;
        QTest::newRow("other letter case") << "IN/A.MP4" << true << true;
        QTest::newRow("backslashes") << "in\\a.mp4" << true << true;
    }

    void same_file()
    {
        QFETCH(QString, second);
        QFETCH(bool, same);
        QFETCH(bool, windows_only);
        if (windows_only && host_platform() != Platform::Windows)
            QSKIP("names differ here only on Windows");
        Workspace ws;
        QVERIFY(write_file(ws.in() + "/a.mp4", "clip"));
        QVERIFY(QFile::copy(ws.in() + "/a.mp4", ws.in() + "/copy.mp4"));
        QVERIFY(make_hard_link(ws.in() + "/a.mp4", ws.in() + "/hard.mp4"));
        QCOMPARE(::same_file(ws.in() + "/a.mp4", ws.file(second)), same);
        QCOMPARE(::same_file(ws.file(second), ws.in() + "/a.mp4"), same);
    }

    // A console program started from the window would flash a console
    // window for every merge.
    void tool_gets_no_console_window()
    {
        if (host_platform() != Platform::Windows)
            QSKIP("only Windows gives console programs a window");
#ifdef Q_OS_WIN
        // What the child is started with, seen where wine cannot show the
        // window itself.
        QProcess process;
        hide_console_window(process);
        QVERIFY(process.createProcessArgumentsModifier());
        QProcess::CreateProcessArguments args{};
        process.createProcessArgumentsModifier()(&args);
        QVERIFY(args.flags & CREATE_NO_WINDOW);
#endif
        if (running_under_wine())
            QSKIP("wine gives no console program a window (GetConsoleWindow() is null with or without "
                  "CREATE_NO_WINDOW); the flag itself was checked");
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.tone = 2}));
        ws.install_fake_ffmpeg("console:" + ws.file("console.txt") + ";exit:1");
        const MergeResult result = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out());
        QCOMPARE(result.reason, QStringLiteral("ffmpeg thoát với mã 1"));
        QCOMPARE(read_file(ws.file("console.txt")), QByteArray("no console"));
    }

    void fatal_failures()
    {
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.tone = 2}));

        QVERIFY(QDir(ws.path()).mkdir("list.txt"));
        const MergeResult unwritable = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out());
        QCOMPARE(unwritable.status, MergeResult::Status::Fatal);
        QVERIFY(unwritable.reason.contains("list.txt"));
        QVERIFY(QDir(ws.path()).rmdir("list.txt"));

        qputenv("PATH", ws.file("empty-bin").toUtf8());
        const MergeResult missing_tool = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out());
        QCOMPARE(missing_tool.status, MergeResult::Status::Fatal);
        QVERIFY(missing_tool.reason.startsWith(QStringLiteral("không chạy được ffmpeg")));
    }

    void names_with_line_breaks_are_refused()
    {
        if (host_platform() == Platform::Windows)
            QSKIP("Windows allows no line break in a file name");
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4"));
        QVERIFY(make_clip(ws.in() + "/x\nfile 'evil.mp4", {.tone = 4}));
        const MergeResult result = merge_group({"a.mp4", "x\nfile 'evil.mp4"}, ws.in(), ws.out());
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QVERIFY(!QFile::exists(ws.file("list.txt")));
    }
};

QTEST_GUILESS_MAIN(GroupMergeTest)
#include "tst_group_merge.moc"
