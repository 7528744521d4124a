#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;

namespace ravikhub {

class EventLog;
class EventLogFilterModel;
class EventLogModel;
struct LogRecord;
struct PageContext;

/// The event-log page: every record of the shared event log, with a filter by kind, a text
/// search and the whole request and response of the exchange chosen. Its texts are English
/// (the records are); it follows the window's look and reading direction.
class DebugView : public QWidget {
    Q_OBJECT
public:
    DebugView(PageContext &context, QWidget *parent = nullptr);
    explicit DebugView(EventLog &log, QWidget *parent = nullptr);

    EventLogModel *model() const { return m_model; }
    EventLogFilterModel *filterModel() const { return m_filter; }

    /// The text shown for a record: an exchange in full, anything else as it is.
    static QString detailText(const LogRecord &record, const LogRecord *request, const LogRecord *response);

protected:
    void changeEvent(QEvent *event) override;

private:
    void setPlaceholder();
    void showSelected();
    void updateCount();

    EventLog &m_log;
    EventLogModel *m_model;
    EventLogFilterModel *m_filter;
    QComboBox *m_kind;
    QLineEdit *m_search;
    QLabel *m_count;
    QTableView *m_table;
    QPlainTextEdit *m_detail = nullptr;
};

} // namespace ravikhub
