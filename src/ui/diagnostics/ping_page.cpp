/*
 * Runs network checks on request: timed attempts to reach a pool, and three system tools for name
 * lookup, DNS flush and network interfaces. Each button starts a coroutine that sets a busy flag,
 * clears the common output area, awaits the work, then writes its result and resets the flag. One
 * method draws the buttons from these flags and the chosen mode. The page can be destroyed while a
 * run is suspended, so after each wait the coroutines check a QPointer before touching it, while
 * the event log must outlive them.
 */
#include "ui/diagnostics/ping_page.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/diagnostics/system_tool.h"
#include "core/log/event_log.h"
#include "ui/pages/page_context.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ravikhub {

// The constructor preselects the last entry, so adding a pool at the end also changes the default.
const QStringList &PingPage::presetPools()
{
    static const QStringList pools{
        QStringLiteral("stratum.braiins.com"),    QStringLiteral("btc.f2pool.com"),
        QStringLiteral("ss.antpool.com"),         QStringLiteral("btc.viabtc.io"),
        QStringLiteral("sha256.poolbinance.com"), QStringLiteral("stratum.kano.is"),
        QStringLiteral("solo.ckpool.org"),
    };
    return pools;
}

// The first port is the default, since a combo box selects the first item it is given.
const QList<int> &PingPage::presetPorts()
{
    static const QList<int> ports{3333, 443, 25};
    return ports;
}

PingPage::PingPage(PageContext &context, QWidget *parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("pingPage"));
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);

    auto *form = new QFormLayout();
    m_poolBox = new QComboBox(body);
    m_poolBox->setObjectName(QStringLiteral("poolBox"));
    m_poolBox->addItems(presetPools());
    // With seven pools this is index 6, "solo.ckpool.org".
    m_poolBox->setCurrentIndex(int(presetPools().size()) - 1);
    form->addRow(QStringLiteral("Pool Address"), m_poolBox);
    m_portBox = new QComboBox(body);
    m_portBox->setObjectName(QStringLiteral("portBox"));
    // The number is stored beside its text, so a run reads it back as an integer without parsing.
    for (int port : presetPorts())
        m_portBox->addItem(QString::number(port), port);
    form->addRow(QStringLiteral("Port"), m_portBox);
    m_customAddress = new QLineEdit(body);
    m_customAddress->setObjectName(QStringLiteral("customAddress"));
    form->addRow(QStringLiteral("Custom Pool Address"), m_customAddress);
    m_customPort = new QLineEdit(body);
    m_customPort->setObjectName(QStringLiteral("customPort"));
    // This is a hint for on-screen keyboards and rejects nothing; the text is parsed when a
    // Stratum run starts.
    m_customPort->setInputMethodHints(Qt::ImhDigitsOnly);
    form->addRow(QStringLiteral("Custom Port"), m_customPort);
    layout->addLayout(form);
    // English in every language, as the captions.
    m_poolBox->setAccessibleName(QStringLiteral("Pool Address"));
    m_portBox->setAccessibleName(QStringLiteral("Port"));
    m_customAddress->setAccessibleName(QStringLiteral("Custom Pool Address"));
    m_customPort->setAccessibleName(QStringLiteral("Custom Port"));

    auto *modes = new QHBoxLayout();
    m_stratumMode = new QRadioButton(QStringLiteral("Stratum"), body);
    m_stratumMode->setObjectName(QStringLiteral("stratumMode"));
    // Checked before the signal is connected: redraw uses the three push buttons, which are
    // created further down.
    m_stratumMode->setChecked(true);
    m_nslookupMode = new QRadioButton(QStringLiteral("nslookup"), body);
    m_nslookupMode->setObjectName(QStringLiteral("nslookupMode"));
    modes->addWidget(m_stratumMode);
    modes->addWidget(m_nslookupMode);
    modes->addStretch();
    layout->addLayout(modes);
    // One connection covers both modes: radio buttons with the same parent exclude each other, so
    // choosing nslookup also toggles this one.
    connect(m_stratumMode, &QRadioButton::toggled, this, &PingPage::redraw);

    auto *buttons = new QHBoxLayout();
    m_pingButton = new QPushButton(body);
    m_pingButton->setObjectName(QStringLiteral("pingButton"));
    m_flushButton = new QPushButton(body);
    m_flushButton->setObjectName(QStringLiteral("flushButton"));
    m_ipconfigButton = new QPushButton(body);
    m_ipconfigButton->setObjectName(QStringLiteral("ipconfigButton"));
    buttons->addWidget(m_pingButton);
    buttons->addWidget(m_flushButton);
    buttons->addWidget(m_ipconfigButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(m_pingButton, &QPushButton::clicked, this, [this] {
        // The mode is read at the click, so switching it later does not affect a run already
        // started.
        startBackground(pingMode() == QLatin1String("Stratum") ? pingStratumAddress() : nslookupDomainAddress());
    });
    connect(m_flushButton, &QPushButton::clicked, this, [this] { startBackground(flushDns()); });
    connect(m_ipconfigButton, &QPushButton::clicked, this, [this] { startBackground(runIpconfig()); });

    auto *output = new QWidget(body);
    output->setObjectName(QStringLiteral("output"));
    m_output = new QVBoxLayout(output);
    m_output->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(output);
    layout->addStretch();
    scroll->setWidget(body);
    // Gives the push buttons their first captions, so it has to follow the creation of all three.
    redraw();
}

// These strings serve twice, as part of the button's caption and as the value the click handler
// compares, so a new wording must be changed there too.
QString PingPage::pingMode() const
{
    return m_stratumMode->isChecked() ? QStringLiteral("Stratum") : QStringLiteral("nslookup");
}

QString PingPage::targetHost() const
{
    // Used as typed, without trimming.
    const QString custom = m_customAddress->text();
    return custom.isEmpty() ? m_poolBox->currentText() : custom;
}

// The idle caption follows the mode, as in "Ping Stratum Address". A busy button is disabled,
// which keeps a second run of its kind from starting, but the flags are independent: different
// kinds can overlap and share the output area.
void PingPage::redraw()
{
    m_pingButton->setText(m_isPinging ? QStringLiteral("Pinging...") : QStringLiteral("Ping ") + pingMode() + QStringLiteral(" Address"));
    m_pingButton->setEnabled(!m_isPinging);
    m_flushButton->setText(m_isFlushing ? QStringLiteral("Flushing...") : QStringLiteral("Flush DNS"));
    m_flushButton->setEnabled(!m_isFlushing);
    m_ipconfigButton->setText(m_isRunningIpconfig ? QStringLiteral("Running...") : QStringLiteral("IP Config"));
    m_ipconfigButton->setEnabled(!m_isRunningIpconfig);
}

void PingPage::setPinging(bool on)
{
    m_isPinging = on;
    redraw();
}

void PingPage::setFlushing(bool on)
{
    m_isFlushing = on;
    redraw();
}

void PingPage::setRunningIpconfig(bool on)
{
    m_isRunningIpconfig = on;
    redraw();
}

void PingPage::clearOutput()
{
    m_outputLines.clear();
    // takeAt hands the layout item to the caller and returns null once the layout is empty, which
    // ends the loop. Deleting the item does not delete its widget, so the label is released
    // separately, on a later turn of the event loop.
    while (QLayoutItem *item = m_output->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

// The text is kept twice, in the list and as a label on the page; clearOutput empties both.
void PingPage::appendOutput(const QString &text)
{
    m_outputLines << text;
    auto *label = new QLabel(text, m_output->parentWidget());
    label->setObjectName(QStringLiteral("outputLine"));
    // Plain text keeps a tool's output or a typed host name from being interpreted as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_output->addWidget(label);
}

// Makes the attempts one after another; the first failure leaves the loop and skips the rest.
QCoro::Task<void> PingPage::pingStratumAddress()
{
    QPointer<PingPage> self(this);
    EventLog &log = m_context.eventLog;
    setPinging(true);
    clearOutput();
    // The inputs are copied before the first co_await, since the page may be gone after it and
    // later edits must not change a run under way.
    const QString host = targetHost();
    const QString portText = m_customPort->text();
    const int selectedPort = m_portBox->currentData().toInt();
    try {
        // A typed port wins over the selected one. Parsing happens inside the try, so a refused
        // port is reported like any other failure, before the first attempt.
        const quint16 port = portText.isEmpty() ? quint16(selectedPort) : StratumPing::parsePort(portText);
        const QString target = host + QLatin1Char(':') + QString::number(port);
        for (int n = 1; n <= kAttempts; ++n) {
            log.info(QStringLiteral("Pinging %1 on port %2 (Attempt %3)").arg(host, QString::number(port), QString::number(n)));
            // Whole milliseconds, with the fraction dropped: a result of 2999 gives 2 and one of
            // 850 gives 0.
            const qint64 ms = (co_await StratumPing::attempt(host, port)) / 1000;
            // A page that was left drops the line; the run itself goes on to its end.
            if (self)
                self->appendOutput(QStringLiteral("Reply : *Pinging Stratum %1 : Response Time=%2*ms").arg(target, QString::number(ms)));
            log.info(QStringLiteral("Successfully pinged %1. Response time: %2 ms (Attempt %3)")
                         .arg(target, QString::number(ms), QString::number(n)));
        }
    } catch (const SocketFailure &e) {
        if (self)
            self->appendOutput(QStringLiteral("Failed to ping Stratum address: ") + e.text());
        // Logged outside the check, so the failure is recorded even when the page has gone.
        log.error(QStringLiteral("SocketException: ") + e.text());
    } catch (const PortFormatFailure &e) {
        if (self)
            self->appendOutput(QStringLiteral("Invalid port number: ") + e.text());
        log.error(QStringLiteral("FormatException: ") + e.text());
    } catch (...) {
        const QString text = failureText(std::current_exception());
        if (self)
            self->appendOutput(QStringLiteral("An error occurred: ") + text);
        log.error(QStringLiteral("Unexpected error: ") + text);
    }
    // The handlers above catch everything, so success and failure both arrive here and the button
    // is enabled again.
    if (self)
        self->setPinging(false);
}

namespace {
// The pattern of the three tools: run, show the output under its label, record success;
// any failure is one "An error occurred: " line and one error record. Callers build the task
// before awaiting it: GCC 12 destroys some temporaries of a co_await expression twice, and a
// lambda holding a QPointer, or a built QString, then corrupts the heap.
QCoro::Task<void> runTool(QPointer<PingPage> page, EventLog &log, std::function<ToolCommand()> command, QString label,
                          QString successRecord, std::function<void(const QString &)> append)
{
    try {
        // The command is built inside the try as well, so a failure to build it is reported in the
        // same way as a failed run.
        const QString output = co_await SystemTool::run(command());
        // This check also protects the callers' `append` functions, which use their page pointer
        // without testing it; `append` must not be called without it.
        if (page)
            append(label + QLatin1Char('\n') + output);
        log.info(successRecord);
    } catch (...) {
        const QString text = failureText(std::current_exception());
        if (page)
            append(QStringLiteral("An error occurred: ") + text);
        log.error(QStringLiteral("Unexpected error: ") + text);
    }
}
} // namespace

// Shares the button and the busy flag with the Stratum run, so the two cannot overlap. The ports
// play no part here.
QCoro::Task<void> PingPage::nslookupDomainAddress()
{
    QPointer<PingPage> self(this);
    setPinging(true);
    clearOutput();
    const QString host = targetHost();
    // The host is captured by value, so the command does not depend on the page's fields.
    QCoro::Task<void> run = runTool(self, m_context.eventLog, [host] { return SystemTool::lookup(host); },
                                    QStringLiteral("nslookup Result:"), QStringLiteral("Successfully performed nslookup on ") + host,
                                    [self](const QString &text) { self->appendOutput(text); });
    co_await std::move(run);
    if (self)
        self->setPinging(false);
}

QCoro::Task<void> PingPage::flushDns()
{
    QPointer<PingPage> self(this);
    // Has its own flag, so the other two buttons stay usable during a flush.
    setFlushing(true);
    clearOutput();
    QCoro::Task<void> run = runTool(self, m_context.eventLog, [] { return SystemTool::flushDns(); },
                                    QStringLiteral("Flush DNS result:"), QStringLiteral("Successfully flushed DNS"),
                                    [self](const QString &text) { self->appendOutput(text); });
    co_await std::move(run);
    if (self)
        self->setFlushing(false);
}

QCoro::Task<void> PingPage::runIpconfig()
{
    QPointer<PingPage> self(this);
    setRunningIpconfig(true);
    clearOutput();
    QCoro::Task<void> run = runTool(self, m_context.eventLog, [] { return SystemTool::listInterfaces(); },
                                    QStringLiteral("ifconfig Result:"), QStringLiteral("Successfully ran ifconfig"),
                                    [self](const QString &text) { self->appendOutput(text); });
    // runTool turns failures into output and log lines, so the flag below is reset after a failed
    // run too.
    co_await std::move(run);
    if (self)
        self->setRunningIpconfig(false);
}

} // namespace ravikhub
