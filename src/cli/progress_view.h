#pragma once

#include "core/miner/miner_ravikos.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>

#include <vector>

namespace ravikhub::cli {

/// Shows the progress of an installation or an action over miners. On a terminal: one line of
/// totals (done, failed, running, waiting, the rate and the time left) and a line per miner at
/// work or failed, redrawn in place and never taller than the terminal. Otherwise plain lines at
/// each change of a miner's phase (and every tenth of a download).
class ProgressView {
public:
    /// The size of a terminal, in characters.
    struct TerminalSize {
        int rows = 24;
        int columns = 80;
    };

    /// `miners` outlive the view. `size`: the terminal's, when it is one.
    ProgressView(const std::vector<MinerPtr> &miners, bool terminal, TerminalSize size);

    void onChanged(const MinerPtr &miner);
    /// Replaces the block with its last line of totals.
    void finish();

    /// The step a miner is at, in a few words.
    static QString phaseOf(const MinerStatus &status, bool started);
    /// The size of the terminal on `fd`; 24 x 80 when it does not say.
    static TerminalSize terminalSize(int fd);

private:
    enum class Stage { Waiting, Running, Done, Failed };
    Stage stageOf(const MinerPtr &miner) const;
    QString line(const MinerPtr &miner) const;
    QString totals() const;
    void drawIfDirty();
    void draw();

    const std::vector<MinerPtr> &m_miners;
    bool m_terminal;
    TerminalSize m_size;
    qsizetype m_width = 0;
    int m_drawnLines = 0; ///< lines of the block on the screen, to move back over
    QSet<const MinerRavikOS *> m_started;
    QHash<const MinerRavikOS *, QString> m_lastPlain;
    QTimer m_redraw;
    QElapsedTimer m_clock;
    bool m_dirty = false;
};

} // namespace ravikhub::cli
