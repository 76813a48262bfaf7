/*
 * Test helpers that load bundled WAV clips as 16-bit samples, check that a captured output equals
 * a sum of named clips placed at found onsets, and set an environment variable for one scope.
 */
#include "AudioCapture.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// The PCM data is taken to start right after this many bytes; no header field is parsed.
constexpr int waveHeaderBytes = 46;
}

QByteArray clipFile(const QString &name)
{
    QFile file(QStringLiteral(":/clips/%1.wav").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<qint16> clipSamples(const QString &name)
{
    const QByteArray pcm = clipFile(name).mid(waveHeaderBytes);
    // An odd trailing byte is dropped by the integer halving.
    std::vector<qint16> samples(static_cast<std::size_t>(pcm.size()) / 2);
    qFromLittleEndian<qint16>(pcm.constData(), static_cast<qsizetype>(samples.size()), samples.data());
    return samples;
}

int clipLengthMs(const QString &name)
{
    return static_cast<int>(clipSamples(name).size() * 1000 / clipSampleRate);
}

QString matchMix(const std::vector<qint16> &out, const QStringList &names,
                 std::vector<std::size_t> &onsets)
{
    // Each clip's onset is where the output first departs from the clips already placed.
    std::vector<int> sum(out.size(), 0);
    const auto mixed = [&sum](std::size_t i) {
        // Clamping mirrors saturation: two overlapping samples summing to 40000 compare as 32767.
        return static_cast<qint16>(std::clamp(sum[i], -32768, 32767));
    };
    const auto firstDifference = [&] {
        std::size_t i = 0;
        while (i < out.size() && out[i] == mixed(i))
            ++i;
        return i;
    };
    onsets.clear();
    for (const QString &name : names) {
        const std::vector<qint16> clip = clipSamples(name);
        const auto lead = static_cast<std::size_t>(
            std::ranges::find_if(clip, [](qint16 s) { return s != 0; }) - clip.begin());
        const std::size_t first = firstDifference();
        if (first >= out.size() || first < lead)
            return u"clip "_s + name + u" not heard"_s;
        // The first mismatch is the clip's first nonzero sample, so with a mismatch at 500 and a
        // lead of 20 the onset is 480.
        const std::size_t onset = first - lead;
        if (onset + clip.size() > out.size())
            return u"output ends before clip "_s + name + u" does"_s;
        for (std::size_t i = 0; i < clip.size(); ++i)
            sum[onset + i] += clip[i];
        onsets.push_back(onset);
    }
    // Once every clip is placed, any remaining mismatch is reported; an empty string means an
    // exact match.
    const std::size_t differs = firstDifference();
    if (differs == out.size())
        return {};
    return QStringLiteral("sample %1 of %2: got %3, expected %4")
        .arg(differs).arg(out.size()).arg(out[differs]).arg(mixed(differs));
}

// Records whether the variable was set at all, so the destructor removes a formerly unset variable
// instead of leaving it set to empty.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : name(name)
    , had(qEnvironmentVariableIsSet(name))
    , old(qgetenv(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (had)
        qputenv(name, old);
    else
        qunsetenv(name);
}
