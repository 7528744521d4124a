#pragma once

#include "core/miner/selection_run.h"

#include <QWidget>

class QSpinBox;

namespace ravikhub {

class FleetActionTexts;

/// The staging of a run, as a question before it offers it: how many canary miners run first,
/// and after how many failures no further miner starts (0: never).
class StageFields : public QWidget {
    Q_OBJECT
public:
    /// `miners`: how many the run is over, the most either field takes.
    StageFields(const FleetActionTexts &texts, int miners, QWidget *parent = nullptr);
    StagePolicy policy() const;

private:
    QSpinBox *m_canary;
    QSpinBox *m_maxFailures;
};

} // namespace ravikhub
