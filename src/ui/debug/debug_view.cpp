/*
 * Shows the shared event log as a table with filters, and the chosen record in full below it.
 * Records pass from the log through the table model and the filter model to the view; the kind box
 * and the search field change just the filter. Choosing a row takes the way back, from the view's
 * index through the filter to the source record, which becomes plain text. The filter's signals
 * keep the count and the scroll position current, so the constructor has to build the models
 * first, then the table, then the connections.
 */
#include "ui/debug/debug_view.h"

#include "core/log/event_log.h"
#include "ui/debug/event_log_filter_model.h"
#include "ui/debug/event_log_model.h"
#include "ui/pages/page_context.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTextOption>
#include <QTableView>
#include <QVBoxLayout>

namespace ravikhub {

namespace {
// How a record's cell is drawn in the look and direction in force.
class RecordDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base class goes first: it fills in the text and puts the model's foreground colour
        // into the palette, and both adjustments below start from those values.
        QStyledItemDelegate::initStyleOption(option, index);
        // The records are English, written left to right: right to left, each cell's text is
        // an isolated left-to-right run at the cell's start, so that "Settings loaded." keeps
        // its full stop last and a time its order.
        if (option->direction == Qt::RightToLeft && !option->text.isEmpty())
            option->text = QChar(0x2066) + option->text + QChar(0x2069); // LEFT-TO-RIGHT ISOLATE ... POP
        // The kinds' colours (errors red, navigation purple) are deep tones for a light table;
        // on a dark one the same hues, light enough to read.
        if (index.data(Qt::ForegroundRole).isValid() && option->palette.color(QPalette::Base).lightnessF() < 0.5) {
            // Hue and saturation stay and lightness becomes 0.8: a dark red of #800000, with
            // lightness 0.25, turns into #FF9999.
            const QColor deep = option->palette.color(QPalette::Text);
            option->palette.setColor(QPalette::Text, QColor::fromHslF(deep.hslHueF(), deep.hslSaturationF(), 0.8));
        }
    }
};
} // namespace

// Takes just the event log out of the context, so the view can also be built over a log alone.
DebugView::DebugView(PageContext &context, QWidget *parent) : DebugView(context.eventLog, parent) {}

// The log is held by reference and must outlive the view, whose Clear button calls it.
DebugView::DebugView(EventLog &log, QWidget *parent) : QWidget(parent), m_log(log)
{
    setObjectName(QStringLiteral("debugView"));
    // The records are English, as written; the page takes the window's look and reading
    // direction like every other page.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setAutoFillBackground(true);

    m_model = new EventLogModel(log, this);
    m_filter = new EventLogFilterModel(this);
    // From here on rows of the table are rows of the filter, and an index must go through
    // mapToSource before it is used on m_model.
    m_filter->setSourceModel(m_model);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    auto *bar = new QHBoxLayout;
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("kindFilter"));
    // Each entry carries its filter value as item data, and the handler below reads that instead
    // of the position, so entries can be moved or reworded freely. The first one, All, is also the
    // filter's initial state, so nothing needs to be applied at the start.
    m_kind->addItem(QStringLiteral("All records"), int(EventLogFilterModel::KindFilter::All));
    m_kind->addItem(QStringLiteral("Info"), int(EventLogFilterModel::KindFilter::Info));
    m_kind->addItem(QStringLiteral("Errors"), int(EventLogFilterModel::KindFilter::Error));
    m_kind->addItem(QStringLiteral("Network exchanges"), int(EventLogFilterModel::KindFilter::Exchanges));
    m_kind->addItem(QStringLiteral("Navigation"), int(EventLogFilterModel::KindFilter::Navigation));
    m_kind->setAccessibleName(QStringLiteral("Record kind"));
    bar->addWidget(m_kind);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search records"));
    m_search->setClearButtonEnabled(true);
    m_search->setAccessibleName(QStringLiteral("Search records"));
    bar->addWidget(m_search, 1);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("recordCount"));
    bar->addWidget(m_count);

    auto *clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    bar->addWidget(clear);
    layout->addLayout(bar);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    m_table = new QTableView(splitter);
    m_table->setObjectName(QStringLiteral("recordTable"));
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    // The table does not take ownership of a delegate set on it; the parent given here is what
    // deletes it.
    m_table->setItemDelegate(new RecordDelegate(m_table));
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Without word wrap a row is one line of text, so one height fits all: the font's height plus
    // 8 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->horizontalHeader()->setSectionResizeMode(EventLogModel::TimeColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(EventLogModel::KindColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_detail = new QPlainTextEdit(splitter);
    m_detail->setObjectName(QStringLiteral("recordDetail"));
    m_detail->setReadOnly(true);
    // A record in full (an exchange's headers and body) reads left to right in every layout.
    QTextOption detailOption = m_detail->document()->defaultTextOption();
    // defaultTextOption returns a copy, so the change takes effect only once it is set back on the
    // document.
    detailOption.setTextDirection(Qt::LeftToRight);
    m_detail->document()->setDefaultTextOption(detailOption);
    m_detail->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setPlaceholder();
    m_detail->setAccessibleName(QStringLiteral("Record in full"));
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] {
        m_filter->setKindFilter(static_cast<EventLogFilterModel::KindFilter>(m_kind->currentData().toInt()));
    });
    connect(m_search, &QLineEdit::textChanged, m_filter, &EventLogFilterModel::setSearchText);
    // This empties the shared log itself, including the records that the filter hides at the
    // moment.
    connect(clear, &QPushButton::clicked, this, [this] { m_log.clear(); });
    // setModel gives the table a new selection model, so this connection has to come after it, and
    // would have to be made again if the model were replaced.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &DebugView::showSelected);

    // Follow new records while the view is at its end.
    connect(m_filter, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        // The position is read before the insertion because the new rows raise the maximum: at 40
        // of 40 the view follows, at 39 of 40 it stays where the reader left it. A table too short
        // to scroll has 0 of 0 and follows.
        QScrollBar *bar = m_table->verticalScrollBar();
        m_table->setProperty("followTail", bar->value() == bar->maximum());
    });
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, [this] {
        // Acts on the answer stored before the insertion; asking the scroll bar now could give a
        // different one.
        if (m_table->property("followTail").toBool())
            m_table->scrollToBottom();
    });
    // These two signals have the same signature and can share a list; the reset and layout signals
    // below differ in type and are connected one by one.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_filter, signal, this, &DebugView::updateCount);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &DebugView::updateCount);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &DebugView::updateCount);
    // No signal reports the rows that were there before the connections were made, so the count
    // and the position are set once by hand.
    updateCount();
    m_table->scrollToBottom();
}

void DebugView::setPlaceholder()
{
    // Right to left, the English sentence keeps its full stop at its end: a left-to-right
    // mark after it (it would otherwise take the paragraph's direction, and show first).
    const QString text = QStringLiteral("Choose a record to see it in full.");
    m_detail->setPlaceholderText(layoutDirection() == Qt::RightToLeft ? text + QChar(0x200E) : text);
}

void DebugView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The editor is still null if the direction changes early in construction; the constructor
    // sets the placeholder itself once the editor exists.
    if (event->type() == QEvent::LayoutDirectionChange && m_detail)
        setPlaceholder();
}

void DebugView::updateCount()
{
    // Rows that pass the filter, then all rows of the model, as in "3 of 120 records".
    m_count->setText(QStringLiteral("%1 of %2 records").arg(m_filter->rowCount()).arg(m_model->rowCount()));
}

// One "name: value" line per header in the order of the list, each with its line break; no headers
// give an empty string.
static QString headerLines(const HttpHeaders &headers)
{
    QString out;
    for (const auto &header : headers)
        out += header.first + QStringLiteral(": ") + header.second + u'\n';
    return out;
}

// For an exchange, `record` supplies just the id, so choosing the request or the response gives
// the same text. Either pointer may be null, and its half is then replaced by a short note.
QString DebugView::detailText(const LogRecord &record, const LogRecord *request, const LogRecord *response)
{
    const QString timeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    // Passing all the values to one arg call fills the places in a single pass, so a "%1" inside a
    // record's own text is left as it is.
    if (record.kind != LogRecord::Kind::Request && record.kind != LogRecord::Kind::Response)
        return QStringLiteral("%1  %2\n\n%3").arg(record.time.toString(timeFormat), LogRecord::kindName(record.kind), record.text);

    QString out = QStringLiteral("Exchange %1\n\n").arg(record.exchangeId);
    if (request) {
        out += QStringLiteral("REQUEST  %1 %2\nSent %3\n").arg(request->method, request->url, request->time.toString(timeFormat));
        out += headerLines(request->headers);
        out += request->body.isEmpty() ? QStringLiteral("\n(no body)\n") : u'\n' + request->body + u'\n';
    } else {
        out += QStringLiteral("REQUEST  (no longer in the log)\n");
    }
    out += u'\n';
    if (response) {
        // The status code is made a string first because the arg overload with several values
        // takes strings.
        out += QStringLiteral("RESPONSE  %1 %2\nReceived %3\n").arg(QString::number(response->statusCode), response->url,
                                                                    response->time.toString(timeFormat));
        out += headerLines(response->headers);
        out += response->body.isEmpty() ? QStringLiteral("\n(no body)\n") : u'\n' + response->body + u'\n';
    } else {
        out += QStringLiteral("RESPONSE  (none yet)\n");
    }
    return out;
}

void DebugView::showSelected()
{
    // Without a current row the index is invalid, and mapping it gives an invalid index again, so
    // that case ends in the branch below, where the cleared editor shows its placeholder.
    const QModelIndex current = m_filter->mapToSource(m_table->currentIndex());
    if (!current.isValid()) {
        m_detail->clear();
        return;
    }
    // The reference and the exchange pointers are used up before this method returns; keeping them
    // longer would risk records that the log has since dropped.
    const LogRecord &record = m_model->record(current.row());
    const auto [request, response] = record.exchangeId.isEmpty() ? std::pair<const LogRecord *, const LogRecord *>{}
                                                                 : m_model->exchange(record.exchangeId);
    m_detail->setPlainText(detailText(record, request, response));
}

} // namespace ravikhub
