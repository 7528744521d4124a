// The built-in catalogue: exact texts where they are easy to get wrong, the choice of
// language, and the version inserted into the update message.

#include "ui/l10n/app_localizations.h"
#include "ui/l10n/fleet_action_texts.h"
#include "ui/l10n/fleet_view_texts.h"

#include <QRegularExpression>
#include <QTest>

using namespace ravikhub;

class TestAppLocalizations : public QObject {
    Q_OBJECT
private slots:
    void trickyTexts_data()
    {
        // Each row streams its values in the order of these columns, and QFETCH finds them by
        // these names, so both must change together.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // The closing space belongs to the expected text: the comparison is exact and nothing is
        // trimmed.
        QTest::newRow("en selfRefreshInterval ends with a space") << "en" << "selfRefreshInterval" << QStringLiteral("Self Refresh Interval ( 0 : Never ) ");
        QTest::newRow("fa platForm ends with a space") << "fa" << "platForm" << QStringLiteral(u"\u067e\u0644\u062a\u0641\u0631\u0645 ");
        QTest::newRow("fa minerPassword two spaces before the colon") << "fa" << "minerPassword"
            << QStringLiteral(u"\u0631\u0645\u0632 \u0639\u0628\u0648\u0631 \u0645\u0627\u06cc\u0646\u0631 ( \u067e\u06cc\u0634 \u0641\u0631\u0636  : tegul )");
        QTest::newRow("fa checkForUpdates ZWNJ before the plural") << "fa" << "checkForUpdates"
            << QStringLiteral(u"\u0628\u0631\u0631\u0633\u06cc \u0628\u0631\u0648\u0632\u0631\u0633\u0627\u0646\u06cc\u200c\u0647\u0627");
        QTest::newRow("fa usingLatestVersion ZWNJ inside the verb") << "fa" << "usingLatestVersion"
            << QStringLiteral(u"\u0634\u0645\u0627 \u0627\u0632 \u0622\u062e\u0631\u06cc\u0646 \u0646\u0633\u062e\u0647 \u0627\u0633\u062a\u0641\u0627\u062f\u0647 \u0645\u06cc\u200c\u06a9\u0646\u06cc\u062f.");
        QTest::newRow("fa manageDevice ZWNJ before the plural") << "fa" << "manageDevice"
            << QStringLiteral(u"\u0644\u06cc\u0633\u062a \u0647\u0627\u0628\u200c\u0647\u0627");
        QTest::newRow("en selectedMiners") << "en" << "selectedMiners" << QStringLiteral("Selected");
        QTest::newRow("es selectedMiners") << "es" << "selectedMiners" << QStringLiteral("Selected Miners");
        QTest::newRow("ru ok") << "ru" << "ok" << QStringLiteral("OK");
        QTest::newRow("zh pingTool") << "zh" << "pingTool" << QStringLiteral("Ping");
        QTest::newRow("fa selectServer stays English") << "fa" << "selectServer" << QStringLiteral("Select Monitoring Server ( Default : EU )");
        // An unsupported language still gives a usable object: "de" yields the English "Home", not
        // an empty text.
        QTest::newRow("de falls back to English") << "de" << "home" << QStringLiteral("Home");
        // A locale with a territory resolves by its language part, here "en_US" to en and in the
        // next row "ru_RU" to ru.
        QTest::newRow("en_US is English") << "en_US" << "eventLog" << QStringLiteral("Event Log");
        QTest::newRow("ru_RU is Russian") << "ru_RU" << "home" << QStringLiteral(u"\u0413\u043b\u0430\u0432\u043d\u0430\u044f");
    }
    void trickyTexts()
    {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // The temporary byte array from toLatin1 lives until the end of the full expression, so
        // the pointer stays valid during the call to text.
        QCOMPARE(AppLocalizations(locale).text(key.toLatin1().constData()), expected);
    }

    void zeroWidthNonJoinerOnlyInTheSixPersianTexts()
    {
        QStringList withZwnj;
        // Entries are gathered language by language, then in the order of keys(), and a text
        // counts once however many joiners it holds.
        for (const QString &locale : AppLocalizations::supportedLocales())
            for (const QString &key : AppLocalizations::keys())
                if (AppLocalizations(locale).text(key.toLatin1().constData()).contains(QChar(0x200c)))
                    withZwnj << locale + u':' + key;
        // List equality includes order, so reordering the keys can fail this as well as adding or
        // losing a joiner.
        QCOMPARE(withZwnj, (QStringList{"fa:checkForUpdates", "fa:usingLatestVersion", "fa:maxParallelUpdates", "fa:manageDevice",
                                "fa:storedPasswordUnreadable", "fa:storedApiKeyUnreadable"}));
        // In maxParallelUpdates it sits right after the word for update, before the space.
        QVERIFY(AppLocalizations("fa").maxParallelUpdates().contains(QStringLiteral(u"\u0628\u0631\u0648\u0632\u0631\u0633\u0627\u0646\u06cc\u200c \u0647\u0645")));
    }

    void newVersionAvailable_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en" << QStringLiteral("New version 0.1.2 is now available. Click to download.");
        // The expected Russian sentence has no place for the version, so the "0.1.2" passed in
        // must leave no trace.
        QTest::newRow("ru has no version") << "ru" << QStringLiteral(u"\u0414\u043e\u0441\u0442\u0443\u043f\u043d\u0430 \u043d\u043e\u0432\u0430\u044f \u0432\u0435\u0440\u0441\u0438\u044f, \u041d\u0430\u0436\u043c\u0438\u0442\u0435, \u0447\u0442\u043e\u0431\u044b \u0437\u0430\u0433\u0440\u0443\u0437\u0438\u0442\u044c.");
        QTest::newRow("fa") << "fa" << QStringLiteral(u"\u0646\u0633\u062e\u0647 \u062c\u062f\u06cc\u062f 0.1.2 \u062f\u0631 \u062f\u0633\u062a\u0631\u0633 \u0627\u0633\u062a. \u0628\u0631\u0627\u06cc \u062f\u0627\u0646\u0644\u0648\u062f \u06a9\u0644\u06cc\u06a9 \u06a9\u0646\u06cc\u062f.");
        QTest::newRow("zh") << "zh" << QStringLiteral(u"\u65b0\u7248\u672c 0.1.2 \u73b0\u5df2\u53ef\u7528\u3002\u70b9\u51fb\u4e0b\u8f7d\u3002");
        QTest::newRow("es") << "es" << QStringLiteral("Nueva versi\u00f3n 0.1.2 disponible. Haga clic para descargar.");
    }
    void newVersionAvailable()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(AppLocalizations(locale).newVersionAvailable(QStringLiteral("0.1.2")), expected);
    }

    void insertedVersionIsNotSearchedAgain()
    {
        // The version passed is itself "%s" and must come out literally. That a version is really
        // inserted is shown by the "en" row above, which expects 0.1.2.
        QCOMPARE(AppLocalizations("en").newVersionAvailable(QStringLiteral("%s")),
                 QStringLiteral("New version %s is now available. Click to download."));
    }

    // A Russian, Persian or Chinese text of any catalogue holds no English word beside its own
    // script ("Последний heartbeat"); short names (IP, API, CSV, URL) and the default password
    // are written as they are.
    void noEnglishWordInATranslation_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"ru", "fa", "zh"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void noEnglishWordInATranslation()
    {
        QFETCH(QString, language);
        const AppLocalizations l10n(language);
        QStringList texts;
        for (const QString &key : AppLocalizations::keys())
            texts << l10n.text(key.toLatin1().constData());
        for (const QString &key : FleetActionTexts::keys())
            texts << FleetActionTexts(l10n).text(key.toLatin1().constData());
        for (int key = 0; key < FleetViewTexts::KeyCount; ++key)
            texts << FleetViewTexts(l10n).text(FleetViewTexts::Key(key));
        static const QRegularExpression ownScript(QStringLiteral("[\\x{0400}-\\x{04FF}\\x{0600}-\\x{06FF}\\x{4E00}-\\x{9FFF}]"));
        static const QRegularExpression englishWord(QStringLiteral("[A-Za-z]{4,}"));
        QStringList mixed;
        for (const QString &text : std::as_const(texts)) {
            if (!text.contains(ownScript))
                continue;
            for (auto it = englishWord.globalMatch(text); it.hasNext();)
                if (const QString word = it.next().captured(); word != QLatin1String("tegul"))
                    mixed << text;
        }
        QVERIFY2(mixed.isEmpty(), qPrintable(mixed.join(QStringLiteral(" | "))));
    }

    void supportedLanguages()
    {
        QCOMPARE(AppLocalizations::supportedLocales(), (QStringList{"en", "ru", "fa", "zh", "es"}));
        // Adding or removing a key means changing this number too.
        QCOMPARE(AppLocalizations::keys().size(), 57);
        QVERIFY(AppLocalizations::isSupported(QStringLiteral("en_US")));
        // Unsupported here does not mean unusable: the "de" row above still gets English.
        QVERIFY(!AppLocalizations::isSupported(QStringLiteral("de")));
        QVERIFY(AppLocalizations(QStringLiteral("fa")).isRightToLeft());
        QVERIFY(!AppLocalizations(QStringLiteral("es")).isRightToLeft());
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc include after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "test_app_localizations.moc"
