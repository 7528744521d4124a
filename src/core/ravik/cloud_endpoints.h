#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>

namespace ravikhub {

/// Base URLs of the maker's services. Defaults come from the build; tests and the demo
/// point them at loopback stand-ins.
struct CloudEndpoints {
    QUrl updateService; ///< firmware catalogue, firmware addresses, application version
    QUrl monitoring;    ///< monitoring host: WebSocket "/ws/" and the "/connect" page
    QUrl download;      ///< download host: release archive
    /// Authorities trusted besides the system's for the monitoring server (tests and the
    /// demo use their own).
    QList<QSslCertificate> monitoringAuthorities;

    /// The endpoints this build was configured with.
    static CloudEndpoints fromBuild();

    /// A URL on the update service with the given path, e.g. "/updater/updater.php".
    QUrl updateServiceUrl(const QString &path) const;
    /// The monitoring server's WebSocket address: wss for an https host, ws for http.
    QUrl monitoringSocketUrl() const;
    QUrl connectPageUrl() const;
    QUrl releaseArchiveUrl() const;
};

} // namespace ravikhub
