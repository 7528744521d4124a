/*
 * Holds the interface texts in five languages and finds them by key. A locale name is cut down to
 * its language code when the object is built, falling back to English, and that code then selects
 * a column in each catalogue row. The first lookup builds a hash from key to row that all
 * instances share; later lookups only read it. Rows and language list are tied together by
 * position alone: the order of supportedLocales() must equal the order of the texts in a row, or
 * texts would appear in the wrong language.
 */
#include "ui/l10n/app_localizations.h"

#include <QHash>

namespace ravikhub {

namespace {

// One catalogue row: a key and its text in each language. It holds plain pointers to string
// literals, so the table needs no construction at run time and is ready even for code that runs
// during static initialisation. The literals live as long as the program, which lets the lookup
// hash point straight at the rows.
struct Entry {
    // Matched byte for byte, including case: "CurrentVersion" starts with a capital and "platForm"
    // has one in the middle, and a caller must spell them the same way. Keys need to be unique,
    // since the hash keeps one row per key.
    const char *key;
    // The position is the language, as computed by languageIndex(). A new language needs a larger
    // array, a further text in every row and a code at the same position in supportedLocales(). A
    // row with too few texts still compiles and leaves null pointers in the remaining places, so
    // the compiler does not catch a forgotten translation.
    const char16_t *texts[5]; // en, ru, fa, zh, es
};

// The catalogue, in its stored order.
const Entry kCatalogue[] = {
    {"appTitle", {u"RavikHUB Monitoring EcoSystem", u"RavikHUB Monitoring EcoSystem", u"RavikHUB Monitoring EcoSystem", u"RavikHUB Monitoring EcoSystem", u"RavikHUB Monitoring EcoSystem"}},
    {"ipRangeFirstAddress", {u"IP Range: First Address", u"IP \u0434\u0438\u0430\u043f\u0430\u0437\u043e\u043d: \u043d\u0430\u0447\u0430\u043b\u044c\u043d\u044b\u0439 IP", u"\u0622\u062f\u0631\u0633 IP \u0627\u0648\u0644", u"IP \u8303\u56f4\uff1a\u9996\u5730\u5740", u"Direcci\u00f3n IP inicial"}},
    {"ipRangeLastAddress", {u"IP Range: Last Address", u"IP \u0434\u0438\u0430\u043f\u0430\u0437\u043e\u043d: \u043a\u043e\u043d\u0435\u0447\u043d\u044b\u0439 IP", u"\u0622\u062f\u0631\u0633 IP \u0622\u062e\u0631", u"IP \u8303\u56f4\uff1a\u672b\u5730\u5740", u"Direcci\u00f3n IP final"}},
    {"home", {u"Home", u"\u0413\u043b\u0430\u0432\u043d\u0430\u044f", u"\u062e\u0627\u0646\u0647", u"\u9996\u9875", u"Inicio"}},
    {"networkSettings", {u"Network Settings", u"\u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438 \u0441\u0435\u0442\u0438", u"\u062a\u0646\u0638\u06cc\u0645\u0627\u062a \u0634\u0628\u06a9\u0647", u"\u7f51\u7edc\u8bbe\u7f6e", u"Configuraci\u00f3n de red"}},
    {"pingTool", {u"Ping", u"Ping", u"Ping", u"Ping", u"Ping"}},
    {"eventLog", {u"Event Log", u"\u0416\u0443\u0440\u043d\u0430\u043b \u0441\u043e\u0431\u044b\u0442\u0438\u0439", u"\u06af\u0632\u0627\u0631\u0634 \u0631\u0648\u06cc\u062f\u0627\u062f", u"\u4e8b\u4ef6\u65e5\u5fd7", u"Registro de eventos"}},
    {"checkForUpdates", {u"Check for Updates", u"\u041f\u0440\u043e\u0432\u0435\u0440\u043a\u0430 \u043e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u0439", u"\u0628\u0631\u0631\u0633\u06cc \u0628\u0631\u0648\u0632\u0631\u0633\u0627\u0646\u06cc\u200c\u0647\u0627", u"\u68c0\u67e5\u66f4\u65b0", u"Buscar actualizaciones"}},
    {"changeLanguage", {u"Change Language", u"\u0418\u0437\u043c\u0435\u043d\u0438\u0442\u044c \u044f\u0437\u044b\u043a", u"\u062a\u063a\u06cc\u06cc\u0631 \u0632\u0628\u0627\u0646", u"\u5207\u6362\u8bed\u8a00", u"Cambiar idioma"}},
    {"selectLanguage", {u"Select Language", u"\u0412\u044b\u0431\u0440\u0430\u0442\u044c \u044f\u0437\u044b\u043a", u"\u0627\u0646\u062a\u062e\u0627\u0628 \u0632\u0628\u0627\u0646", u"\u9009\u62e9\u8bed\u8a00", u"Seleccionar idioma"}},
    {"updateAvailable", {u"Update Available", u"\u0414\u043e\u0441\u0442\u0443\u043f\u043d\u043e \u043e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u0435", u"\u0628\u0631\u0648\u0632\u0631\u0633\u0627\u0646\u06cc \u062f\u0631 \u062f\u0633\u062a\u0631\u0633", u"\u6709\u53ef\u7528\u66f4\u65b0", u"Actualizaci\u00f3n disponible"}},
    {"newVersionAvailable", {u"New version %s is now available. Click to download.", u"\u0414\u043e\u0441\u0442\u0443\u043f\u043d\u0430 \u043d\u043e\u0432\u0430\u044f \u0432\u0435\u0440\u0441\u0438\u044f, \u041d\u0430\u0436\u043c\u0438\u0442\u0435, \u0447\u0442\u043e\u0431\u044b \u0437\u0430\u0433\u0440\u0443\u0437\u0438\u0442\u044c.", u"\u0646\u0633\u062e\u0647 \u062c\u062f\u06cc\u062f %s \u062f\u0631 \u062f\u0633\u062a\u0631\u0633 \u0627\u0633\u062a. \u0628\u0631\u0627\u06cc \u062f\u0627\u0646\u0644\u0648\u062f \u06a9\u0644\u06cc\u06a9 \u06a9\u0646\u06cc\u062f.", u"\u65b0\u7248\u672c %s \u73b0\u5df2\u53ef\u7528\u3002\u70b9\u51fb\u4e0b\u8f7d\u3002", u"Nueva versi\u00f3n %s disponible. Haga clic para descargar."}},
    {"download", {u"Download", u"\u0421\u043a\u0430\u0447\u0430\u0442\u044c", u"\u062f\u0627\u0646\u0644\u0648\u062f", u"\u4e0b\u8f7d", u"Descargar"}},
    {"cancel", {u"Cancel", u"\u041e\u0442\u043c\u0435\u043d\u0430", u"\u0644\u063a\u0648", u"\u53d6\u6d88", u"Cancelar"}},
    {"noUpdateAvailable", {u"No Update Available", u"\u041e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u0435 \u043d\u0435\u0434\u043e\u0441\u0442\u0443\u043f\u043d\u043e", u"\u0628\u0631\u0648\u0632\u0631\u0633\u0627\u0646\u06cc \u062f\u0631 \u062f\u0633\u062a\u0631\u0633 \u0646\u06cc\u0633\u062a", u"\u65e0\u53ef\u7528\u66f4\u65b0", u"No hay actualizaciones disponibles"}},
    {"usingLatestVersion", {u"You are already using the latest Version.", u"\u0412\u044b \u0443\u0436\u0435 \u0438\u0441\u043f\u043e\u043b\u044c\u0437\u0443\u0435\u0442\u0435 \u043f\u043e\u0441\u043b\u0435\u0434\u043d\u044e\u044e \u0432\u0435\u0440\u0441\u0438\u044e.", u"\u0634\u0645\u0627 \u0627\u0632 \u0622\u062e\u0631\u06cc\u0646 \u0646\u0633\u062e\u0647 \u0627\u0633\u062a\u0641\u0627\u062f\u0647 \u0645\u06cc\u200c\u06a9\u0646\u06cc\u062f.", u"\u60a8\u5df2\u4f7f\u7528\u6700\u65b0\u7248\u672c\u3002", u"Ya est\u00e1 utilizando la versi\u00f3n m\u00e1s reciente."}},
    {"ok", {u"OK", u"OK", u"\u062a\u0627\u06cc\u06cc\u062f", u"\u786e\u5b9a", u"Aceptar"}},
    {"minerPassword", {u"Miner Password ( Default : tegul )", u"\u041f\u0430\u0440\u043e\u043b\u044c \u043c\u0430\u0439\u043d\u0435\u0440\u0430 ( \u043f\u043e \u0443\u043c\u043e\u043b\u0447\u0430\u043d\u0438\u044e: tegul )", u"\u0631\u0645\u0632 \u0639\u0628\u0648\u0631 \u0645\u0627\u06cc\u0646\u0631 ( \u067e\u06cc\u0634 \u0641\u0631\u0636  : tegul )", u"\u77ff\u673a\u5bc6\u7801 ( \u9ed8\u8ba4 \uff1ategul )", u"Contrase\u00f1a del minero ( Predeterminado: tegul )"}},
    {"selectServer", {u"Select Monitoring Server ( Default : EU )", u"Select Monitoring Server ( Default : EU )", u"Select Monitoring Server ( Default : EU )", u"Select Monitoring Server ( Default : EU )", u"Select Monitoring Server ( Default : EU )"}},
    {"selectFirmwareVersion", {u"Select Firmware Version", u"\u0412\u044b\u0431\u0435\u0440\u0438\u0442\u0435 \u0432\u0435\u0440\u0441\u0438\u044e \u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0438", u"\u0627\u0646\u062a\u062e\u0627\u0628 \u0646\u0633\u062e\u0647 \u0641\u0631\u06cc\u0645\u0648\u0631", u"\u9009\u62e9\u56fa\u4ef6\u7248\u672c", u"Seleccionar versi\u00f3n del firmware"}},
    {"keepSettings", {u"Save current miner configuration", u"\u0421\u043e\u0445\u0440\u0430\u043d\u0438\u0442\u044c \u0442\u0435\u043a\u0443\u0449\u0443\u044e \u043a\u043e\u043d\u0444\u0438\u0433\u0443\u0440\u0430\u0446\u0438\u044e \u043c\u0430\u0439\u043d\u0435\u0440\u0430", u"\u062d\u0641\u0638 \u062a\u0646\u0638\u06cc\u0645\u0627\u062a \u0641\u0639\u0644\u06cc \u0645\u0627\u06cc\u0646\u0631", u"\u5132\u5b58\u76ee\u524d\u7926\u6a5f\u914d\u7f6e", u"Guardar la configuraci\u00f3n actual del minero"}},
    {"selfRefreshInterval", {u"Self Refresh Interval ( 0 : Never ) ", u"\u0418\u043d\u0442\u0435\u0440\u0432\u0430\u043b \u0430\u0432\u0442\u043e \u0441\u043a\u0430\u043d\u0438\u0440\u043e\u0432\u0430\u043d\u0438\u044f ( 0 : \u041d\u0438\u043a\u043e\u0433\u0434\u0430 )", u"( 0 : \u0647\u0631\u06af\u0632 ) \u0632\u0645\u0627\u0646 \u0628\u0631\u0648\u0632\u0631\u0633\u0627\u0646\u06cc", u"\u81ea\u5237\u65b0\u95f4\u9694 ( 0 \uff1a\u4ece\u4e0d )", u"Intervalo de actualizaci\u00f3n autom\u00e1tica ( 0: Nunca )"}},
    {"maxParallelUpdates", {u"Maximum Parallel Updates ( keep low, avoid overloading upstream connection to miners )", u"\u041c\u0430\u043a\u0441\u0438\u043c\u0430\u043b\u044c\u043d\u043e\u0435 \u043a\u043e\u043b\u0438\u0447\u0435\u0441\u0442\u0432\u043e \u043f\u0430\u0440\u0430\u043b\u043b\u0435\u043b\u044c\u043d\u044b\u0445 \u043e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u0439 (\u0432\u044b\u0431\u0438\u0440\u0430\u0439\u0442\u0435 \u043c\u0438\u043d\u0438\u043c\u0430\u043b\u044c\u043d\u043e\u0435 \u043a\u043e\u043b\u0438\u0447\u0435\u0441\u0442\u0432\u043e, \u0438\u0437\u0431\u0435\u0433\u0430\u0439\u0442\u0435 \u043f\u0435\u0440\u0435\u0433\u0440\u0443\u0437\u043a\u0438 \u0438\u0441\u0445\u043e\u0434\u044f\u0449\u0435\u0433\u043e \u0441\u043e\u0435\u0434\u0438\u043d\u0435\u043d\u0438\u044f \u0441 \u043c\u0430\u0439\u043d\u0435\u0440\u0430\u043c\u0438)", u"\u062d\u062f\u0627\u06a9\u062b\u0631 \u0628\u0631\u0648\u0632\u0631\u0633\u0627\u0646\u06cc\u200c \u0647\u0645 \u0632\u0645\u0627\u0646 (\u067e\u0627\u06cc\u06cc\u0646 \u0646\u06af\u0647 \u062f\u0627\u0631\u06cc\u062f\u060c \u0627\u0632 \u0628\u0627\u0631\u06af\u0630\u0627\u0631\u06cc \u0628\u06cc\u0634 \u0627\u0632 \u062d\u062f \u0627\u062a\u0635\u0627\u0644 \u0628\u0627\u0644\u0627 \u0628\u0647 \u0645\u0627\u06cc\u0646\u0631\u0647\u0627 \u0627\u062c\u062a\u0646\u0627\u0628 \u06a9\u0646\u06cc\u062f)", u"\u6700\u5927\u5e76\u884c\u66f4\u65b0\u6570 ( \u8bf7\u4fdd\u6301\u8f83\u4f4e\uff0c\u4ee5\u907f\u514d\u77ff\u673a\u8fde\u63a5\u8fc7\u8f7d )", u"Actualizaciones paralelas m\u00e1ximas ( mantenga bajo, evite sobrecargar la conexi\u00f3n de red )"}},
    {"settingsSaved", {u"Save Settings", u"\u0421\u043e\u0445\u0440\u0430\u043d\u0438\u0442\u044c \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438", u"\u0630\u062e\u06cc\u0631\u0647 \u062a\u0646\u0638\u06cc\u0645\u0627\u062a", u"\u4fdd\u5b58\u8bbe\u7f6e", u"Guardar configuraci\u00f3n"}},
    {"settingsSavedMessage", {u"Settings Saved", u"\u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438 \u0441\u043e\u0445\u0440\u0430\u043d\u0435\u043d\u044b", u"\u062a\u0646\u0638\u06cc\u0645\u0627\u062a \u0630\u062e\u06cc\u0631\u0647 \u0634\u062f", u"\u8bbe\u7f6e\u5df2\u4fdd\u5b58", u"Configuraci\u00f3n guardada"}},
    {"settingsSavedMessagepop", {u"Settings have been saved successfully", u"\u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438 \u0431\u044b\u043b\u0438 \u0443\u0441\u043f\u0435\u0448\u043d\u043e \u0441\u043e\u0445\u0440\u0430\u043d\u0435\u043d\u044b", u"\u062a\u0646\u0638\u06cc\u0645\u0627\u062a \u0628\u0627 \u0645\u0648\u0641\u0642\u06cc\u062a \u0630\u062e\u06cc\u0631\u0647 \u0634\u062f", u"\u8bbe\u7f6e\u5df2\u6210\u529f\u4fdd\u5b58", u"Configuraci\u00f3n guardada con \u00e9xito"}},
    {"selectedVersionButton", {u"Selected Version", u"\u0412\u044b\u0431\u0440\u0430\u043d\u043d\u0430\u044f \u0432\u0435\u0440\u0441\u0438\u044f", u"\u0646\u0633\u062e\u0647 \u0627\u0646\u062a\u062e\u0627\u0628\u06cc", u"\u9009\u5b9a\u7684\u7248\u672c", u"Versi\u00f3n seleccionada"}},
    {"wrongMinerPassword", {u"Wrong Miner Password", u"\u041d\u0435\u0432\u0435\u0440\u043d\u044b\u0439 \u043f\u0430\u0440\u043e\u043b\u044c \u043c\u0430\u0439\u043d\u0435\u0440\u0430", u"\u0631\u0645\u0632 \u0639\u0628\u0648\u0631 \u0645\u0627\u06cc\u0646\u0631 \u0627\u0634\u062a\u0628\u0627\u0647 \u0627\u0633\u062a", u"\u77ff\u673a\u5bc6\u7801\u9519\u8bef", u"Contrase\u00f1a de minero incorrecta"}},
    {"progress", {u"Progress", u"\u041f\u0440\u043e\u0433\u0440\u0435\u0441\u0441", u"\u067e\u06cc\u0634\u0631\u0641\u062a", u"\u8fdb\u5ea6", u"Progreso"}},
    {"selectedMiners", {u"Selected", u"Selected Miners", u"Selected Miners", u"Selected Miners", u"Selected Miners"}},
    {"buildName", {u"Build Name", u"\u0418\u043c\u044f \u0441\u0431\u043e\u0440\u043a\u0438", u"\u0646\u0627\u0645 \u0641\u0631\u06cc\u0645\u0648\u0631", u"\u5efa\u69cb\u540d\u7a31", u"Nombre de la compilaci\u00f3n"}},
    {"CurrentVersion", {u"Current Version", u"\u0422\u0435\u043a\u0443\u0449\u0430\u044f \u0432\u0435\u0440\u0441\u0438\u044f", u"\u0646\u0633\u062e\u0647 \u0641\u0639\u0644\u06cc", u"\u5f53\u524d\u7248\u672c", u"Versi\u00f3n actual"}},
    {"hostName", {u"Host Name", u"\u0418\u043c\u044f \u0445\u043e\u0441\u0442\u0430", u"\u0646\u0627\u0645 \u0645\u06cc\u0632\u0628\u0627\u0646", u"\u4e3b\u6a5f\u540d\u7a31", u"Nombre de host"}},
    {"ipAddress", {u"IP Address", u"IP \u0430\u0434\u0440\u0435\u0441", u"\u0622\u062f\u0631\u0633 IP", u"IP \u5730\u5740", u"Direcci\u00f3n IP"}},
    {"minerModel", {u"Miner Model", u"\u041c\u043e\u0434\u0435\u043b\u044c \u043c\u0430\u0439\u043d\u0435\u0440\u0430", u"\u0645\u062f\u0644 \u0645\u0627\u06cc\u0646\u0631", u"\u77ff\u673a\u578b\u53f7", u"Modelo de minero"}},
    {"platForm", {u"Platform", u"\u041f\u043b\u0430\u0442\u0444\u043e\u0440\u043c\u0430", u"\u067e\u0644\u062a\u0641\u0631\u0645 ", u"\u5e73\u53f0", u"Plataforma"}},
    {"installationType", {u"Installation Type", u"\u0422\u0438\u043f \u0443\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0438", u"\u0646\u062d\u0648\u0647 \u0646\u0635\u0628", u"\u5b89\u88c5\u7c7b\u578b", u"Tipo de instalaci\u00f3n"}},
    {"scanNetwork", {u"Scan Network", u"\u0421\u043a\u0430\u043d\u0438\u0440\u043e\u0432\u0430\u0442\u044c \u0441\u0435\u0442\u044c", u"\u062c\u0633\u062a\u062c\u0648 \u0634\u0628\u06a9\u0647", u"\u626b\u63cf\u7f51\u7edc", u"Buscar en la red"}},
    {"updateSelectedMiners", {u"Update Selected Miners", u"\u041e\u0431\u043d\u043e\u0432\u0438\u0442\u044c \u0432\u044b\u0431\u0440\u0430\u043d\u043d\u044b\u0435 \u043c\u0430\u0439\u043d\u0435\u0440\u044b", u"\u0622\u067e\u062f\u06cc\u062a \u0645\u0627\u06cc\u0646\u0631\u0647\u0627\u06cc \u0627\u0646\u062a\u062e\u0627\u0628\u06cc", u"\u66f4\u65b0\u9009\u5b9a\u77ff\u673a", u"Actualizar mineros seleccionados"}},
    {"selectAll", {u"Select All", u"\u0432\u044b\u0431\u0440\u0430\u0442\u044c \u0432\u0441\u0435", u"\u0627\u0646\u062a\u062e\u0627\u0628 \u0647\u0645\u0647", u"\u5168\u9009", u"Seleccionar todos"}},
    {"manageDevice", {u"HUB List", u"\u0421\u043f\u0438\u0441\u043e\u043a HUB", u"\u0644\u06cc\u0633\u062a \u0647\u0627\u0628\u200c\u0647\u0627", u"HUB \u5217\u8868", u"Lista de HUB"}},
    {"addToMonitor", {u"Add to Monitoring", u"\u0414\u043e\u0431\u0430\u0432\u0438\u0442\u044c \u0432 \u043c\u043e\u043d\u0438\u0442\u043e\u0440\u0438\u043d\u0433", u"\u0627\u0641\u0632\u0648\u062f\u0646 \u0628\u0647 \u0645\u0627\u0646\u06cc\u062a\u0648\u0631\u06cc\u0646\u06af", u"\u6dfb\u52a0\u5230\u76d1\u63a7", u"Agregar a monitoreo"}},
    {"ConnectingToServer", {u"Connecting To Server...", u"\u041f\u043e\u0434\u043a\u043b\u044e\u0447\u0435\u043d\u0438\u0435 \u043a \u0441\u0435\u0440\u0432\u0435\u0440\u0443...", u"\u062f\u0631 \u062d\u0627\u0644 \u0627\u062a\u0635\u0627\u0644 \u0628\u0647 \u0633\u0631\u0648\u0631...", u"\u6b63\u5728\u8fde\u63a5\u5230\u670d\u52a1\u5668...", u"Conectando al servidor..."}},
    {"HowToConnect", {u"How to Connect", u"\u041a\u0430\u043a \u043f\u043e\u0434\u043a\u043b\u044e\u0447\u0438\u0442\u044c\u0441\u044f", u"\u0646\u062d\u0648\u0647 \u0627\u062a\u0635\u0627\u0644", u"\u5982\u4f55\u8fde\u63a5", u"C\u00f3mo conectar"}},
    {"storedPasswordUnreadable", {u"Could not read the stored password", u"\u041d\u0435 \u0443\u0434\u0430\u043b\u043e\u0441\u044c \u043f\u0440\u043e\u0447\u0438\u0442\u0430\u0442\u044c \u0441\u043e\u0445\u0440\u0430\u043d\u0451\u043d\u043d\u044b\u0439 \u043f\u0430\u0440\u043e\u043b\u044c", u"\u062e\u0648\u0627\u0646\u062f\u0646 \u0631\u0645\u0632 \u0639\u0628\u0648\u0631 \u0630\u062e\u06cc\u0631\u0647\u200c\u0634\u062f\u0647 \u0645\u0645\u06a9\u0646 \u0646\u0634\u062f", u"\u65e0\u6cd5\u8bfb\u53d6\u5df2\u4fdd\u5b58\u7684\u5bc6\u7801", u"No se pudo leer la contrase\u00f1a guardada"}},
    {"storedApiKeyUnreadable", {u"Could not read the stored API key", u"\u041d\u0435 \u0443\u0434\u0430\u043b\u043e\u0441\u044c \u043f\u0440\u043e\u0447\u0438\u0442\u0430\u0442\u044c \u0441\u043e\u0445\u0440\u0430\u043d\u0451\u043d\u043d\u044b\u0439 API-\u043a\u043b\u044e\u0447", u"\u062e\u0648\u0627\u0646\u062f\u0646 \u06a9\u0644\u06cc\u062f API \u0630\u062e\u06cc\u0631\u0647\u200c\u0634\u062f\u0647 \u0645\u0645\u06a9\u0646 \u0646\u0634\u062f", u"\u65e0\u6cd5\u8bfb\u53d6\u5df2\u4fdd\u5b58\u7684 API \u5bc6\u94a5", u"No se pudo leer la clave de API guardada"}},
};

// Turns a bare language code into its position in Entry::texts: "en" gives 0, "fa" gives 2, "es"
// gives 4. The comparison is exact, so a code that was not first reduced by languageOf(), such as
// "en_US" or "EN", gives -1. The result may be used as an array index only for a code known to be
// supported.
int languageIndex(const QString &language)
{
    return int(AppLocalizations::supportedLocales().indexOf(language));
}

// Cuts at the first underscore, then at the first hyphen, and lowers the case, so names with a
// script part work too: "zh-Hans_CN" becomes "zh-Hans" and then "zh". A name without either
// separator passes through with only its case changed. Whether the language is supported is not
// decided here: "pt_BR" gives "pt".
QString languageOf(const QString &locale)
{
    // "en_US", "en-US" and "en" all name English.
    return locale.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
}

} // namespace

// This order does double duty: it is the display order of the languages and the column order of
// the catalogue. Moving a code for the sake of display would also require moving the texts in
// every row.
const QStringList &AppLocalizations::supportedLocales()
{
    // Created on the first call and shared from then on; callers receive a reference to the same
    // list, which stays valid until the program exits.
    static const QStringList locales{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("fa"), QStringLiteral("zh"),
                                     QStringLiteral("es")};
    return locales;
}

// Looks only at the language part, so "EN-gb" is accepted as "en", while "pt_BR" is refused
// because "pt" is not in the list.
bool AppLocalizations::isSupported(const QString &locale)
{
    // Compared with zero inclusively, because English sits at position 0 and is a valid match;
    // only -1 means not found.
    return languageIndex(languageOf(locale)) >= 0;
}

// Settles the language once, so that m_language is one of the supported codes for the life of the
// object; text() relies on this when it indexes a row without a range check. Given "ru_RU",
// m_locale stays "ru_RU" and m_language becomes "ru"; given "de_DE", m_locale stays "de_DE" and
// m_language becomes "en". Both initialisers read the parameter, not each other, so the order of
// the members does not matter.
AppLocalizations::AppLocalizations(const QString &locale)
    : m_locale(locale), m_language(isSupported(locale) ? languageOf(locale) : QStringLiteral("en"))
{
}

// Finds the row by key, then the column by language. For "cancel" with the language "es", the hash
// yields the row of "cancel", languageIndex() yields 4, and the fifth text, "Cancelar", is
// returned. The accessors in the header pass through here, so an accessor works only if the
// catalogue has a row with exactly its key.
QString AppLocalizations::text(const char *key) const
{
    // Built by the lambda on the first call in the program, whichever language asks, and read-only
    // afterwards. The language plays no part in it: the hash leads to whole rows, so instances
    // with different languages can share it. C++ guarantees that the initialisation of a local
    // static runs once even if several threads arrive together.
    static const QHash<QByteArray, const Entry *> index = [] {
        QHash<QByteArray, const Entry *> map;
        // The loop variable must be a reference: the hash stores the address of the entry, and the
        // address of a copy would dangle after the iteration. If a key occurred twice, the later
        // row would replace the earlier one.
        for (const Entry &entry : kCatalogue)
            map.insert(QByteArray(entry.key), &entry);
        return map;
    }();
    // value() returns a null pointer for a key that is not in the hash, and adds nothing to it.
    const Entry *entry = index.value(QByteArray(key));
    // In a debug build an unknown key stops the program here with the key in the message, which
    // exposes a misspelt name early. In a build without assertions the macro does nothing, and the
    // test below returns an empty string instead of following a null pointer.
    Q_ASSERT_X(entry, "AppLocalizations::text", key);
    if (!entry)
        return {};
    // No length is passed, so the text is read up to its terminating zero and copied into the new
    // string. The index is within range because the constructor admits only supported codes into
    // m_language.
    return QString::fromUtf16(entry->texts[languageIndex(m_language)]);
}

// Lists the keys in catalogue order, from "appTitle" to "storedApiKeyUnreadable". It walks the
// table, not the hash, whose iteration order is unspecified. The list is built anew on each call
// and belongs to the caller.
QStringList AppLocalizations::keys()
{
    QStringList out;
    // The keys are plain ASCII, so reading them as Latin-1 gives the same characters, and each
    // result can be passed back to text() unchanged.
    for (const Entry &entry : kCatalogue)
        out << QString::fromLatin1(entry.key);
    return out;
}

// With version "2.1.0" the English text becomes "New version 2.1.0 is now available. Click to
// download." The marker is the two characters "%s", which QString::arg() would not recognise,
// hence the plain replacement. It works on the temporary string returned by text(), so the
// catalogue itself is never altered, and a text without the marker comes back as it is.
QString AppLocalizations::newVersionAvailable(const QString &version) const
{
    // One pass: the inserted version is not searched again.
    return text("newVersionAvailable").replace(QStringLiteral("%s"), version);
}

} // namespace ravikhub
