/*
 * Looks up short interface texts in a table whose rows follow the Key enumeration and whose
 * columns follow the supported locales. The language is resolved again on every lookup, so one
 * object can be kept across a language change. The methods with arguments fetch a format through
 * text() and fill it in, and lastAnswerAgo() nests the result of duration() in its own sentence.
 */
#include "ui/l10n/fleet_view_texts.h"

#include "ui/l10n/app_localizations.h"

namespace ravikhub {

namespace {

// en, ru, fa, zh, es; in the order of FleetViewTexts::Key.
const char16_t *const kTexts[FleetViewTexts::KeyCount][5] = {
    {u"Search", u"Поиск", u"جستجو", u"搜索", u"Buscar"},
    {u"Search by address, host name, model or version", u"Поиск по адресу, имени хоста, модели или версии",
     u"جستجو بر اساس آدرس، نام میزبان، مدل یا نسخه", u"按地址、主机名、型号或版本搜索",
     u"Buscar por dirección, nombre de host, modelo o versión"},
    {u"Not answering only", u"Только не отвечающие", u"فقط بدون پاسخ", u"仅显示无响应", u"Solo los que no responden"},
    {u"%1 answering, %2 not answering", u"Отвечают: %1, не отвечают: %2", u"%1 پاسخ‌گو، %2 بدون پاسخ",
     u"%1 台有响应，%2 台无响应", u"%1 responden, %2 no responden"},
    {u"Answering", u"Отвечает", u"پاسخ می‌دهد", u"有响应", u"Responde"},
    {u"Not answering", u"Не отвечает", u"پاسخ نمی‌دهد", u"无响应", u"No responde"},
    {u"Last answer %1 ago", u"Последний ответ %1 назад", u"آخرین پاسخ %1 پیش", u"上次响应于 %1 前", u"Última respuesta hace %1"},
    {u"Reason: %1", u"Причина: %1", u"علت: %1", u"原因：%1", u"Motivo: %1"},
    {u"%1 s", u"%1 с", u"%1 ثانیه", u"%1 秒", u"%1 s"},
    {u"%1 min", u"%1 мин", u"%1 دقیقه", u"%1 分钟", u"%1 min"},
    {u"%1 h", u"%1 ч", u"%1 ساعت", u"%1 小时", u"%1 h"},
    {u"%1 d", u"%1 дн.", u"%1 روز", u"%1 天", u"%1 d"},
    {u"In progress", u"Выполняется", u"در حال انجام", u"进行中", u"En curso"},
    {u"Updated", u"Обновлено", u"به‌روزرسانی شد", u"已更新", u"Actualizado"},
    {u"Failed", u"Ошибка", u"ناموفق", u"失败", u"Error"},
    {u"Selected", u"Выбран", u"انتخاب‌شده", u"已选择", u"Seleccionado"},
    {u"Not selected", u"Не выбран", u"انتخاب‌نشده", u"未选择", u"No seleccionado"},
    {u"Menu", u"Меню", u"منو", u"菜单", u"Menú"},
    {u"Light look", u"Светлая тема", u"پوسته روشن", u"浅色外观", u"Aspecto claro"},
    {u"Dark look", u"Тёмная тема", u"پوسته تیره", u"深色外观", u"Aspecto oscuro"},
};

} // namespace

QString FleetViewTexts::text(Key key) const
{
    const qsizetype language = AppLocalizations::supportedLocales().indexOf(m_l10n.languageCode());
    // KeyCount is a count, not a row, so it is refused too. An unsupported language gives an empty
    // string here, whereas FleetActionTexts falls back to English.
    if (key < 0 || key >= KeyCount || language < 0)
        return {};
    return QString::fromUtf16(kTexts[key][language]);
}

QString FleetViewTexts::healthCounts(int answering, int notAnswering) const
{
    return text(HealthCounts).arg(QString::number(answering), QString::number(notAnswering));
}

// Shows one unit only and rounds down: 59 gives "59 s", 60 gives "1 min", 3599 gives "59 min",
// 86399 gives "23 h" and 90000 gives "1 d".
QString FleetViewTexts::duration(std::chrono::seconds elapsed) const
{
    // A negative span, as a clock set back can produce, counts as 0 and shows "0 s".
    const qint64 s = qMax<qint64>(0, elapsed.count());
    if (s < 60)
        return text(Seconds).arg(s);
    if (s < 3600)
        return text(Minutes).arg(s / 60);
    if (s < 86400)
        return text(Hours).arg(s / 3600);
    return text(Days).arg(s / 86400);
}

QString FleetViewTexts::lastAnswerAgo(std::chrono::seconds elapsed) const
{
    // 300 seconds become "5 min" first and then "Last answer 5 min ago".
    return text(LastAnswerAgo).arg(duration(elapsed));
}

QString FleetViewTexts::reason(const QString &why) const
{
    // The format is filled in once, so a "%1" inside why stays as it is.
    return text(Reason).arg(why);
}

} // namespace ravikhub
