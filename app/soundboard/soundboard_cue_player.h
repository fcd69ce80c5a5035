#pragma once

// Plays the shortcuts' confirmation sounds on this device only (never into the call), from memory
// on the default playback device. A new cue cuts the previous one short.
//
// Threading: UI thread only.

#include <QBuffer>
#include <QByteArray>

#include <memory>

class QAudioSink;

namespace tolvane::soundboard {

class CuePlayer {
public:
    CuePlayer();
    ~CuePlayer();

    void play(bool open);

private:
    QByteArray m_open;
    QByteArray m_close;
    QBuffer m_buffer;
    std::unique_ptr<QAudioSink> m_sink;
};

}  // namespace tolvane::soundboard
