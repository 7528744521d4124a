#include "progress_view.h"

#include "cli_command.h"

#include "core/log/visible_text.h"

#include <sys/ioctl.h>

namespace ravikhub::cli {

namespace {
/// A progress of 0..1 as a percentage right-aligned in three places.
QString percent(double progress)
{
    // Cut, not rounded, so 100 does not show before the progress reaches 1: 0.996 gives " 99".
    return QString::number(int(progress * 100.0)).rightJustified(3);
}

} // namespace

// For a miner not yet started the status is not looked at, as it may not stem from this run.
QString ProgressView::phaseOf(const MinerStatus &status, bool started)
{
    if (!started)
        return QStringLiteral("waiting");
    // Without a default branch the compiler can warn when a phase is added and not named here.
    switch (status.phase) {
    case UpdatePhase::Idle:
        return QStringLiteral("waiting");
    case UpdatePhase::LoggingIn:
        return QStringLiteral("logging in");
    case UpdatePhase::Downloading:
        return QStringLiteral("downloading");
    case UpdatePhase::ImageReady:
        return QStringLiteral("image ready");
    case UpdatePhase::Uploading:
        return QStringLiteral("uploading");
    case UpdatePhase::Restarting:
        return QStringLiteral("restarting");
    case UpdatePhase::Sending:
        return QStringLiteral("sending");
    case UpdatePhase::Done:
        return QStringLiteral("done");
    case UpdatePhase::Updated:
        return QStringLiteral("updated");
    case UpdatePhase::AlreadyCurrent:
        return QStringLiteral("already current");
    case UpdatePhase::Failed:
        return QStringLiteral("failed");
    }
    return QString();
}


ProgressView::TerminalSize ProgressView::terminalSize(int fd)
{
    TerminalSize size;
    winsize window{};
    // A terminal may answer with zero rows or columns; the defaults of TerminalSize then stay,
    // both of them.
    if (::ioctl(fd, TIOCGWINSZ, &window) == 0 && window.ws_row > 0 && window.ws_col > 0) {
        size.rows = window.ws_row;
        size.columns = window.ws_col;
    }
    return size;
}

// The floor of 3 rows leaves one for a miner beside the totals and the cursor's row; draw() counts
// on that.
ProgressView::ProgressView(const std::vector<MinerPtr> &miners, bool terminal, TerminalSize size)
    : m_miners(miners), m_terminal(terminal), m_size{qMax(3, size.rows), qMax(20, size.columns)}
{
    // Measured on the text as it is printed, since visibleText may change a name's length;
    // otherwise the columns would not line up.
    for (const MinerPtr &miner : m_miners)
        m_width = qMax(m_width, visibleText(miner->name()).size());
    m_clock.start();
    if (m_terminal) {
        // However many miners change, the screen is redrawn at most about ten times a second.
        m_redraw.setInterval(100);
        QObject::connect(&m_redraw, &QTimer::timeout, [this] { drawIfDirty(); });
        m_redraw.start();
        draw();
    }
}

void ProgressView::onChanged(const MinerPtr &miner)
{
    // Comes before the terminal test because stageOf() and line() need the set as well.
    m_started.insert(miner.get());
    if (m_terminal) {
        m_dirty = true;
        return;
    }
    const MinerStatus &status = miner->status();
    const QString phase = phaseOf(status, true);
    const int tenth = int(status.progress * 10.0);
    // Only a download carries its tenth: 0.37 and 0.39 both give "downloading/3" and print once,
    // 0.41 gives "downloading/4" and prints again. Other phases end in "/0" and print once each. A
    // key is never empty, so a miner's first change differs from the missing entry and is printed.
    const QString key = phase + QLatin1Char('/') + QString::number(phase == QLatin1String("downloading") ? tenth : 0);
    if (m_lastPlain.value(miner.get()) == key)
        return;
    m_lastPlain.insert(miner.get(), key);
    printOut(visibleText(miner->name()).leftJustified(m_width) + QStringLiteral("  ") + percent(status.progress)
             + QStringLiteral("%  ") + phase + QLatin1Char('\n'));
}

void ProgressView::finish()
{
    if (!m_terminal)
        return;
    // Stopped first, so that no redraw follows the final line.
    m_redraw.stop();
    QString out;
    // Goes to the start of the block's first line. The sequence is left out for 0 lines, because
    // terminals take a count of 0 as 1.
    if (m_drawnLines > 0)
        out += QStringLiteral("\x1b[") + QString::number(m_drawnLines) + QStringLiteral("F");
    printOut(out + QStringLiteral("\x1b[J") + totals().left(m_size.columns - 1) + QLatin1Char('\n'));
    m_drawnLines = 0;
}

ProgressView::Stage ProgressView::stageOf(const MinerPtr &miner) const
{
    if (!m_started.contains(miner.get()))
        return Stage::Waiting;
    const MinerStatus &status = miner->status();
    return status.hasSuccess() ? Stage::Done
           : status.hasError() ? Stage::Failed
           : status.isRunning() ? Stage::Running
                                : Stage::Waiting;
}

QString ProgressView::line(const MinerPtr &miner) const
{
    const MinerStatus &status = miner->status();
    const bool started = m_started.contains(miner.get());
    constexpr int bar = 30;
    // Bounded so that neither part of the bar gets a negative length. A progress of 0.42 fills
    // int(12.6) = 12 of the 30 places.
    const int filled = started ? qBound(0, int(status.progress * bar), bar) : 0;
    return visibleText(miner->name()).leftJustified(m_width) + QStringLiteral("  [") + QString(filled, QLatin1Char('#'))
           + QString(bar - filled, QLatin1Char('.')) + QStringLiteral("] ") + percent(started ? status.progress : 0.0)
           + QStringLiteral("%  ") + phaseOf(status, started);
}

QString ProgressView::totals() const
{
    // Indexed by the values of Stage, so the array needs as many places as the enum has entries.
    int counts[4] = {0, 0, 0, 0};
    for (const MinerPtr &miner : m_miners)
        ++counts[int(stageOf(miner))];
    const int finished = counts[int(Stage::Done)] + counts[int(Stage::Failed)];
    const int left = counts[int(Stage::Waiting)] + counts[int(Stage::Running)];
    const qint64 elapsedMs = m_clock.elapsed();
    QString text = QString::number(counts[int(Stage::Done)]) + QStringLiteral(" done, ") + QString::number(counts[int(Stage::Failed)])
                   + QStringLiteral(" failed, ") + QString::number(counts[int(Stage::Running)]) + QStringLiteral(" running, ")
                   + QString::number(counts[int(Stage::Waiting)]) + QStringLiteral(" waiting");
    // Failed miners count as finished too. With 30 finished in 120000 ms the rate is 15.0 a
    // minute, and 20 left make 80 seconds, shown as "about 1 min 20 s left". With nothing finished
    // there is no rate to divide by.
    if (finished > 0 && elapsedMs > 0) {
        const double perMinute = finished * 60000.0 / double(elapsedMs);
        text += QStringLiteral("; ") + QString::number(perMinute, 'f', 1) + QStringLiteral(" miner(s)/min");
        if (left > 0) {
            const qint64 seconds = qint64(left * 60.0 / perMinute);
            text += QStringLiteral(", about ") + (seconds >= 60 ? QString::number(seconds / 60) + QStringLiteral(" min ") : QString())
                    + QString::number(seconds % 60) + QStringLiteral(" s left");
        }
    }
    return text;
}

void ProgressView::drawIfDirty()
{
    if (m_dirty)
        draw();
}

void ProgressView::draw()
{
    m_dirty = false;
    // The block: the totals, then the miners at work and those that failed, as many as fit
    // above the last row (the cursor's), with a line for the rest.
    QStringList lines{totals()};
    // One row goes to the totals and one to the cursor: 22 of 24 are left.
    const int room = m_size.rows - 2;
    std::vector<const MinerPtr *> shown;
    int hidden = 0;
    for (const MinerPtr &miner : m_miners) {
        const Stage stage = stageOf(miner);
        if (stage != Stage::Running && stage != Stage::Failed)
            continue;
        if (int(shown.size()) < room)
            shown.push_back(&miner);
        else
            ++hidden;
    }
    // The line for the rest needs a row too, so the last miner shown gives up its own. With room
    // for 22 and 25 miners, 21 are shown and 4 counted as hidden.
    if (hidden > 0 && !shown.empty()) {
        shown.pop_back();
        ++hidden;
    }
    for (const MinerPtr *miner : shown)
        lines << line(*miner);
    if (hidden > 0)
        lines << QStringLiteral("... and ") + QString::number(hidden) + QStringLiteral(" more at work or failed");

    QString out;
    if (m_drawnLines > 0)
        out += QStringLiteral("\x1b[") + QString::number(m_drawnLines) + QStringLiteral("F");
    // A line as wide as the terminal would wrap onto a row of its own.
    for (const QString &text : std::as_const(lines))
        out += QStringLiteral("\x1b[2K") + text.left(m_size.columns - 1) + QLatin1Char('\n');
    // A block shorter than the last one leaves nothing of it below.
    out += QStringLiteral("\x1b[J");
    // The next redraw moves up by this number, which is right only because each entry was cut to
    // fit one row.
    m_drawnLines = int(lines.size());
    printOut(out);
}

} // namespace ravikhub::cli
