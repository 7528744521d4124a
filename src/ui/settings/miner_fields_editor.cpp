#include "ui/settings/miner_fields_editor.h"

#include "core/async/background.h"
#include "ui/l10n/fleet_action_texts.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ravikhub {

namespace {
enum { LabelColumn, PointerColumn, SourceColumn };
} // namespace

MinerFieldsEditor::MinerFieldsEditor(const Settings &settings, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_l10n(l10n)
{
    setObjectName(QStringLiteral("minerFieldsEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(this);
    layout->addWidget(m_title);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("minerFieldsTable"));
    m_table->verticalHeader()->hide();
    // The pointer is the long one: it takes the room, the label and the source what they need.
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(LabelColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(PointerColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(SourceColumn, QHeaderView::ResizeToContents);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setMinimumHeight(160);
    layout->addWidget(m_table);

    auto *buttons = new QHBoxLayout;
    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("addMinerField"));
    m_remove = new QPushButton(this);
    m_remove->setObjectName(QStringLiteral("removeMinerField"));
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("saveMinerFields"));
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_save);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("minerFieldsStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->hide();
    layout->addWidget(m_status);

    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_table->rowCount() < kMaxMinerFields)
            addRow();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        const int row = m_table->currentRow();
        m_table->removeRow(row >= 0 ? row : m_table->rowCount() - 1);
    });
    // No more rows than can be kept, and nothing to remove from none.
    connect(m_table->model(), &QAbstractItemModel::rowsInserted, this, &MinerFieldsEditor::enableButtons);
    connect(m_table->model(), &QAbstractItemModel::rowsRemoved, this, &MinerFieldsEditor::enableButtons);
    connect(m_save, &QPushButton::clicked, this, [this] { startBackground(save()); });

    QString problem;
    for (const MinerField &field : m_settings.minerFields(&problem))
        addRow(field);
    enableButtons();
    retranslate();
}

void MinerFieldsEditor::enableButtons()
{
    m_add->setEnabled(m_table->rowCount() < kMaxMinerFields);
    m_remove->setEnabled(m_table->rowCount() > 0);
}

void MinerFieldsEditor::addRow(const MinerField &field)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    m_table->setItem(row, LabelColumn, new QTableWidgetItem(field.label));
    m_table->setItem(row, PointerColumn, new QTableWidgetItem(field.pointer));
    auto *source = new QComboBox(m_table);
    source->addItem(QString(), int(MinerField::Source::info));
    source->addItem(QString(), int(MinerField::Source::summary));
    source->setCurrentIndex(field.source == MinerField::Source::info ? 0 : 1);
    m_table->setCellWidget(row, SourceColumn, source);
    retranslate();
}

QList<MinerField> MinerFieldsEditor::fields() const
{
    QList<MinerField> fields;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const auto text = [&](int column) {
            const QTableWidgetItem *item = m_table->item(row, column);
            return item ? item->text() : QString();
        };
        const auto *source = qobject_cast<const QComboBox *>(m_table->cellWidget(row, SourceColumn));
        fields.append(MinerField{text(LabelColumn), text(PointerColumn),
                                 source && source->currentIndex() == 1 ? MinerField::Source::summary : MinerField::Source::info});
    }
    return fields;
}

QCoro::Task<bool> MinerFieldsEditor::save()
{
    const QList<MinerField> typed = fields();
    if (!minerFieldsProblem(typed).isEmpty()) {
        showStatus("minerFieldsInvalid", true);
        co_return false;
    }
    QPointer<MinerFieldsEditor> self(this);
    QCoro::Task<bool> storing = m_settings.setMinerFields(typed);
    const bool stored = co_await std::move(storing);
    if (self)
        showStatus(stored ? "minerFieldsSaved" : "minerFieldsNotStored", !stored);
    co_return stored;
}

void MinerFieldsEditor::showStatus(const char *key, bool failed)
{
    m_statusKey = key;
    m_status->setStyleSheet(failed ? QStringLiteral("color: #d32f2f;") : QString());
    m_status->show();
    retranslate();
}

void MinerFieldsEditor::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void MinerFieldsEditor::retranslate()
{
    const FleetActionTexts texts(m_l10n);
    const QString title = texts.text("minerFields");
    m_title->setText(title);
    m_table->setAccessibleName(title);
    m_table->setHorizontalHeaderLabels({texts.text("minerFieldLabel"), texts.text("minerFieldPointer"), texts.text("minerFieldSource")});
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (auto *source = qobject_cast<QComboBox *>(m_table->cellWidget(row, SourceColumn))) {
            source->setItemText(0, texts.text("minerFieldInfo"));
            source->setItemText(1, texts.text("minerFieldSummary"));
            source->setAccessibleName(texts.text("minerFieldSource"));
        }
    }
    const auto caption = [](QPushButton *button, const QString &text) {
        button->setText(text);
        button->setAccessibleName(text);
    };
    caption(m_add, texts.text("addMinerField"));
    caption(m_remove, texts.text("removeMinerField"));
    caption(m_save, texts.text("saveMinerFields"));
    if (m_statusKey) {
        m_status->setText(texts.text(m_statusKey));
        m_status->setAccessibleName(m_status->text());
    }
}

} // namespace ravikhub
