#pragma once

#include "core/settings/settings.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace ravikhub {

class AppLocalizations;

/// The operator's HUB List fields (`Settings::minerFields`) as a small table: a label, a JSON
/// pointer and the answer it reads (info or summary) a row, rows added and removed, the whole
/// list checked (`minerFieldsProblem`) and stored by its own button. Texts and accessible
/// names in the language in force.
class MinerFieldsEditor : public QWidget {
    Q_OBJECT
public:
    MinerFieldsEditor(const Settings &settings, const AppLocalizations &l10n, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    /// The rows as fields, as typed.
    QList<MinerField> fields() const;
    /// Appends a row.
    void addRow(const MinerField &field = {});
    /// Checks and stores the rows; the status line says how it went.
    QCoro::Task<bool> save();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void enableButtons();
    void showStatus(const char *key, bool failed);

    Settings m_settings;
    const AppLocalizations &m_l10n;
    QLabel *m_title;
    QTableWidget *m_table;
    QPushButton *m_add;
    QPushButton *m_remove;
    QPushButton *m_save;
    QLabel *m_status;
    const char *m_statusKey = nullptr;
};

} // namespace ravikhub
