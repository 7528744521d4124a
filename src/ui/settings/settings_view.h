#pragma once

#include "core/settings/settings.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace ravikhub {

class OverlayDialog;

struct PageContext;

/// The settings form: nine fields over the settings store, checked as a whole and saved
/// all at once. The firmware versions come from the update service each time the page
/// opens. Below it, the HUB List fields (`MinerFieldsEditor`), a list stored by its own button.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    /// The form's fields, in form order; each widget is named by its field name.
    enum class Field {
        IntervalFirst,
        IntervalLast,
        Password,
        ApiKey,
        MonitoringServer,
        SoftwareVersion,
        KeepSettings,
        SelfRefreshInterval,
        MaxParallelUpdates,
    };
    static QString fieldName(Field field);

    /// The largest refresh interval a timer can wait for, in seconds.
    static constexpr qint64 kMaxSelfRefreshSeconds = std::numeric_limits<int>::max() / 1000;

    /// The first failing check of a text field's value, or empty text when it passes.
    /// (The two choices are checked as "required" on the chosen value.)
    static QString check(Field field, const QString &text);

    explicit SettingsView(PageContext &context, QWidget *parent = nullptr);

    bool isLoaded() const { return m_loaded; }
    bool isSaving() const { return m_isSaving; }
    const QStringList &availableVersions() const { return m_availableVersions; }

    /// The Save button's action.
    QCoro::Task<void> save();

protected:
    /// A new language re-sets the captions, a new look recolours the icon; what was typed
    /// stays in the fields.
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void restyle();
    /// The caption of a field in the language in force.
    QString caption(Field field) const;
    QCoro::Task<void> loadSettings();
    QCoro::Task<void> loadVersions();
    void buildForm();
    /// Runs every check, shows the messages, focuses the first failing field and scrolls the
    /// form to it.
    bool validate();
    QString valueOf(Field field) const;
    /// A secret field that showed "unknown" and is still empty: the save leaves it alone.
    bool keepsUnknownSecret(Field field) const;
    void showSettingsSavedDialog();
    void setSaving(bool saving);
    /// Shows under the Save button why the last save failed (nothing once one succeeded), in
    /// the language in force.
    void showSaveFailure();

    PageContext &m_context;
    std::optional<Settings> m_settings;
    PreferencesStore *m_store = nullptr;
    QStringList m_availableVersions;
    bool m_isSaving = false;
    bool m_loaded = false;

    QStackedWidget *m_stack = nullptr;
    QHash<Field, QWidget *> m_inputs;
    QHash<Field, QLabel *> m_errors;
    QSet<QString> m_unknownSecrets; ///< secret keys shown as unknown when the form was built
    QHash<Field, QLabel *> m_captions;
    QPushButton *m_saveButton = nullptr;
    /// Why the last save failed: the keys of the catalogue's reasons, and the errors' texts.
    QStringList m_saveFailures;
    QStringList m_saveErrors;
    QLabel *m_saveFailure = nullptr;
    QPointer<OverlayDialog> m_savedDialog;
};

} // namespace ravikhub
