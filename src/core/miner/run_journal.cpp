#include "core/miner/run_journal.h"

#include "core/miner/miner_ravikos.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <unistd.h>

namespace ravikhub {

namespace {

constexpr const char *kSuffix = ".jsonl";
// A journal holds a line per miner: a few hundred bytes each. Anything far larger is not one.
constexpr qint64 kMaxJournalBytes = qint64(64) << 20;

Json optionalJson(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// An empty text is written as null.
Json textOrNull(const QString &text)
{
    return text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
}

Json timeJson(const QDateTime &time)
{
    return time.isValid() ? Json(time.toUTC().toString(Qt::ISODateWithMs).toStdString()) : Json(nullptr);
}

// Unlike `textOf`, keeps an absent value apart from an empty one: null gives none, while "" gives
// an empty string.
std::optional<QString> optionalTextOf(const Json &object, const char *member)
{
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? std::optional<QString>(toQString(*it)) : std::nullopt;
}

QString textOf(const Json &object, const char *member)
{
    return optionalTextOf(object, member).value_or(QString());
}

QDateTime timeOf(const Json &object, const char *member)
{
    return QDateTime::fromString(textOf(object, member), Qt::ISODateWithMs);
}

std::optional<RunJournal::Run> readFile(const QString &path)
{
    QFile file(path);
    if (file.size() > kMaxJournalBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    RunJournal::Run run;
    bool headerRead = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(1 << 20).trimmed();
        if (line.isEmpty())
            continue;
        const std::optional<Json> value = tryParseJson(line);
        // A line cut by a crash in the middle of its writing is the last one: passed over.
        if (!value || !value->is_object())
            continue;
        const Json &object = *value;
        if (!headerRead) {
            if (!object.contains("run") || !object.contains("miners") || !object["miners"].is_array())
                return std::nullopt;
            RunJournal::Header &h = run.header;
            h.id = textOf(object, "run");
            h.kind = textOf(object, "kind");
            h.target = textOf(object, "target");
            h.started = timeOf(object, "started");
            for (const Json &miner : object["miners"])
                if (miner.is_string())
                    h.miners << toQString(miner);
            const auto canary = object.find("canary");
            h.canary = canary != object.end() && canary->is_number_integer() ? canary->get<int>() : 0;
            h.maxFailures = textOf(object, "max_failures");
            const auto force = object.find("force");
            h.force = force != object.end() && force->is_boolean() && force->get<bool>();
            headerRead = true;
        } else if (object.contains("summary")) {
            run.summary = textOf(object, "summary");
            run.ended = timeOf(object, "ended");
        } else {
            RunJournal::Entry e;
            e.address = textOf(object, "address");
            e.mac = optionalTextOf(object, "mac");
            e.versionBefore = optionalTextOf(object, "version_before");
            e.target = textOf(object, "target");
            e.outcome = textOf(object, "outcome");
            e.reason = textOf(object, "reason");
            e.started = timeOf(object, "started");
            e.ended = timeOf(object, "ended");
            run.entries.push_back(std::move(e));
        }
    }
    return headerRead ? std::optional<RunJournal::Run>(std::move(run)) : std::nullopt;
}

} // namespace

// `m_file` is built from `m_path`, not from the parameter, which has been moved from by then. This
// relies on `m_path` being declared before `m_file`.
RunJournal::RunJournal(QString path, Header header) : m_path(std::move(path)), m_header(std::move(header)), m_file(m_path) {}

// Accepts 1 to 64 characters: a letter or digit, then up to 63 letters, digits or hyphens. Slashes
// and dots don't match, so "../x" fails at its first character and the path built in `read` stays
// within the directory.
bool RunJournal::isValidId(const QString &id)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z-]{0,63}$"));
    return form.match(id).hasMatch();
}

std::unique_ptr<RunJournal> RunJournal::start(const QString &directory, Header header)
{
    if (!QDir().mkpath(directory))
        return nullptr;
    QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString stem = header.started.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('-')
                         + QString::number(QCoreApplication::applicationPid());
    // Two runs of one process in the same second get their own files.
    for (int n = 1; n < 1000; ++n) {
        header.id = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        const QString path = directory + QLatin1Char('/') + header.id + QLatin1String(kSuffix);
        std::unique_ptr<RunJournal> journal(new RunJournal(path, header));
        if (!journal->m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        journal->m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return journal->writeLine(headerJson(journal->m_header)) ? std::move(journal) : nullptr;
    }
    return nullptr;
}

bool RunJournal::writeLine(const Json &line)
{
    // The newline ends the record, so the JSON itself must not contain a raw one: `readFile`
    // parses line by line.
    const QByteArray text = toCompactJson(line) + '\n';
    // A short write counts as a failure. The flush has to precede fdatasync, which can only sync
    // what has already left QFile's buffer for the system.
    if (m_file.write(text) != text.size() || !m_file.flush()) {
        m_error = QStringLiteral("Cannot write the run's journal ") + m_path + QStringLiteral(": ") + m_file.errorString();
        return false;
    }
    // On the disk before the outcome is shown: a power loss right after loses nothing shown.
    if (::fdatasync(m_file.handle()) != 0) {
        m_error = QStringLiteral("Cannot write the run's journal ") + m_path + QStringLiteral(" to the disk.");
        return false;
    }
    return true;
}

// `outcome.miner` is dereferenced unchecked and must not be null. The target comes from the
// header, so every entry of a run carries the same one.
bool RunJournal::record(const MinerRunOutcome &outcome)
{
    Entry entry;
    entry.address = outcome.miner->name();
    entry.mac = outcome.miner->mac();
    entry.versionBefore = outcome.versionBefore;
    entry.target = m_header.target;
    entry.outcome = runStateName(outcome.state);
    entry.reason = outcome.reason;
    entry.started = outcome.started;
    entry.ended = outcome.ended;
    return writeLine(entryJson(entry));
}

bool RunJournal::finish(const SelectionRunResult &result)
{
    Json line = Json::object();
    line["run"] = m_header.id.toStdString();
    line["ended"] = timeJson(QDateTime::currentDateTimeUtc());
    line["summary"] = result.summary().toStdString();
    line["stop_reason"] = textOrNull(result.stopReason);
    return writeLine(line);
}

Json RunJournal::headerJson(const Header &header)
{
    Json line = Json::object();
    line["run"] = header.id.toStdString();
    line["kind"] = header.kind.toStdString();
    line["target"] = header.target.toStdString();
    line["started"] = timeJson(header.started);
    Json miners = Json::array();
    for (const QString &miner : header.miners)
        miners.push_back(miner.toStdString());
    line["miners"] = std::move(miners);
    line["canary"] = header.canary;
    line["max_failures"] = textOrNull(header.maxFailures);
    line["force"] = header.force;
    return line;
}

Json RunJournal::entryJson(const Entry &entry)
{
    Json line = Json::object();
    line["address"] = entry.address.toStdString();
    line["mac"] = optionalJson(entry.mac);
    line["version_before"] = optionalJson(entry.versionBefore);
    line["target"] = entry.target.toStdString();
    line["outcome"] = entry.outcome.toStdString();
    line["reason"] = textOrNull(entry.reason);
    line["started"] = timeJson(entry.started);
    line["ended"] = timeJson(entry.ended);
    return line;
}

std::vector<RunJournal::Run> RunJournal::list(const QString &directory)
{
    std::vector<Run> runs;
    // Names begin with the UTC start time at fixed width, so sorting by name puts the runs in
    // order of their starting second.
    const QStringList names = QDir(directory).entryList({QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files, QDir::Name);
    for (const QString &name : names)
        if (std::optional<Run> run = readFile(directory + QLatin1Char('/') + name))
            runs.push_back(std::move(*run));
    return runs;
}

std::optional<RunJournal::Run> RunJournal::read(const QString &directory, const QString &id)
{
    if (!isValidId(id))
        return std::nullopt;
    return readFile(directory + QLatin1Char('/') + id + QLatin1String(kSuffix));
}

} // namespace ravikhub
