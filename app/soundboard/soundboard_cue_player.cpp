#include "soundboard/soundboard_cue_player.h"

#include "soundboard/soundboard_basic_sounds.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

namespace tolvane::soundboard {

namespace {

constexpr int kWavHeaderSize = 44;

QAudioFormat cueFormat()
{
    QAudioFormat format;
    format.setSampleRate(kBasicSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

}  // namespace

CuePlayer::CuePlayer() : m_open(cueSound(true).mid(kWavHeaderSize)), m_close(cueSound(false).mid(kWavHeaderSize)) {}

CuePlayer::~CuePlayer()
{
    if (m_sink)
        m_sink->stop();
}

void CuePlayer::play(bool open)
{
    if (m_sink)
        m_sink->stop();
    m_buffer.close();
    m_buffer.setData(open ? m_open : m_close);
    m_buffer.open(QIODevice::ReadOnly);
    if (!m_sink)
        m_sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), cueFormat());
    m_sink->start(&m_buffer);
}

}  // namespace tolvane::soundboard
