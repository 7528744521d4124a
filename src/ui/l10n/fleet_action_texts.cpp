#include "ui/l10n/fleet_action_texts.h"

#include "ui/l10n/app_localizations.h"

#include <QHash>

namespace ravikhub {

namespace {

// The position of a text in the row has to equal its locale's position in
// AppLocalizations::supportedLocales(), because text() indexes the row with that number.
struct Entry {
    const char *key;
    const char16_t *texts[5]; // en, ru, fa, zh, es
};

const Entry kTexts[] = {
    {"minerActions", {u"Miner actions", u"Действия с майнерами", u"عملیات روی ماینرها", u"矿机操作", u"Acciones sobre los mineros"}},
    {"restartMining", {u"Restart Mining", u"Перезапустить майнинг", u"شروع دوباره استخراج", u"重启挖矿", u"Reiniciar minería"}},
    {"pauseMining", {u"Pause Mining", u"Приостановить майнинг", u"توقف موقت استخراج", u"暂停挖矿", u"Pausar minería"}},
    {"resumeMining", {u"Resume Mining", u"Возобновить майнинг", u"ادامه استخراج", u"恢复挖矿", u"Reanudar minería"}},
    {"startMining", {u"Start Mining", u"Запустить майнинг", u"شروع استخراج", u"开始挖矿", u"Iniciar minería"}},
    {"rebootMiners", {u"Reboot", u"Перезагрузить", u"راه‌اندازی مجدد", u"重启矿机", u"Reiniciar equipo"}},
    {"locateMiners", {u"Locate", u"Найти майнер", u"پیدا کردن ماینر", u"定位矿机", u"Localizar"}},
    {"changePools", {u"Change Pools", u"Изменить пулы", u"تغییر استخرها", u"更改矿池", u"Cambiar pools"}},
    {"changeMinerPassword", {u"Change Miner Password", u"Изменить пароль майнера", u"تغییر رمز عبور ماینر", u"更改矿机密码", u"Cambiar contraseña del minero"}},
    {"confirmMiners", {u"This affects %1 miner(s): %2", u"Затронет майнеров: %1 (%2)", u"این کار روی %1 ماینر انجام می‌شود: %2", u"将影响 %1 台矿机：%2", u"Afectará a %1 minero(s): %2"}},
    {"andMore", {u"and %1 more", u"и ещё %1", u"و %1 مورد دیگر", u"等另外 %1 台", u"y %1 más"}},
    {"poolUrl", {u"Pool %1 URL", u"URL пула %1", u"نشانی استخر %1", u"矿池 %1 地址", u"URL del pool %1"}},
    {"poolUser", {u"User", u"Пользователь", u"کاربر", u"用户名", u"Usuario"}},
    {"poolPassword", {u"Password", u"Пароль", u"رمز عبور", u"密码", u"Contraseña"}},
    {"newMinerPassword", {u"New Miner Password", u"Новый пароль майнера", u"رمز عبور جدید ماینر", u"新矿机密码", u"Nueva contraseña del minero"}},
    {"apply", {u"Apply", u"Применить", u"اعمال", u"应用", u"Aplicar"}},
    {"backOnOldVersion", {u"The miner came back with its old firmware version.", u"Майнер перезапустился со старой версией прошивки.",
                          u"ماینر با همان نسخه قبلی فریم‌ور بالا آمد.", u"矿机重启后仍是旧固件版本。",
                          u"El minero volvió a arrancar con su versión anterior del firmware."}},
    {"notBackAfterUpdate", {u"The miner did not come back after the update.", u"Майнер не вышел на связь после обновления.",
                            u"ماینر پس از به‌روزرسانی دوباره پاسخ نداد.", u"矿机更新后未恢复响应。",
                            u"El minero no volvió a responder tras la actualización."}},
    {"installOn", {u"Install %1 on %2 miner(s).", u"Установить %1 на майнеры: %2.", u"نصب %1 روی %2 ماینر.",
                   u"在 %2 台矿机上安装 %1。", u"Instalar %1 en %2 minero(s)."}},
    {"skipCurrent", {u"%1 already on it will be skipped.", u"Уже на этой версии, будут пропущены: %1.",
                     u"%1 ماینر که همین نسخه را دارند رد می‌شوند.", u"%1 台已是该版本的矿机将被跳过。",
                     u"Se omitirán %1 que ya la tienen."}},
    {"forceInstall", {u"Install also on miners already on this version", u"Устанавливать и на майнеры, уже имеющие эту версию",
                      u"نصب روی ماینرهایی که همین نسخه را دارند هم", u"也在已是该版本的矿机上安装",
                      u"Instalar también en los mineros que ya la tienen"}},
    {"canaryMiners", {u"Canary miners first", u"Сначала контрольные майнеры", u"ابتدا ماینرهای آزمایشی", u"先行试点矿机数",
                      u"Mineros de prueba primero"}},
    {"haltAfterFailures", {u"Halt after failures (0: never)", u"Остановить после сбоев (0 — никогда)",
                           u"توقف پس از خطاها (0: هرگز)", u"失败多少台后停止（0：从不）", u"Detener tras fallos (0: nunca)"}},
    {"otherVersionAfterUpdate", {u"The miner came back with another firmware version than the one installed.",
                                 u"Майнер перезапустился с другой версией прошивки, не с установленной.",
                                 u"ماینر با نسخه‌ای از فریم‌ور غیر از نسخهٔ نصب‌شده بالا آمد.", u"矿机重启后的固件版本与所安装的版本不符。",
                                 u"El minero volvió a arrancar con una versión del firmware distinta de la instalada."}},
    // The question before "Add to Monitoring" ends the monitoring of miners not selected.
    {"monitoredMiners", {u"Monitored miners", u"Отслеживаемые майнеры", u"ماینرهای تحت مانیتورینگ", u"受监控的矿机", u"Mineros monitoreados"}},
    {"monitoringDropsOthers", {u"%1 monitored miners are not selected and will no longer be monitored",
                               u"Отслеживаемых майнеров вне выбора: %1 — их мониторинг прекратится",
                               u"%1 ماینر تحت مانیتورینگ انتخاب نشده‌اند و دیگر مانیتور نمی‌شوند",
                               u"%1 台受监控的矿机未被选中，将不再受监控",
                               u"%1 mineros monitoreados no están seleccionados y dejarán de monitorearse"}},
    {"replaceMonitored", {u"Monitor only the selected miners", u"Отслеживать только выбранные майнеры",
                          u"فقط ماینرهای انتخاب‌شده مانیتور شوند", u"仅监控所选矿机", u"Monitorear solo los mineros seleccionados"}},
    {"addToMonitored", {u"Add to the monitored miners", u"Добавить к отслеживаемым майнерам", u"افزودن به ماینرهای تحت مانیتورینگ",
                        u"添加到受监控的矿机", u"Agregar a los mineros monitoreados"}},
    {"addedToMonitored", {u"The selected miners were added to the monitored miners", u"Выбранные майнеры добавлены к отслеживаемым",
                          u"ماینرهای انتخاب‌شده به ماینرهای تحت مانیتورینگ افزوده شدند", u"所选矿机已添加到受监控的矿机",
                          u"Los mineros seleccionados se agregaron a los monitoreados"}},
    {"exportCsv", {u"Export CSV", u"Экспорт в CSV", u"خروجی CSV", u"导出 CSV", u"Exportar CSV"}},
    // HUB List before a miner's first info answer.
    {"waitingFirstAnswer", {u"Waiting for the first answer", u"Ожидание первого ответа", u"در انتظار نخستین پاسخ", u"等待首次响应",
                            u"Esperando la primera respuesta"}},
    // The empty miner list at the first launch: %1 the scan button, %2 and %3 the range, %4 the settings page.
    {"scanHint", {u"No miners listed yet. %1 searches %2 to %3 (set in %4).",
                  u"Майнеров в списке пока нет. «%1» ищет с %2 по %3 (задаётся в разделе «%4»).",
                  u"هنوز ماینری در فهرست نیست. «%1» نشانی‌های %2 تا %3 را جستجو می‌کند (در «%4» تنظیم می‌شود).",
                  u"列表中还没有矿机。“%1”将搜索 %2 至 %3（在“%4”中设置）。",
                  u"Aún no hay mineros en la lista. «%1» busca de %2 a %3 (se configura en «%4»)."}},
    // Settings not saved: the reason, under the Save button.
    {"passwordRefused", {u"Settings not saved: the credential store refused the miner password.",
                         u"Настройки не сохранены: хранилище учётных данных отклонило пароль майнера.",
                         u"تنظیمات ذخیره نشد: انبار اطلاعات محرمانه رمز عبور ماینر را نپذیرفت.",
                         u"设置未保存：凭据存储拒绝保存矿机密码。",
                         u"Configuración no guardada: el almacén de credenciales rechazó la contraseña del minero."}},
    {"apiKeyRefused", {u"Settings not saved: the credential store refused the API key.",
                       u"Настройки не сохранены: хранилище учётных данных отклонило API-ключ.",
                       u"تنظیمات ذخیره نشد: انبار اطلاعات محرمانه کلید API را نپذیرفت.",
                       u"设置未保存：凭据存储拒绝保存 API 密钥。",
                       u"Configuración no guardada: el almacén de credenciales rechazó la clave de API."}},
    {"preferencesNotWritten", {u"Settings not saved: the preferences file could not be written.",
                               u"Настройки не сохранены: не удалось записать файл настроек.",
                               u"تنظیمات ذخیره نشد: نوشتن پرونده تنظیمات ممکن نشد.",
                               u"设置未保存：无法写入首选项文件。",
                               u"Configuración no guardada: no se pudo escribir el archivo de preferencias."}},
    {"settingsNotSaved", {u"Settings not saved: %1", u"Настройки не сохранены: %1", u"تنظیمات ذخیره نشد: %1", u"设置未保存：%1",
                          u"Configuración no guardada: %1"}},
    {"minerFields", {u"HUB List fields", u"Поля списка HUB", u"ستون‌های فهرست HUB", u"HUB 列表字段", u"Campos de la lista HUB"}},
    {"minerFieldLabel", {u"Label", u"Название", u"عنوان", u"名称", u"Etiqueta"}},
    {"minerFieldPointer", {u"JSON pointer", u"Указатель (RFC 6901)", u"اشاره‌گر (RFC 6901)", u"指针（RFC 6901）", u"Puntero JSON"}},
    {"minerFieldSource", {u"Answer", u"Ответ", u"پاسخ", u"应答", u"Respuesta"}},
    {"minerFieldInfo", {u"Info", u"Информация", u"اطلاعات", u"信息", u"Información"}},
    {"minerFieldSummary", {u"Summary", u"Сводка", u"خلاصه", u"摘要", u"Resumen"}},
    {"addMinerField", {u"Add field", u"Добавить поле", u"افزودن ستون", u"添加字段", u"Añadir campo"}},
    {"removeMinerField", {u"Remove field", u"Удалить поле", u"حذف ستون", u"删除字段", u"Quitar campo"}},
    {"saveMinerFields", {u"Save fields", u"Сохранить поля", u"ذخیره ستون‌ها", u"保存字段", u"Guardar campos"}},
    {"minerFieldsSaved", {u"Fields saved", u"Поля сохранены", u"ستون‌ها ذخیره شد", u"字段已保存", u"Campos guardados"}},
    {"minerFieldsInvalid", {u"Not saved: each field needs its own label (at most 64 characters) and a JSON pointer such as /a/0 (at most 256 characters); at most 16 fields.", u"Не сохранено: у каждого поля своё название (не более 64 символов) и указатель вида /a/0 (не более 256 символов); не более 16 полей.", u"ذخیره نشد: هر ستون عنوان خودش (حداکثر ۶۴ نویسه) و یک اشاره‌گر مانند /a/0 (حداکثر ۲۵۶ نویسه) می‌خواهد؛ حداکثر ۱۶ ستون.", u"未保存：每个字段需要各自的名称（最多 64 个字符）和形如 /a/0 的指针（最多 256 个字符）；最多 16 个字段。", u"No guardado: cada campo necesita su propia etiqueta (64 caracteres como máximo) y un puntero JSON como /a/0 (256 caracteres como máximo); 16 campos como máximo."}},
    {"minerFieldsNotStored", {u"The fields could not be stored", u"Не удалось сохранить поля", u"ستون‌ها ذخیره نشد", u"无法保存字段", u"No se pudieron guardar los campos"}},
};

} // namespace

// The initialiser reads the parameter l10n, not m_l10n, because m_language is declared first and
// is therefore initialised first.
FleetActionTexts::FleetActionTexts(const AppLocalizations &l10n)
    : m_language(int(AppLocalizations::supportedLocales().indexOf(l10n.languageCode()))), m_l10n(l10n)
{
    // indexOf() gives -1 for an unsupported language code; column 0, English, then stands in, so
    // text() does not index with a negative number.
    if (m_language < 0)
        m_language = 0;
}

QStringList FleetActionTexts::keys()
{
    QStringList out;
    for (const Entry &entry : kTexts)
        out << QString::fromLatin1(entry.key);
    return out;
}

QString FleetActionTexts::text(const char *key) const
{
    // Built on the first call and shared by all objects. The stored pointers stay valid because
    // kTexts has static storage, and QByteArray keys are compared by their characters, so a
    // caller's literal need not be the same pointer as the table's.
    static const QHash<QByteArray, const Entry *> index = [] {
        QHash<QByteArray, const Entry *> map;
        for (const Entry &entry : kTexts)
            map.insert(QByteArray(entry.key), &entry);
        return map;
    }();
    const Entry *entry = index.value(QByteArray(key));
    // An unknown key stops a build that has assertions enabled; in other builds the caller gets an
    // empty string.
    Q_ASSERT_X(entry, "FleetActionTexts::text", key);
    return entry ? QString::fromUtf16(entry->texts[m_language]) : QString();
}

QString FleetActionTexts::actionName(MinerActionKind kind) const
{
    switch (kind) {
    case MinerActionKind::Restart:
        return text("restartMining");
    case MinerActionKind::Pause:
        return text("pauseMining");
    case MinerActionKind::Resume:
        return text("resumeMining");
    case MinerActionKind::Start:
        return text("startMining");
    case MinerActionKind::Reboot:
        return text("rebootMiners");
    case MinerActionKind::Locate:
        return text("locateMiners");
    case MinerActionKind::ChangePools:
        return text("changePools");
    case MinerActionKind::ChangePassword:
        return text("changeMinerPassword");
    case MinerActionKind::ChangePreset: // the server's only
    case MinerActionKind::ChangeDns:
        break;
    }
    return {};
}

QString FleetActionTexts::confirmation(const QStringList &addresses) const
{
    // Right to left, each address is isolated as left-to-right text: otherwise the bidirectional
    // algorithm reorders the digit groups of neighbouring addresses ("127.0.0.1, 12 ... 127.0.0.").
    QStringList shown = addresses.mid(0, kNamedAddresses);
    for (QString &address : shown)
        address = isolated(address);
    QString named = shown.join(QStringLiteral(", "));
    if (addresses.size() > kNamedAddresses)
        named += QLatin1Char(' ') + text("andMore").arg(addresses.size() - kNamedAddresses);
    // One pass: an address is not searched for markers again.
    return text("confirmMiners").arg(QString::number(addresses.size()), named);
}

QString FleetActionTexts::isolated(const QString &address) const
{
    if (!m_l10n.isRightToLeft())
        return address;
    return QChar(0x2066) + address + QChar(0x2069); // LEFT-TO-RIGHT ISOLATE ... POP
}

QString FleetActionTexts::monitoringDropsOthers(int dropped) const
{
    return text("monitoringDropsOthers").arg(QString::number(dropped));
}

QString FleetActionTexts::scanHint(const QString &first, const QString &last) const
{
    // One pass: the addresses come from the settings and are not searched for markers again.
    return text("scanHint").arg(m_l10n.scanNetwork(), isolated(first), isolated(last), m_l10n.networkSettings());
}

QString FleetActionTexts::settingsNotSaved(const QString &reason) const
{
    return text("settingsNotSaved").arg(reason);
}

// Reasons that have a wording of their own ignore detail; Other and None leave the switch and
// return it unchanged, even when it is empty.
QString FleetActionTexts::failure(StatusFailure failure, const QString &detail) const
{
    switch (failure) {
    case StatusFailure::OldVersionAfterRestart:
        return text("backOnOldVersion");
    case StatusFailure::NoAnswerAfterRestart:
        return text("notBackAfterUpdate");
    case StatusFailure::OtherVersionAfterRestart:
        return text("otherVersionAfterUpdate");
    case StatusFailure::WrongPassword:
        return m_l10n.wrongMinerPassword();
    case StatusFailure::Other:
    case StatusFailure::None:
        break;
    }
    return detail;
}

// Builds two or three lines. For version 2.1, five addresses and current 2, the first reads
// "Install 2.1 on 5 miner(s).", the second is the confirmation() text and the third reads "2
// already on it will be skipped."; with current 0 the third is left out.
QString FleetActionTexts::updateQuestion(const QString &version, const QStringList &addresses, int current) const
{
    // One pass each: a version or an address is not searched for markers again.
    QString question = text("installOn").arg(version, QString::number(addresses.size())) + QLatin1Char('\n') + confirmation(addresses);
    if (current > 0)
        question += QLatin1Char('\n') + text("skipCurrent").arg(current);
    return question;
}

// The number is shown as given, so callers count pools from 1.
QString FleetActionTexts::poolUrl(int pool) const
{
    return text("poolUrl").arg(pool);
}

} // namespace ravikhub
