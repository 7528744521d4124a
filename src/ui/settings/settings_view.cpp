#include "ui/settings/settings_view.h"

#include "core/app_core.h"
#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/event_log.h"
#include "core/log/visible_text.h"
#include "core/net/ipv4_address.h"
#include "core/ravik/ravik_update_api.h"
#include "ui/l10n/app_localizations.h"
#include "ui/l10n/fleet_action_texts.h"
#include "ui/pages/page_context.h"
#include "ui/settings/miner_fields_editor.h"
#include "ui/widgets/loading_view.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/overlay_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace ravikhub {

namespace {

const QString kRequired = QStringLiteral("This field cannot be empty.");
const QString kInvalidIp = QStringLiteral("This field requires a valid IP.");
const QString kLeadingZeros = QStringLiteral("An IP address cannot have leading zeros.");
const QString kNumeric = QStringLiteral("Value must be numeric.");
const QString kWhole = QStringLiteral("Value must be a whole number.");

QString atLeast(qint64 n)
{
    return QStringLiteral("Value must be greater than or equal to %1.").arg(n);
}

QString atMost(qint64 n)
{
    return QStringLiteral("Value must be less than or equal to %1.").arg(n);
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// An empty result means the text passed, as in the other check functions here. A leading zero is
// told apart from other faults so that it gets its own message.
QString checkIpv4(const QString &text)
{
    const Ipv4Reading reading = readIpv4(text);
    if (reading.address)
        return QString();
    return reading.leadingZero ? kLeadingZeros : kInvalidIp;
}

// A number, whole or with a fraction, in plain decimal notation with an optional exponent.
std::optional<double> readNumber(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // A text such as "1e999" fits the pattern but is too large for a double, and is refused here.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The order of the checks decides the message. With a least value of 1, "0.5" is reported as too
// small and "2.5" as not whole, while "3.0" and "1e3" pass as 3 and 1000. An empty text is
// reported as not numeric.
QString checkWholeNumber(const QString &text, qint64 least, qint64 most)
{
    const auto value = readNumber(text);
    if (!value)
        return kNumeric;
    if (*value < double(least))
        return atLeast(least);
    if (std::trunc(*value) != *value)
        return kWhole;
    if (*value > double(most))
        return atMost(most);
    return {};
}

} // namespace

// The names double as object names of the inputs, and with "_caption" or "_error" added as those
// of the labels around them.
QString SettingsView::fieldName(Field field)
{
    switch (field) {
    case Field::IntervalFirst: return QStringLiteral("interval_first");
    case Field::IntervalLast: return QStringLiteral("interval_last");
    case Field::Password: return QStringLiteral("password");
    case Field::ApiKey: return QStringLiteral("api_key");
    case Field::MonitoringServer: return QStringLiteral("monitoring_server");
    case Field::SoftwareVersion: return QStringLiteral("software_version");
    case Field::KeepSettings: return QStringLiteral("keep_settings");
    case Field::SelfRefreshInterval: return QStringLiteral("self_refresh_interval");
    case Field::MaxParallelUpdates: return QStringLiteral("max_parallel_updates");
    }
    return {};
}

// Judges the text alone, without the form, and returns the message to show or an empty string.
QString SettingsView::check(Field field, const QString &text)
{
    switch (field) {
    case Field::IntervalFirst:
    case Field::IntervalLast:
        return isBlank(text) ? kRequired : checkIpv4(text);
    case Field::Password:
    case Field::ApiKey:
    case Field::MonitoringServer:
    case Field::SoftwareVersion:
        // Only blank text is refused, so a password made of spaces alone does not pass.
        return isBlank(text) ? kRequired : QString();
    case Field::KeepSettings:
        return {};
    case Field::SelfRefreshInterval:
        return checkWholeNumber(text, 0, kMaxSelfRefreshSeconds);
    case Field::MaxParallelUpdates:
        // The upper limit is the largest int because save converts the value to int; 2147483648 is
        // refused here before it could overflow there.
        return checkWholeNumber(text, 1, std::numeric_limits<int>::max());
    }
    return {};
}

SettingsView::SettingsView(PageContext &context, QWidget *parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("settingsView"));
    auto *layout = new QVBoxLayout(this);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_stack->addWidget(createLoadingView(m_stack));
    startBackground(loadSettings());
}

QCoro::Task<void> SettingsView::loadSettings()
{
    QPointer<SettingsView> self(this);
    const Settings settings = m_context.core.settings();
    PreferencesStore *store = &m_context.core.preferences();
    if (!self)
        co_return;
    m_settings.emplace(settings);
    m_store = store;
    m_context.eventLog.info(QStringLiteral("Settings loaded."));
    // m_settings and m_store must be set before this call, which reads both. It handles a failed
    // request itself, so the form is built even when no versions arrive.
    co_await loadVersions();
    if (!self)
        co_return;
    buildForm();
    // Set last, so that save never meets a form that is only half built.
    m_loaded = true;
}

QCoro::Task<void> SettingsView::loadVersions()
{
    QPointer<SettingsView> self(this);
    EventLog &log = m_context.eventLog;
    // Taken before the wait, so that the code after it, the error branch included, need not reach
    // through a view that may be gone.
    const Settings settings = *m_settings;
    PreferencesStore *store = m_store;
    try {
        const QStringList versions = co_await m_context.core.updateApi().getAvailableVersions();
        if (!self)
            co_return;
        m_availableVersions = versions;
        // The first opening makes the first offered version the one bulk updates install.
        const std::optional<QString> stored = store->getString(Settings::Key::softwareVersion);
        // An empty stored version counts as none; a choice already stored is left alone.
        if ((!stored || stored->isEmpty()) && !versions.isEmpty()) {
            const QString first = versions.first();
            co_await settings.setSoftwareVersion(first);
        }
    } catch (...) {
        // A failure is only logged, and loadSettings carries on to build the form.
        log.error(QStringLiteral("Failed to load versions: ") + failureText(std::current_exception()));
    }
}

QString SettingsView::caption(Field field) const
{
    const AppLocalizations &l10n = m_context.l10n;
    switch (field) {
    case Field::IntervalFirst: return l10n.ipRangeFirstAddress();
    case Field::IntervalLast: return l10n.ipRangeLastAddress();
    case Field::Password: return l10n.minerPassword();
    case Field::ApiKey: return QStringLiteral("API Key");
    case Field::MonitoringServer: return l10n.selectServer();
    case Field::SoftwareVersion: return l10n.selectFirmwareVersion();
    case Field::KeepSettings: return l10n.keepSettings();
    case Field::SelfRefreshInterval: return l10n.selfRefreshInterval();
    case Field::MaxParallelUpdates: return l10n.maxParallelUpdates();
    }
    return {};
}

void SettingsView::buildForm()
{
    const Settings &settings = *m_settings;
    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("settingsForm"));
    scroll->setWidgetResizable(true);
    auto *form = new QWidget(scroll);
    auto *layout = new QVBoxLayout(form);
    layout->setSpacing(16);

    // The check box carries its own caption; every other field has one above it.
    auto addField = [&](Field field, QWidget *input) {
        input->setObjectName(fieldName(field));
        auto *box = new QVBoxLayout();
        box->setSpacing(4);
        if (field != Field::KeepSettings) {
            auto *label = new QLabel(form);
            label->setObjectName(fieldName(field) + QStringLiteral("_caption"));
            label->setBuddy(input);
            box->addWidget(label);
            m_captions.insert(field, label);
        }
        box->addWidget(input);
        auto *error = new QLabel(form);
        error->setObjectName(fieldName(field) + QStringLiteral("_error"));
        error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
        error->hide();
        box->addWidget(error);
        layout->addLayout(box);
        m_inputs.insert(field, input);
        m_errors.insert(field, error);
    };
    auto lineEdit = [&](const QString &text) {
        auto *edit = new QLineEdit(text, form);
        return edit;
    };

    addField(Field::IntervalFirst, lineEdit(settings.scanIntervalFirst().toString()));
    addField(Field::IntervalLast, lineEdit(settings.scanIntervalLast().toString()));
    // A secret the credential store could not give is shown as unknown, never as its
    // default: saving the default would overwrite the real secret once the store answers.
    const auto secretEdit = [&](const QString &key, const QString &fallback) {
        if (!m_store->isSecretUnknown(key))
            return lineEdit(m_store->getString(key).value_or(fallback));
        m_unknownSecrets.insert(key);
        return lineEdit(QString());
    };
    QLineEdit *password = secretEdit(Settings::Key::minerPassword, Settings::Default::minerPassword);
    password->setEchoMode(QLineEdit::Password);
    addField(Field::Password, password);
    addField(Field::ApiKey, secretEdit(Settings::Key::apiKey, Settings::Default::apiKey));

    auto *server = new QComboBox(form);
    server->addItem(QStringLiteral("EU Server"), QStringLiteral("eu"));
    server->addItem(QStringLiteral("US Server"), QStringLiteral("us"));
    server->setCurrentIndex(server->findData(m_store->getString(Settings::Key::monitoringServer).value_or(Settings::Default::monitoringServer)));
    addField(Field::MonitoringServer, server);

    auto *version = new QComboBox(form);
    for (const QString &v : std::as_const(m_availableVersions))
        version->addItem(v, v);
    const QString storedVersion = settings.softwareVersion();
    const int storedIndex = storedVersion.isEmpty() ? -1 : version->findData(storedVersion);
    version->setCurrentIndex(storedIndex >= 0 ? storedIndex : (m_availableVersions.isEmpty() ? -1 : 0));
    addField(Field::SoftwareVersion, version);

    auto *keep = new QCheckBox(form);
    keep->setChecked(settings.keepSettings());
    addField(Field::KeepSettings, keep);

    addField(Field::SelfRefreshInterval, lineEdit(QString::number(settings.selfRefreshInterval().count())));
    addField(Field::MaxParallelUpdates, lineEdit(QString::number(settings.maxParallelUpdates())));

    m_saveButton = new QPushButton(form);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { startBackground(save()); });
    layout->addWidget(m_saveButton, 0, Qt::AlignLeft);
    m_saveFailure = new QLabel(form);
    m_saveFailure->setObjectName(QStringLiteral("saveFailure"));
    m_saveFailure->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    m_saveFailure->setTextFormat(Qt::PlainText);
    m_saveFailure->setWordWrap(true);
    m_saveFailure->hide();
    layout->addWidget(m_saveFailure);
    // The HUB List fields are a list, not one value: stored by their own button.
    layout->addWidget(new MinerFieldsEditor(settings, m_context.l10n, form));
    layout->addStretch();

    scroll->setWidget(form);
    m_stack->addWidget(scroll);
    m_stack->setCurrentWidget(scroll);
    retranslate();
    restyle();
}

// Both events can arrive while the settings are still loading, so the two methods called here test
// for the button first.
void SettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        restyle();
}

void SettingsView::retranslate()
{
    if (!m_saveButton)
        return;
    for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it) {
        const QString text = caption(it.key());
        if (QLabel *label = m_captions.value(it.key()))
            label->setText(text);
        if (auto *box = qobject_cast<QCheckBox *>(it.value()))
            box->setText(text);
        it.value()->setAccessibleName(text);
    }
    const AppLocalizations &l10n = m_context.l10n;
    // A secret the store could not give says so in its empty field.
    if (m_unknownSecrets.contains(Settings::Key::minerPassword)) {
        if (auto *edit = qobject_cast<QLineEdit *>(m_inputs.value(Field::Password)))
            edit->setPlaceholderText(l10n.storedPasswordUnreadable());
    }
    if (m_unknownSecrets.contains(Settings::Key::apiKey)) {
        if (auto *edit = qobject_cast<QLineEdit *>(m_inputs.value(Field::ApiKey)))
            edit->setPlaceholderText(l10n.storedApiKeyUnreadable());
    }
    m_saveButton->setText(l10n.settingsSaved());
    m_saveButton->setAccessibleName(l10n.settingsSaved());
    showSaveFailure();
    if (m_savedDialog) {
        m_savedDialog->setTitle(l10n.settingsSavedMessage());
    }
}

// The icon is drawn in a palette colour and does not follow the palette by itself, so it is made
// again when the palette changes.
void SettingsView::restyle()
{
    if (m_saveButton)
        m_saveButton->setIcon(materialIcon(MaterialGlyph::save, palette().color(QPalette::ButtonText)));
}

// Gives each kind of input as text, so that check needs only one type. A combo box gives its
// stored code, "eu" for instance, and the check box "true" or "false", which save compares
// against.
QString SettingsView::valueOf(Field field) const
{
    QWidget *input = m_inputs.value(field);
    if (auto *edit = qobject_cast<QLineEdit *>(input))
        return edit->text();
    if (auto *combo = qobject_cast<QComboBox *>(input))
        return combo->currentIndex() < 0 ? QString() : combo->currentData().toString();
    if (auto *box = qobject_cast<QCheckBox *>(input))
        return box->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// True only for the two secrets, and only while the unreadable one's field is empty. Once
// something is typed, the field is checked and written like the others; typed spaces are therefore
// refused as blank.
bool SettingsView::keepsUnknownSecret(Field field) const
{
    const QString key = field == Field::Password ? Settings::Key::minerPassword
                        : field == Field::ApiKey  ? Settings::Key::apiKey
                                                  : QString();
    return !key.isEmpty() && m_unknownSecrets.contains(key) && valueOf(field).isEmpty();
}

// Goes through all the fields even after a failure, so that each wrong one shows its message and
// corrected ones lose theirs. The focus goes to the first that failed.
bool SettingsView::validate()
{
    std::optional<Field> firstFailing;
    // Relies on the Field values being contiguous, with these two at the ends; a field added
    // outside this range would go unchecked.
    for (int i = int(Field::IntervalFirst); i <= int(Field::MaxParallelUpdates); ++i) {
        const Field field = Field(i);
        // An unknown secret left empty is kept as it is, not checked.
        const QString message = keepsUnknownSecret(field) ? QString() : check(field, valueOf(field));
        QLabel *error = m_errors.value(field);
        error->setText(message);
        error->setVisible(!message.isEmpty());
        if (!message.isEmpty() && !firstFailing)
            firstFailing = field;
    }
    if (!firstFailing)
        return true;
    m_inputs.value(*firstFailing)->setFocus(Qt::OtherFocusReason);
    // The messages just shown move the fields down; once the form is laid out again, its
    // first failing field comes into view, caption to message.
    QPointer<QScrollArea> scroll = findChild<QScrollArea *>(QStringLiteral("settingsForm"));
    QPointer<QLabel> error = m_errors.value(*firstFailing);
    // The check box has no caption label, so the input itself then marks the top.
    QPointer<QWidget> top = m_captions.value(*firstFailing, nullptr);
    if (!top)
        top = m_inputs.value(*firstFailing);
    // The delay of zero lets pending layout work run first. The widgets are held weakly because
    // they may be deleted before the timer fires.
    QTimer::singleShot(0, this, [scroll, error, top] {
        if (!scroll || !error || !top)
            return;
        // The message is scrolled to first and the caption second, so that in a window too low for
        // both the caption wins.
        scroll->ensureWidgetVisible(error, 0, 8);
        scroll->ensureWidgetVisible(top, 0, 8);
    });
    return false;
}

void SettingsView::setSaving(bool saving)
{
    m_isSaving = saving;
    if (m_saveButton)
        m_saveButton->setEnabled(!saving);
}

QCoro::Task<void> SettingsView::save()
{
    if (!m_loaded || m_isSaving)
        co_return;
    QPointer<SettingsView> self(this);
    setSaving(true);
    if (!validate()) {
        setSaving(false);
        co_return;
    }
    EventLog &log = m_context.eventLog;
    // Every value is checked and converted before the first write, so a save stores all
    // nine or reports why not; it never stores a part of the form.
    const Settings settings = *m_settings;
    const QString password = valueOf(Field::Password);
    // validate() has read both bounds with the one IPv4 reading; QHostAddress's own would take more.
    const auto addressOf = [](const QString &text) {
        const std::optional<quint32> address = parseIpv4(text);
        return address ? QHostAddress(*address) : QHostAddress();
    };
    const QHostAddress first = addressOf(valueOf(Field::IntervalFirst));
    const QHostAddress last = addressOf(valueOf(Field::IntervalLast));
    const std::chrono::seconds refresh(qint64(valueOf(Field::SelfRefreshInterval).trimmed().toDouble()));
    const QString version = valueOf(Field::SoftwareVersion);
    const bool keep = valueOf(Field::KeepSettings) == QLatin1String("true");
    const int parallel = int(valueOf(Field::MaxParallelUpdates).trimmed().toDouble());
    const QString apiKey = valueOf(Field::ApiKey);
    const QString server = valueOf(Field::MonitoringServer);

    // The writes (nine, less an unknown secret left alone) start back to back; then all are
    // awaited. Each goes with the reason the form gives when it is refused.
    const QString preference = QStringLiteral("preferencesNotWritten");
    std::vector<std::pair<QString, QCoro::Task<bool>>> writes;
    if (!keepsUnknownSecret(Field::Password))
        writes.emplace_back(QStringLiteral("passwordRefused"), settings.setMinerPassword(password));
    writes.emplace_back(preference, settings.setScanIntervalFirst(first));
    writes.emplace_back(preference, settings.setScanIntervalLast(last));
    writes.emplace_back(preference, settings.setSelfRefreshInterval(refresh));
    writes.emplace_back(preference, settings.setSoftwareVersion(version));
    writes.emplace_back(preference, settings.setKeepSettings(keep));
    writes.emplace_back(preference, settings.setMaxParallelUpdates(parallel));
    if (!keepsUnknownSecret(Field::ApiKey))
        writes.emplace_back(QStringLiteral("apiKeyRefused"), settings.setApiKey(apiKey));
    writes.emplace_back(preference, settings.setMonitoringServer(server));
    bool refused = false;
    QStringList reasons;
    QStringList errors;
    for (auto &[reason, write] : writes) {
        try {
            if (!co_await write) {
                refused = true;
                if (!reasons.contains(reason))
                    reasons << reason;
            }
        } catch (...) {
            errors << failureText(std::current_exception());
        }
    }
    if (self) {
        self->m_saveFailures = reasons;
        self->m_saveErrors = errors;
        self->showSaveFailure();
    }
    if (!refused && errors.isEmpty()) {
        log.info(QStringLiteral("Settings saved."));
        if (self)
            self->showSettingsSavedDialog();
    } else {
        if (refused)
            log.error(QStringLiteral("Failed to save settings."));
        for (const QString &error : std::as_const(errors))
            log.error(QStringLiteral("Failed to save settings: ") + error);
    }
    if (self)
        self->setSaving(false);
}

void SettingsView::showSaveFailure()
{
    if (!m_saveFailure)
        return;
    const FleetActionTexts texts(m_context.l10n);
    QStringList lines;
    for (const QString &reason : std::as_const(m_saveFailures))
        lines << texts.text(reason.toLatin1().constData());
    for (const QString &error : std::as_const(m_saveErrors))
        lines << texts.settingsNotSaved(visibleText(error));
    m_saveFailure->setText(lines.join(QLatin1Char('\n')));
    m_saveFailure->setAccessibleName(m_saveFailure->text());
    m_saveFailure->setVisible(!lines.isEmpty());
}

void SettingsView::showSettingsSavedDialog()
{
    OverlayDialog *dialog = openPageDialog(m_context, this, m_context.l10n.settingsSavedMessage());
    // Kept so that retranslate can change the title of a dialog that is already open.
    m_savedDialog = dialog;
    dialog->setObjectName(QStringLiteral("settingsSavedDialog"));
    auto *icon = new QLabel(dialog->card());
    icon->setObjectName(QStringLiteral("savedIcon"));
    icon->setPixmap(materialIcon(MaterialGlyph::checkCircle, QColor(0x2E, 0x9D, 0x4C), 48).pixmap(48, 48));
    dialog->contentLayout()->addWidget(icon, 0, Qt::AlignHCenter);
    QPushButton *ok = dialog->addButton(QStringLiteral("OK"), QStringLiteral("okButton"));
    ok->setAccessibleName(ok->text());
    // Opened last, once the icon and the button are in place.
    dialog->open();
}

} // namespace ravikhub
