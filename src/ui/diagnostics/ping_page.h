#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace ravikhub {

struct PageContext;

/// Pool reachability and network tools: timed TCP connections to a pool's stratum port,
/// name look-up, DNS cache flush and the interface listing. English in every language.
class PingPage : public QWidget {
    Q_OBJECT
public:
    /// Public stratum endpoints of seven pools; the last one is the default.
    static const QStringList &presetPools();
    static const QList<int> &presetPorts();
    static constexpr int kAttempts = 5;

    explicit PingPage(PageContext &context, QWidget *parent = nullptr);

    bool isPinging() const { return m_isPinging; }
    bool isFlushing() const { return m_isFlushing; }
    bool isRunningIpconfig() const { return m_isRunningIpconfig; }
    const QStringList &outputLines() const { return m_outputLines; }
    QString pingMode() const;

    QCoro::Task<void> pingStratumAddress();
    QCoro::Task<void> nslookupDomainAddress();
    QCoro::Task<void> flushDns();
    QCoro::Task<void> runIpconfig();

private:
    QString targetHost() const;
    void clearOutput();
    void appendOutput(const QString &text);
    void redraw();
    void setPinging(bool on);
    void setFlushing(bool on);
    void setRunningIpconfig(bool on);

    PageContext &m_context;
    bool m_isPinging = false;
    bool m_isFlushing = false;
    bool m_isRunningIpconfig = false;
    QStringList m_outputLines;

    QComboBox *m_poolBox = nullptr;
    QComboBox *m_portBox = nullptr;
    QLineEdit *m_customAddress = nullptr;
    QLineEdit *m_customPort = nullptr;
    QRadioButton *m_stratumMode = nullptr;
    QRadioButton *m_nslookupMode = nullptr;
    QPushButton *m_pingButton = nullptr;
    QPushButton *m_flushButton = nullptr;
    QPushButton *m_ipconfigButton = nullptr;
    QVBoxLayout *m_output = nullptr;
};

} // namespace ravikhub
