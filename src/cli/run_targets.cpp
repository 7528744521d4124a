/*
 * Settles which miners a command works on and whether it may start. Typed ranges and those of a
 * file become one list that is parsed as a whole, the miners a scan finds are narrowed by model
 * and firmware, and a last step lists them or asks the operator. An empty optional means two
 * things here: from resolveRanges and findTargets it means stop, with the reason already on
 * standard error, while from decideRun it means go ahead. Messages and the question go to standard
 * error, and a dry run's list goes to standard output.
 */
#include "run_targets.h"

#include "cli_command.h"

#include "core/json/json_text.h"
#include "core/log/visible_text.h"
#include "core/miner/miner_ravikos.h"

#include <QFile>

#include <cstdio>

#include <unistd.h>

namespace ravikhub::cli {

namespace {

// A list of ranges is a few kilobytes; a megabyte is far beyond any site's.
constexpr qint64 kLongestRangeFile = 1 << 20;

// The file's bytes; none when it cannot be read or holds more than kLongestRangeFile.
std::optional<QByteArray> readWhole(QFile &file, bool *tooLarge)
{
    // Reads in chunks instead of trusting a file size, which a pipe or a terminal does not have.
    // The limit is checked before each append, so an endless input is dropped once it passes the
    // limit and the text never outgrows it; exactly 1048576 bytes still pass. A failed read leaves
    // *tooLarge alone, so the caller must set it to false first.
    QByteArray text;
    char buffer[16384];
    for (;;) {
        const qint64 got = file.read(buffer, sizeof buffer);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        if (text.size() + got > kLongestRangeFile) {
            *tooLarge = true;
            return std::nullopt;
        }
        text.append(buffer, got);
    }
}

QString modelOf(const MinerPtr &miner)
{
    // value(0) yields an empty text when there is no first field, so such a miner matches no model
    // filter and prints as an empty column.
    return miner->infoFields().value(0);
}

} // namespace

std::optional<AddressRanges> resolveRanges(const QString &command, const Targets &targets)
{
    const QString prefix = QStringLiteral("ravikhub-cli ") + command + QStringLiteral(": ");
    QStringList arguments = targets.ranges;
    if (!targets.fromFile.isEmpty()) {
        const bool standardInput = targets.fromFile == QLatin1String("-");
        const QString shown = standardInput ? QStringLiteral("standard input") : printable(targets.fromFile);
        QFile file(targets.fromFile);
        // Opening by descriptor ignores the name "-" given to the QFile. QFile does not close a
        // descriptor it was handed this way, so standard input stays open for the question
        // decideRun may ask later.
        const bool opened = standardInput ? file.open(STDIN_FILENO, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
        bool tooLarge = false;
        // A failed open and a failed read both end up without text, and errorString() explains
        // either. Too much text is no error to QFile, hence the separate flag that picks the other
        // message.
        const std::optional<QByteArray> text = opened ? readWhole(file, &tooLarge) : std::nullopt;
        if (!text) {
            printError(prefix + (tooLarge ? shown + QStringLiteral(" holds more than ") + QString::number(kLongestRangeFile) + QStringLiteral(" bytes")
                                          : QStringLiteral("cannot read ") + shown + QStringLiteral(": ") + visibleText(file.errorString())));
            return std::nullopt;
        }
        QString why;
        const std::optional<QStringList> lines = readRangeLines(*text, &why);
        if (!lines) {
            printError(prefix + shown + QStringLiteral(", ") + why);
            return std::nullopt;
        }
        arguments += *lines;
    }
    QString why;
    std::optional<AddressRanges> ranges = AddressRanges::parse(arguments, &why);
    if (!ranges)
        printError(prefix + why);
    return ranges;
}

std::vector<MinerPtr> filterMiners(const std::vector<MinerPtr> &miners, const Targets &targets)
{
    std::vector<MinerPtr> kept;
    for (const MinerPtr &miner : miners) {
        // An empty filter lets every miner through, and a miner must pass both. The model ignores
        // case, while the firmware must match exactly: "1.2" does not keep "1.2.0". A miner that
        // reports no version compares unequal to any text, so a firmware filter drops it. The
        // order of the miners is kept, which matters to whatever is done to the first few.
        if (!targets.model.isEmpty() && modelOf(miner).compare(targets.model, Qt::CaseInsensitive) != 0)
            continue;
        if (!targets.firmware.isEmpty() && miner->fwVersion() != targets.firmware)
            continue;
        kept.push_back(miner);
    }
    return kept;
}

QCoro::Task<std::optional<std::vector<MinerPtr>>> findTargets(MinerManager &manager, AddressRanges ranges, Targets targets,
                                                               std::function<void(const QString &)> say, bool quiet)
{
    // The count is taken here because the next statement moves the ranges away.
    say(QStringLiteral("Scanning ") + QString::number(ranges.addressCount()) + QStringLiteral(" address(es)...\n"));
    auto scan = scanAndRefresh(manager, std::move(ranges), quiet);
    const std::optional<std::vector<MinerPtr>> found = co_await scan;
    if (!found)
        co_return std::nullopt;
    if (found->empty()) {
        printError(QStringLiteral("No miners found."));
        co_return std::nullopt;
    }
    std::vector<MinerPtr> kept = filterMiners(*found, targets);
    // The scan found something, so an empty list can only come from a filter: at least one of the
    // two texts below is added and the sentence is never left without its end.
    if (kept.empty()) {
        QStringList wanted;
        if (!targets.model.isEmpty())
            wanted << QStringLiteral("of model ") + printable(targets.model);
        if (!targets.firmware.isEmpty())
            wanted << QStringLiteral("on firmware ") + printable(targets.firmware);
        printError(QStringLiteral("None of the ") + QString::number(found->size()) + QStringLiteral(" miner(s) found is ")
                   + wanted.join(QStringLiteral(" and ")) + QLatin1Char('.'));
        co_return std::nullopt;
    }
    if (kept.size() < found->size())
        say(QString::number(kept.size()) + QStringLiteral(" of ") + QString::number(found->size())
            + QStringLiteral(" miner(s) found match the filters.\n"));
    co_return kept;
}

std::optional<int> decideRun(const std::vector<MinerPtr> &miners, const QString &doing, bool disruptive,
                             const Confirmation &confirmation, bool json)
{
    const QString count = QString::number(miners.size()) + QStringLiteral(" miner(s)");
    // A dry run is settled before anything else, so it never asks, whether or not the run is
    // disruptive and whatever --yes says.
    if (confirmation.dryRun) {
        if (json) {
            Json list = Json::array();
            for (const MinerPtr &miner : miners)
                list.push_back(Json{{"address", miner->name().toStdString()},
                                    {"model", modelOf(miner).toStdString()},
                                    {"fwVersion", miner->fwVersion() ? Json(miner->fwVersion()->toStdString()) : Json(nullptr)},
                                    {"outcome", "planned"},
                                    {"reason", nullptr}});
            printOut(toTerminalJson(list) + QLatin1Char('\n'));
        } else {
            for (const MinerPtr &miner : miners)
                printOut(visibleText(miner->name()) + QStringLiteral("  ") + visibleText(modelOf(miner)) + QStringLiteral("  ")
                         + visibleText(miner->fwVersion().value_or(QStringLiteral("-"))) + QLatin1Char('\n'));
            printOut(QStringLiteral("Dry run: would ") + doing + QLatin1Char(' ') + count + QStringLiteral("; nothing was sent.\n"));
        }
        return 0;
    }
    // Both ends must be terminals: the question is written to standard error and the answer read
    // from standard input. If either is redirected the run goes ahead unasked, just as with --yes.
    if (!disruptive || confirmation.assumeYes || ::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1)
        return std::nullopt;

    constexpr size_t kNamed = 5;
    QStringList names;
    for (size_t i = 0; i < miners.size() && i < kNamed; ++i)
        names << visibleText(miners[i]->name());
    const QString more = miners.size() > kNamed ? QStringLiteral(" and ") + QString::number(miners.size() - kNamed) + QStringLiteral(" more")
                                                : QString();
    // Seven miners and "install 2025.01.2 on" give "Install 2025.01.2 on 7 miner(s) (A, B, C, D, E
    // and 2 more)? [y/N] ", where the letters stand for the first five names. With five or fewer
    // the "and ... more" part is empty.
    const QByteArray question = (doing.left(1).toUpper() + doing.mid(1) + QLatin1Char(' ') + count + QStringLiteral(" (")
                                 + names.join(QStringLiteral(", ")) + more + QStringLiteral(")? [y/N] "))
                                    .toUtf8();
    std::fwrite(question.constData(), 1, size_t(question.size()), stderr);
    std::fflush(stderr);
    // One line from the terminal; a longer one is no "yes" either.
    char answer[64] = {};
    // This blocks the thread until a line is entered. At most 63 bytes are taken, and the length
    // comes from the read itself, not from a closing zero. Anything but "y" or "yes", in any case
    // and with spaces around it, counts as no.
    const ssize_t got = ::read(STDIN_FILENO, answer, sizeof answer - 1);
    const QString typed = got > 0 ? QString::fromUtf8(answer, got).trimmed().toLower() : QString();
    if (typed == QLatin1String("y") || typed == QLatin1String("yes"))
        return std::nullopt;
    // At end of input or after a failed read no Enter has moved the cursor on, so an empty line is
    // printed to end the question's line first.
    if (got <= 0)
        printError(QString());
    printError(QStringLiteral("Nothing was done."));
    return 1;
}

} // namespace ravikhub::cli
