#include "settings.h"

#include "settings_build.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace tolvane {

Settings Settings::build()
{
    Settings s;
    s.backendUrl = QUrl(QStringLiteral(TOLVANE_BUILD_BACKEND_URL));
    s.inviteSiteUrl = QUrl(QStringLiteral(TOLVANE_BUILD_INVITE_SITE_URL));
    s.identityUrl = QUrl(QStringLiteral(TOLVANE_BUILD_IDENTITY_URL));
    s.tokenUrl = QUrl(QStringLiteral(TOLVANE_BUILD_TOKEN_URL));
    s.firestoreRestUrl = QUrl(QStringLiteral(TOLVANE_BUILD_FIRESTORE_REST_URL));
    s.firestoreGrpcTarget = QStringLiteral(TOLVANE_BUILD_FIRESTORE_GRPC_TARGET);
    s.projectId = QStringLiteral(TOLVANE_BUILD_PROJECT_ID);
    s.apiKey = QStringLiteral(TOLVANE_BUILD_API_KEY);
    s.urlScheme = QStringLiteral(TOLVANE_BUILD_URL_SCHEME);
    s.extraCaFile = QStringLiteral(TOLVANE_BUILD_EXTRA_CA_FILE);
    s.fileSecureStore = QLatin1String(TOLVANE_BUILD_SECURE_STORE) == QLatin1String("file");
    return s;
}

QUrl Settings::backendEndpoint(const QString& path) const
{
    QUrl url = backendUrl;
    url.setPath(path);
    return url;
}

QString Settings::documentsRoot() const
{
    return QStringLiteral("projects/%1/databases/(default)/documents").arg(projectId);
}

bool trustExtraCa(const QString& caFile)
{
    if (caFile.isEmpty())
        return true;
    QFile file(caFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    auto cas = config.caCertificates();
    cas.append(certificates);
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

}  // namespace tolvane
