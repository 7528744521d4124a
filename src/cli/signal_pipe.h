#pragma once

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace ravikhub::cli {

/// Turns POSIX signals into a Qt signal on the event loop: the handler only writes the
/// signal's number on a socket pair, which the loop reads. One at a time in a process; the
/// handlers it replaced are put back when it goes.
class SignalPipe : public QObject {
    Q_OBJECT
public:
    explicit SignalPipe(std::initializer_list<int> caught, QObject *parent = nullptr);
    ~SignalPipe() override;
    /// False when the socket pair could not be made: no signal is caught then.
    bool isListening() const { return m_notifier != nullptr; }

signals:
    void received(int signal);

private:
    QSocketNotifier *m_notifier = nullptr;
    std::vector<int> m_signals;
};

} // namespace ravikhub::cli
