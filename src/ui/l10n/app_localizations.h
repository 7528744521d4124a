#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace ravikhub {

/// The built-in text catalogue of one interface language: 57 keys in en, ru, fa, zh and es.
/// Accessors are named exactly as the keys. Texts are returned unchanged: trailing and doubled
/// spaces and zero-width non-joiners are part of them.
class AppLocalizations {
public:
    /// The supported languages, in the order the language dialog lists them.
    static const QStringList &supportedLocales();
    /// True when the language code (any country part ignored) is one of the five.
    static bool isSupported(const QString &locale);
    /// The catalogue for `locale`; English when its language is none of the five.
    explicit AppLocalizations(const QString &locale = QStringLiteral("en"));

    /// The language in force: one of the five codes.
    const QString &languageCode() const { return m_language; }
    /// The locale as given (it may name a language outside the five).
    const QString &locale() const { return m_locale; }
    bool isRightToLeft() const { return m_language == QLatin1String("fa"); }

    /// The text of any of the 57 keys, by name.
    QString text(const char *key) const;
    static QStringList keys();

    QString appTitle() const { return text("appTitle"); }
    QString ipRangeFirstAddress() const { return text("ipRangeFirstAddress"); }
    QString ipRangeLastAddress() const { return text("ipRangeLastAddress"); }
    QString home() const { return text("home"); }
    QString networkSettings() const { return text("networkSettings"); }
    QString pingTool() const { return text("pingTool"); }
    QString eventLog() const { return text("eventLog"); }
    QString checkForUpdates() const { return text("checkForUpdates"); }
    QString changeLanguage() const { return text("changeLanguage"); }
    QString selectLanguage() const { return text("selectLanguage"); }
    QString updateAvailable() const { return text("updateAvailable"); }
    /// The text with every "%s" replaced by `version`.
    QString newVersionAvailable(const QString &version) const;
    QString download() const { return text("download"); }
    QString cancel() const { return text("cancel"); }
    QString noUpdateAvailable() const { return text("noUpdateAvailable"); }
    QString usingLatestVersion() const { return text("usingLatestVersion"); }
    QString ok() const { return text("ok"); }
    QString minerPassword() const { return text("minerPassword"); }
    QString selectServer() const { return text("selectServer"); }
    QString selectFirmwareVersion() const { return text("selectFirmwareVersion"); }
    QString keepSettings() const { return text("keepSettings"); }
    QString selfRefreshInterval() const { return text("selfRefreshInterval"); }
    QString maxParallelUpdates() const { return text("maxParallelUpdates"); }
    QString settingsSaved() const { return text("settingsSaved"); }
    QString settingsSavedMessage() const { return text("settingsSavedMessage"); }
    QString selectedVersionButton() const { return text("selectedVersionButton"); }
    QString wrongMinerPassword() const { return text("wrongMinerPassword"); }
    QString progress() const { return text("progress"); }
    QString buildName() const { return text("buildName"); }
    QString CurrentVersion() const { return text("CurrentVersion"); }
    QString hostName() const { return text("hostName"); }
    QString ipAddress() const { return text("ipAddress"); }
    QString minerModel() const { return text("minerModel"); }
    QString platForm() const { return text("platForm"); }
    QString installationType() const { return text("installationType"); }
    QString scanNetwork() const { return text("scanNetwork"); }
    QString updateSelectedMiners() const { return text("updateSelectedMiners"); }
    QString selectAll() const { return text("selectAll"); }
    QString manageDevice() const { return text("manageDevice"); }
    QString ConnectingToServer() const { return text("ConnectingToServer"); }
    QString HowToConnect() const { return text("HowToConnect"); }
    /// Placeholders of the secret fields when the credential store could not be read.
    QString storedPasswordUnreadable() const { return text("storedPasswordUnreadable"); }
    QString storedApiKeyUnreadable() const { return text("storedApiKeyUnreadable"); }
    /// HUB List: the server connection of a monitored miner, the times of its last answers
    /// and the details pane with those answers.
    QString serverConnection() const { return text("serverConnection"); }
    QString serverConnected() const { return text("serverConnected"); }
    QString serverConnecting() const { return text("serverConnecting"); }
    QString serverReconnecting(qint64 seconds) const;
    QString lastHeartbeat() const { return text("lastHeartbeat"); }
    QString lastInfo() const { return text("lastInfo"); }
    QString lastSummary() const { return text("lastSummary"); }
    QString detailsHint() const { return text("detailsHint"); }
    QString jsonKey() const { return text("jsonKey"); }
    QString jsonValue() const { return text("jsonValue"); }
    /// The row that stands for the members of a long answer left out of the details.
    QString moreNotShown(qint64 count) const;

private:
    QString m_locale;
    QString m_language;
};

} // namespace ravikhub
