#pragma once

#include "core/json/json_text.h"
#include "core/miner/selection_run.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace ravikhub {

/// The record of one run over chosen miners (a firmware installation or an action), kept as a
/// file of JSON lines in the runs folder (`$XDG_STATE_HOME/ravikhub/runs/ID.jsonl`): a first
/// line that says what the run does and to which miners, one line per miner outcome written
/// (and flushed to the disk) before the outcome is shown anywhere, and a last line with the
/// totals when the run ended. A run cut short (a crash, a power loss) lacks only that last
/// line and the outcomes that were never reached.
class RunJournal {
public:
    /// What the first line says.
    struct Header {
        QString id;
        QString kind;   ///< "update" or "action"
        QString target; ///< the version to install, or the action's words
        QDateTime started;
        QStringList miners; ///< the miners' addresses, in the order given
        int canary = 0;
        QString maxFailures; ///< "K", "P%" or empty
        bool force = false;
    };
    /// One miner's line.
    struct Entry {
        QString address;
        std::optional<QString> mac;
        std::optional<QString> versionBefore;
        QString target;
        QString outcome; ///< runStateName
        QString reason;
        QDateTime started;
        QDateTime ended;
    };
    /// A run as read back.
    struct Run {
        Header header;
        std::vector<Entry> entries;
        /// The totals of the last line; empty when the run never ended (cut short).
        QString summary;
        QDateTime ended;
    };

    /// Starts the journal of a new run in `directory` (made when missing, for the user only);
    /// `header.id` is set to a new identifier. Fails when the file cannot be written.
    static std::unique_ptr<RunJournal> start(const QString &directory, Header header);

    const QString &id() const { return m_header.id; }
    const QString &path() const { return m_path; }

    /// Writes the miner's line and flushes it to the disk. False (the reason in `error()`)
    /// when it could not be written; the run goes on.
    bool record(const MinerRunOutcome &outcome);
    /// Writes the last line.
    bool finish(const SelectionRunResult &result);
    const QString &error() const { return m_error; }

    /// The runs in `directory`, oldest first; a file that is not a journal is passed over.
    static std::vector<Run> list(const QString &directory);
    /// The run `id`; none when there is no such run or its file is not a journal. `id` is
    /// checked to be an identifier before it names a file.
    static std::optional<Run> read(const QString &directory, const QString &id);
    static bool isValidId(const QString &id);

    static Json headerJson(const Header &header);
    static Json entryJson(const Entry &entry);

private:
    RunJournal(QString path, Header header);
    bool writeLine(const Json &line);

    QString m_path;
    Header m_header;
    QFile m_file;
    QString m_error;
};

} // namespace ravikhub
