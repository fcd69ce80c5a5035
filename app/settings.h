#pragma once

#include <QString>
#include <QUrl>

namespace tolvane {

// Where the outside services are. The application uses `Settings::build()`; tests build their own
// from the local service stack they started.
struct Settings {
    QUrl backendUrl;          // origin of the backend API
    QUrl inviteSiteUrl;       // origin of the invite web site
    QUrl identityUrl;         // identity REST base; "/v1/accounts:<op>" is appended
    QUrl tokenUrl;            // token exchange base; "/v1/token" is appended
    QUrl firestoreRestUrl;    // document database REST origin; "/v1/" is appended
    QString firestoreGrpcTarget;  // host:port of the document database's gRPC endpoint (TLS)
    QString projectId;
    QString apiKey;
    QString urlScheme;
    QString extraCaFile;      // development builds only: an extra CA to trust
    bool fileSecureStore = false;  // keep the refresh token in an owner-only file instead of the keychain

    [[nodiscard]] static Settings build();

    // Backend endpoint URL for an absolute path such as "/api/voice/token".
    [[nodiscard]] QUrl backendEndpoint(const QString& path) const;
    [[nodiscard]] QUrl voiceTokenUrl() const { return backendEndpoint(QStringLiteral("/api/voice/token")); }
    // "projects/{project}/databases/(default)/documents"
    [[nodiscard]] QString documentsRoot() const;
};

// Makes the process trust `caFile` in addition to the system's CAs (Qt Network's default TLS
// configuration). Does nothing for an empty path; returns false when the file cannot be read.
bool trustExtraCa(const QString& caFile);

}  // namespace tolvane
