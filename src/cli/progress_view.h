#pragma once

#include "core/miner/miner_ravikos.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>

#include <vector>

namespace ravikhub::cli {

/// Shows each miner's progress in an installation or an action: a line per miner redrawn in
/// place on a terminal, plain lines at each change of phase (and every tenth of a download)
/// otherwise.
class ProgressView {
public:
    /// `miners` outlive the view.
    ProgressView(const std::vector<MinerPtr> &miners, bool terminal);

    void onChanged(const MinerPtr &miner);
    void finish();

    /// The step a miner is at, in a few words.
    static QString phaseOf(const MinerStatus &status, bool started);

private:
    QString line(const MinerPtr &miner) const;
    void drawIfDirty();
    void draw(bool again);

    const std::vector<MinerPtr> &m_miners;
    bool m_terminal;
    qsizetype m_width = 0;
    QSet<const MinerRavikOS *> m_started;
    QHash<const MinerRavikOS *, QString> m_lastPlain;
    QTimer m_redraw;
    bool m_dirty = false;
};

} // namespace ravikhub::cli
