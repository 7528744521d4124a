/*
 * Offers two number boxes, both limited by the count of miners, and hands their values out as a
 * `StagePolicy`.
 */
#include "ui/miner/stage_fields.h"

#include "ui/l10n/fleet_action_texts.h"

#include <QFormLayout>
#include <QSpinBox>

namespace ravikhub {

namespace {
QSpinBox *countBox(QWidget *parent, const QString &objectName, const QString &name, int most)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(objectName);
    box->setAccessibleName(name);
    // For 3 miners the range is 0 to 3; a negative count is treated as 0, which fixes the box at
    // 0.
    box->setRange(0, qMax(0, most));
    return box;
}
} // namespace

StageFields::StageFields(const FleetActionTexts &texts, int miners, QWidget *parent)
    : QWidget(parent),
      m_canary(countBox(this, QStringLiteral("canaryBox"), texts.text("canaryMiners"), miners)),
      m_maxFailures(countBox(this, QStringLiteral("maxFailuresBox"), texts.text("haltAfterFailures"), miners))
{
    setObjectName(QStringLiteral("stageFields"));
    auto *form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(texts.text("canaryMiners"), m_canary);
    form->addRow(texts.text("haltAfterFailures"), m_maxFailures);
}

// Reads the boxes at the time of the call, so a policy taken earlier does not follow later edits.
StagePolicy StageFields::policy() const
{
    StagePolicy policy;
    policy.canary = m_canary->value();
    policy.maxFailures = m_maxFailures->value();
    return policy;
}

} // namespace ravikhub
