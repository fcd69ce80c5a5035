#pragma once

// Plain values the call code reads from the voice room: who is in it, what they publish, what
// arrives on the data channel. Snapshots, taken when read; the room client owns the live state.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace tolvane::rtc {

enum class ConnectionState { Disconnected, Connecting, Connected, Reconnecting };

// How a published track's media frames are encrypted, as its publisher announced it.
enum class EncryptionType { None, Gcm, Custom };

enum class TrackKind { Audio, Video };

struct TrackPublication {
    QString sid;
    TrackKind kind = TrackKind::Audio;
    // None when the room has no published information for the track yet.
    std::optional<EncryptionType> encryption;
    bool subscribed = false;  // this side receives the track's media
    bool muted = false;
};

struct LocalParticipant {
    QString identity;  // the user id carried in the participant token
    QString sid;       // the room service's id of this presence
    QString name;
    QList<TrackPublication> tracks;
};

struct RemoteParticipant {
    QString identity;
    QString sid;  // changes when the same identity rejoins
    QString name;
    QList<TrackPublication> tracks;

    [[nodiscard]] QList<TrackPublication> audioTracks() const
    {
        QList<TrackPublication> audio;
        for (const auto& track : tracks)
            if (track.kind == TrackKind::Audio)
                audio << track;
        return audio;
    }
};

// Who sent a data packet. The room delivers packets with the sender's identity only; the client
// resolves the sid from its participant list when it delivers the packet.
struct DataSender {
    QString identity;
    QString sid;
};

struct DataPacket {
    std::optional<DataSender> sender;  // none: sent by the server
    QByteArray payload;
    QString topic;
};

namespace event {
struct ParticipantConnected { QString identity; };
struct ParticipantDisconnected { QString identity; };
struct TrackPublished { QString identity; QString trackSid; };
struct TrackUnpublished { QString identity; QString trackSid; };
struct TrackSubscribed { QString identity; QString trackSid; };
struct TrackUnsubscribed { QString identity; QString trackSid; };
struct TrackMuted { QString identity; QString trackSid; bool muted = false; };
// Who is speaking now, loudest first (the local participant included).
struct ActiveSpeakersChanged { QStringList identities; };
struct DataReceived { DataPacket packet; };
struct ConnectionStateChanged { ConnectionState state; };
struct Reconnected {};
}  // namespace event

using RoomEvent = std::variant<event::ParticipantConnected, event::ParticipantDisconnected, event::TrackPublished,
                               event::TrackUnpublished, event::TrackSubscribed, event::TrackUnsubscribed,
                               event::TrackMuted, event::ActiveSpeakersChanged, event::DataReceived,
                               event::ConnectionStateChanged, event::Reconnected>;

}  // namespace tolvane::rtc
