#include "progress_view.h"

#include "cli_command.h"

#include "core/log/visible_text.h"

namespace ravikhub::cli {

namespace {
/// A progress of 0..1 as a percentage right-aligned in three places.
QString percent(double progress)
{
    return QString::number(int(progress * 100.0)).rightJustified(3);
}

} // namespace

QString ProgressView::phaseOf(const MinerStatus &status, bool started)
{
    if (!started)
        return QStringLiteral("waiting");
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


ProgressView::ProgressView(const std::vector<MinerPtr> &miners, bool terminal) : m_miners(miners), m_terminal(terminal)
{
    for (const MinerPtr &miner : m_miners)
        m_width = qMax(m_width, visibleText(miner->name()).size());
    if (m_terminal) {
        m_redraw.setInterval(100);
        QObject::connect(&m_redraw, &QTimer::timeout, [this] { drawIfDirty(); });
        m_redraw.start();
        draw(false);
    }
}

void ProgressView::onChanged(const MinerPtr &miner)
{
    m_started.insert(miner.get());
    if (m_terminal) {
        m_dirty = true;
        return;
    }
    const MinerStatus &status = miner->status();
    const QString phase = phaseOf(status, true);
    const int tenth = int(status.progress * 10.0);
    const QString key = phase + QLatin1Char('/') + QString::number(phase == QLatin1String("downloading") ? tenth : 0);
    if (m_lastPlain.value(miner.get()) == key)
        return;
    m_lastPlain.insert(miner.get(), key);
    // One pass: the name is inserted with the rest.
    printOut(QStringLiteral("%1  %2%  %3\n")
                 .arg(visibleText(miner->name()).leftJustified(m_width), percent(status.progress), phase));
}

void ProgressView::finish()
{
    if (m_terminal) {
        m_redraw.stop();
        draw(true);
    }
}

QString ProgressView::line(const MinerPtr &miner) const
{
    const MinerStatus &status = miner->status();
    const bool started = m_started.contains(miner.get());
    constexpr int bar = 30;
    const int filled = started ? int(status.progress * bar) : 0;
    return QStringLiteral("%1  [%2%3] %4%  %5")
        .arg(visibleText(miner->name()).leftJustified(m_width), QString(filled, QLatin1Char('#')),
             QString(bar - filled, QLatin1Char('.')), percent(started ? status.progress : 0.0), phaseOf(status, started));
}

void ProgressView::drawIfDirty()
{
    if (m_dirty)
        draw(true);
}

void ProgressView::draw(bool again)
{
    m_dirty = false;
    QString out;
    if (again)
        out += QStringLiteral("\x1b[%1F").arg(m_miners.size());
    for (const MinerPtr &miner : m_miners)
        out += QStringLiteral("\x1b[2K") + line(miner) + QLatin1Char('\n');
    printOut(out);
}

} // namespace ravikhub::cli
