#pragma once

#include "DrillError.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>

// The sound system itself cannot be used; the window cannot be built without it.
class FatalSoundError : public DrillError {
public:
    // Inlined so DrillError records the address of the code that raised this.
    [[gnu::always_inline]] explicit FatalSoundError(const QString &message)
        : DrillError(message)
    {
    }
};

// Starts loading the sound library in the background and returns at once. The program calls it
// first thing, so that the library is linked while the window is being built; without it, the
// library is loaded when the first SoundOutput is made.
void startLoadingSoundLibrary();

// One clip's samples in the device's format, 16-bit little-endian mono at 22,050 Hz, where the
// program carries them; they live as long as the process.
using ClipSamples = QByteArrayView;

// The samples of a RIFF WAVE file, when they are in the device's format; nothing otherwise.
[[nodiscard]] std::optional<ClipSamples> deviceSamples(QByteArrayView wave);

// The audio device, opened for the window's lifetime on a thread of its own, so that neither
// the window's first frame nor its closing waits for the sound system. Given a parent widget it
// opens a quarter of a second after that widget was first painted (or after three quarters of a
// second), so that loading the sound libraries does not compete with the first frame either;
// otherwise at once.
//
// Failures of two kinds:
//  - no sound: SDL finds no usable driver or sound server, or its driver has no device to
//    open. The drill goes on silently; state() ends as Silent.
//  - FatalSoundError, from the constructor: SDL itself cannot be loaded (see soundLibrary()).
class SoundOutput : public QObject {
    Q_OBJECT
public:
    enum class State { Opening, Open, Silent };

    explicit SoundOutput(QObject *parent = nullptr);
    ~SoundOutput() override;

    [[nodiscard]] State state() const;
    [[nodiscard]] bool isOpen() const { return state() == State::Open; }

    // Starts a copy of the clip beside every copy still sounding, and returns at once. While the
    // device is still opening the copy waits for it; once the device has failed it is dropped.
    void start(ClipSamples clip);

    // Copies started and not yet played to their end.
    [[nodiscard]] int soundingCount() const;

    // Waits until every output already destroyed has closed its device and left SDL's audio
    // as it found it (the closing runs on the outputs' own threads).
    static void waitUntilAllClosed();

    struct Shared;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void open();

    bool opening = false;
    // Also held by the output's thread, which may outlive this object while it closes the device.
    std::shared_ptr<Shared> shared;
};

// The drill's five clips, "1" to "5", played on a SoundOutput.
//
// Throws FatalSoundError when a clip cannot be created from the program's resources (missing or
// not the device's format).
class WaveList : public QObject {
    Q_OBJECT
public:
    explicit WaveList(SoundOutput *output, QObject *parent = nullptr);

    // Starts the named clip (case ignored) and returns at once. A clip is never cut off by its own
    // replay: a further copy sounds beside the ones still playing. Does nothing without a device.
    void play(const QString &name);

private:
    static constexpr int clipCount = 5;
    SoundOutput *output;
    std::array<ClipSamples, clipCount> clips;
};
