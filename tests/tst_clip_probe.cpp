/*
 * Checks that probing a clip from its headers gives the same stream facts as opening its decoders.
 * Each table row describes a clip, the pixel format expected and whether the quick probe is still
 * expected to open decoders. The test makes that clip in a temporary folder, probes the one file
 * at both depths and compares the results stream by stream, then against the row's own values. The
 * second comparison matters because two probes can agree on the same wrong answer.
 */
#include "clip_probe.h"
#include "clip_rules.h"
#include "platform.h"
#include "support.h"
#include "test_main.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <QFileInfo>
#include <QTest>

// Qt Test keeps column values in QVariant, so this must come before addColumn and QFETCH name
// ClipSpec.
Q_DECLARE_METATYPE(ClipSpec)

namespace {

// Starts from ClipSpec's defaults, whose video options are kept for libx264 alone. libx265 gets
// its own set and other encoders, such as mpeg4, start with none. The extra options come last, so
// they override an earlier option of the same name.
ClipSpec spec_of(const QString &codec, const QString &pixel_format, const QStringList &extra = {})
{
    ClipSpec spec;
    spec.video_codec = codec;
    spec.pixel_format = pixel_format;
    if (codec == QLatin1String("libx265"))
        spec.video_options = {"-preset", "ultrafast", "-x265-params", "log-level=error"};
    else if (codec != QLatin1String("libx264"))
        spec.video_options = {};
    spec.video_options << extra;
    return spec;
}

// Returns an empty string when the two streams agree. Otherwise it names each differing field with
// both values, as in "width: 320 / 318", so that one failure shows everything that differs. A fact
// missing from this list is not compared by the test.
QString differences(const StreamInfo &a, const StreamInfo &b)
{
    QStringList diff;
    const auto check = [&diff](const char *name, auto x, auto y) {
        if (x != y)
            diff << QStringLiteral("%1: %2 / %3").arg(QLatin1String(name)).arg(x).arg(y);
    };
    // An enum class has no text form for arg(), hence the casts to int.
    check("kind", int(a.kind), int(b.kind));
    check("codec_id", a.codec_id, b.codec_id);
    check("attached_picture", a.attached_picture, b.attached_picture);
    check("width", a.width, b.width);
    check("height", a.height, b.height);
    check("pixel_format", a.pixel_format, b.pixel_format);
    check("frame_rate", a.frame_rate, b.frame_rate);
    check("sample_rate", a.sample_rate, b.sample_rate);
    check("channels", a.channels, b.channels);
    check("sar_num", a.sar_num, b.sar_num);
    check("sar_den", a.sar_den, b.sar_den);
    // Hex keeps binary data, zero bytes included, readable in the failure message.
    check("display_matrix", QString::fromLatin1(a.display_matrix.toHex()), QString::fromLatin1(b.display_matrix.toHex()));
    check("extradata", QString::fromLatin1(a.extradata.toHex()), QString::fromLatin1(b.extradata.toHex()));
    check("codec_tag", a.codec_tag, b.codec_tag);
    return diff.join(QStringLiteral(", "));
}

} // namespace

class ClipProbeTest : public QObject
{
    Q_OBJECT

private slots:
    // The parameter sets give what the decoders give, for every fact that
    // decides which clips may be joined.
    void headers_tell_what_decoders_tell_data()
    {
        // Each row must stream its values in this column order and with these types.
        QTest::addColumn<ClipSpec>("spec");
        QTest::addColumn<QString>("pixel_format"); // as the decoders name it
        QTest::addColumn<bool>("decoders");        // whether the probe still needs them

        QTest::newRow("h264 4:2:0") << spec_of("libx264", "yuv420p") << "yuv420p" << false;
        QTest::newRow("h264 4:2:2") << spec_of("libx264", "yuv422p") << "yuv422p" << false;
        QTest::newRow("h264 10-bit") << spec_of("libx264", "yuv420p10le") << "yuv420p10le" << false;
        QTest::newRow("h264 10-bit 4:2:2") << spec_of("libx264", "yuv422p10le") << "yuv422p10le" << false;
        QTest::newRow("h264 full range") << spec_of("libx264", "yuvj420p") << "yuvj420p" << false;
        QTest::newRow("h264 full range 4:2:2") << spec_of("libx264", "yuvj422p") << "yuvj422p" << false;
        // Full range is only a flag here, yet decoders name 8-bit 4:2:0 pixels of full range
        // yuvj420p. The expected name therefore differs from the format asked for, while the tv
        // row below keeps yuv420p.
        QTest::newRow("h264 range pc")
            << spec_of("libx264", "yuv420p", {"-color_range", "pc"}) << "yuvj420p" << false;
        QTest::newRow("h264 range tv")
            << spec_of("libx264", "yuv420p", {"-color_range", "tv"}) << "yuv420p" << false;
        QTest::newRow("h264 scaling matrix")
            << spec_of("libx264", "yuv420p", {"-x264-params", "cqm=jvt"}) << "yuv420p" << false;
        QTest::newRow("h264 interlaced")
            << spec_of("libx264", "yuv420p", {"-flags", "+ildct+ilme", "-x264-params", "interlaced=1"})
            << "yuv420p" << false;
        {
            ClipSpec spec = spec_of("libx264", "yuv420p");
            spec.width = 318;
            // H.264 codes whole 16x16 macroblocks: 318x178 is stored as 320x192, with 2 columns
            // and 14 rows cropped away. Reading the coded size without the cropping would give the
            // wrong width and height.
            spec.height = 178; // cropped from whole macroblocks
            QTest::newRow("h264 cropped") << spec << "yuv420p" << false;
        }
        {
            ClipSpec spec = spec_of("libx264", "yuv420p");
            spec.sar = "4/3";
            QTest::newRow("h264 non-square pixels") << spec << "yuv420p" << false;
        }
        {
            ClipSpec spec = spec_of("libx264", "yuv420p");
            spec.rotate = 90;
            spec.audio = false;
            QTest::newRow("h264 upright, no sound") << spec << "yuv420p" << false;
        }
        QTest::newRow("hevc 4:2:0") << spec_of("libx265", "yuv420p") << "yuv420p" << false;
        QTest::newRow("hevc 10-bit") << spec_of("libx265", "yuv420p10le") << "yuv420p10le" << false;
        QTest::newRow("hevc 4:2:2") << spec_of("libx265", "yuv422p") << "yuv422p" << false;
        QTest::newRow("hevc full range") << spec_of("libx265", "yuvj420p") << "yuvj420p" << false;
        QTest::newRow("hevc range pc")
            << spec_of("libx265", "yuv420p", {"-color_range", "pc"}) << "yuvj420p" << false;
        // FFmpeg has no separate full-range name for 10-bit pixels, so the name stays yuv420p10le
        // even with the range set to pc.
        QTest::newRow("hevc 10-bit range pc")
            << spec_of("libx265", "yuv420p10le", {"-color_range", "pc"}) << "yuv420p10le" << false;
        {
            ClipSpec spec = spec_of("libx265", "yuv420p");
            spec.width = 330;
            spec.height = 250; // a conformance window on the right and bottom
            spec.sar = "16/11";
            QTest::newRow("hevc cropped, non-square") << spec << "yuv420p" << false;
        }
        {
            ClipSpec spec = spec_of("libx265", "yuv420p");
            // This second -x265-params replaces the one from spec_of rather than adding to it, so
            // log-level=error has to be repeated.
            spec.video_options << "-x265-params" << "log-level=error:bframes=4:ref=4:b-pyramid=1";
            QTest::newRow("hevc many reference sets") << spec << "yuv420p" << false;
        }
        {
            // The sound rows keep the default video settings, so the sound alone decides whether
            // decoders are expected.
            ClipSpec spec;
            spec.audio_options = {"-c:a", "aac", "-ac", "1", "-ar", "32000"};
            QTest::newRow("aac mono 32 kHz") << spec << "yuv420p" << false;
        }
        {
            // At half rates the sound may hide its SBR extension: decoded.
            ClipSpec spec;
            spec.audio_options = {"-c:a", "aac", "-ar", "22050"};
            QTest::newRow("aac 22 kHz") << spec << "yuv420p" << true;
        }
        {
            ClipSpec spec;
            spec.audio_options = {"-c:a", "libmp3lame"};
            QTest::newRow("mp3 sound") << spec << "yuv420p" << true;
        }
        QTest::newRow("mpeg-4 part 2") << spec_of("mpeg4", "yuv420p") << "yuv420p" << true;
    }

    void headers_tell_what_decoders_tell()
    {
        QFETCH(ClipSpec, spec);
        QFETCH(QString, pixel_format);
        QFETCH(bool, decoders);
        QTemporaryDir dir;
        const QString path = dir.filePath("a.mp4");
        // Only a failure on Windows skips the row. On other platforms the test goes on and the
        // check for the file below decides.
        if (!make_clip(path, spec) && host_platform() == Platform::Windows)
            QSKIP("the Windows test bundle's ffmpeg.exe (8-bit x264, no x265, no MP3 encoder) cannot make this clip");
        QVERIFY(QFileInfo::exists(path));

        const ClipProbe fast = probe_clip(path, ProbeDepth::Codecs);
        const ClipProbe decoded = probe_clip(path, ProbeDepth::Decoders);
        QVERIFY(fast.ok);
        QVERIFY(decoded.ok);
        // Checked both ways: a row marked false fails if the quick probe falls back to decoders,
        // and a row marked true fails if it does without them.
        QCOMPARE(fast.decoders_opened, decoders);
        QVERIFY(decoded.decoders_opened);
        // The loop indexes both lists by the same number, so their sizes must match first.
        QCOMPARE(fast.streams.size(), decoded.streams.size());
        for (size_t i = 0; i < fast.streams.size(); ++i)
            QVERIFY2(differences(fast.streams[i], decoded.streams[i]).isEmpty(),
                     qPrintable(differences(fast.streams[i], decoded.streams[i])));
        QCOMPARE(fast.streams.front().kind, StreamKind::Video);
        // An unknown format has a null name, which becomes an empty string and fails the
        // comparison.
        QCOMPARE(QString::fromLatin1(av_get_pix_fmt_name(AVPixelFormat(fast.streams.front().pixel_format))),
                 pixel_format);
        QVERIFY(clips_compatible(fast, decoded));
    }
};

// This needs the complete class, as does the moc output after it, because the Q_OBJECT class is
// defined in a .cpp file.
VELKARO_TEST_MAIN(ClipProbeTest)
#include "tst_clip_probe.moc"
