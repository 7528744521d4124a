/*
 * Turns the arguments typed after a command's name into that command's struct, or into an
 * ArgumentError with the message and the part of the usage to show. splitArguments first sorts the
 * line into options and positional arguments by the command's option table. The command's reader
 * then walks the options in order, handles its own and hands the rest to readSharedOption, and
 * checks the ranges last, when it is known whether --from was given. The first mistake ends the
 * reading: fail and refuse fill the error, and the empty result travels up. argumentError runs the
 * same readers only to learn whether they would succeed.
 */
#include "command_arguments.h"

#include "core/log/visible_text.h"
#include "core/miner/run_journal.h"
#include "core/monitor/monitored_list.h"
#include "core/net/ipv4_address.h"

#include <algorithm>

namespace ravikhub::cli {

namespace {

using Usage = ArgumentError::Usage;

// Returns nullopt_t rather than a particular optional, so that a reader of any result type can
// write "return fail(...)". A null `error` is allowed: the caller then learns only that reading
// failed.
std::nullopt_t fail(ArgumentError *error, const QString &message, Usage usage = Usage::none)
{
    if (error)
        *error = ArgumentError{message, usage};
    return std::nullopt;
}

// The counterpart of fail for functions that answer with a bool. In readSharedOption its false
// becomes an optional holding false, which is not the same as none.
bool refuse(ArgumentError *error, const QString &message, Usage usage = Usage::none)
{
    fail(error, message, usage);
    return false;
}

// For "pools" this gives "ravikhub-cli pools: ", the start of the messages below.
QString prefix(const QString &command)
{
    return QStringLiteral("ravikhub-cli ") + command + QStringLiteral(": ");
}

// An option a command takes: its long name, its short one if any, and whether a value follows
// (as the next argument, or after "=" in the long form).
struct CommandOption {
    // Written with its dashes, as it is typed. It is also the key the readers compare with,
    // whichever form was used on the command line.
    const char *name;
    // Null when there is no short form, so it must be tested before it is compared.
    const char *shortName;
    bool takesValue;
};

using OptionTable = std::vector<CommandOption>;

// Part of each command's table, since splitArguments would otherwise refuse --help as unknown. The
// readers themselves only step over it; wantsHelp is what looks for it.
const OptionTable kHelpOptions{{"--help", "-h", false}};
const OptionTable kTargetOptions{{"--from", nullptr, true}, {"--model", nullptr, true}, {"--firmware", nullptr, true}};
const OptionTable kConfirmOptions{{"--dry-run", "-n", false}, {"--yes", "-y", false}};
// These need both `run` and `parallel` in SharedFields, except --port, which has a pointer of its
// own.
const OptionTable kRunOptions{{"--parallel", nullptr, true}, {"--port", nullptr, true}, {"--canary", nullptr, true},
                              {"--max-failures", nullptr, true}};
// The values allowed differ between commands, so each reader passes its own list to readFormat.
const OptionTable kFormatOptions{{"--format", "-f", true}};
const OptionTable kQuietOptions{{"--quiet", "-q", false}};

// Keeps the order of the groups. That order shows in suggestions: of two names equally close to a
// mistyped one, closestOf returns the earlier.
OptionTable joined(std::initializer_list<OptionTable> groups)
{
    OptionTable all;
    for (const OptionTable &group : groups)
        all.insert(all.end(), group.begin(), group.end());
    return all;
}

// A command line split into its options (by long name, in order) and the rest.
struct SplitArguments {
    // The value is empty for an option that takes none. A repeated option stays in the list twice;
    // its reader decides whether the last one wins or the repetition is an error.
    std::vector<std::pair<QString, QString>> options;
    QStringList positional;
};

std::optional<SplitArguments> splitArguments(const QString &command, const QStringList &arguments, const OptionTable &table,
                                             ArgumentError *error)
{
    SplitArguments split;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        // "--" ends the options; a lone "-" is no option either.
        if (arg == QLatin1String("--")) {
            // All that follows is positional even when it begins with a dash; the "--" itself is
            // dropped.
            split.positional << arguments.mid(i + 1);
            break;
        }
        // An empty argument does not start with a dash either, so it is kept as a positional one
        // and left to the later checks.
        if (!arg.startsWith(QLatin1Char('-')) || arg.size() == 1) {
            split.positional << arg;
            continue;
        }
        // Only the long form is cut at "=". An argument such as -f=json is looked up whole and is
        // therefore unknown.
        const qsizetype equals = arg.startsWith(QLatin1String("--")) ? arg.indexOf(QLatin1Char('=')) : -1;
        const QString name = equals < 0 ? arg : arg.left(equals);
        // The match is exact and case-sensitive, and short options cannot be run together: -qy is
        // looked up as one name.
        const auto known = std::find_if(table.begin(), table.end(), [&](const CommandOption &option) {
            return name == QLatin1String(option.name) || (option.shortName && name == QLatin1String(option.shortName));
        });
        if (known == table.end()) {
            QStringList names;
            for (const CommandOption &option : table)
                names << QLatin1String(option.name);
            // Only long names are offered, so --prot leads to "did you mean --port?".
            const QString guess = closestOf(name, names);
            return fail(error, prefix(command) + QStringLiteral("unknown option ") + printable(name)
                                   + (guess.isEmpty() ? QString() : QStringLiteral(" (did you mean ") + guess + QStringLiteral("?)")));
        }
        // From here on the long name stands for both forms, so the readers never see "-f".
        const QString longName = QLatin1String(known->name);
        if (!known->takesValue) {
            // Tests for the sign, not for text after it: "--quiet=" is refused as well.
            if (equals >= 0)
                return fail(error, prefix(command) + longName + QStringLiteral(" takes no value"));
            split.options.emplace_back(longName, QString());
        } else if (equals >= 0) {
            // Cut at the first "=" only, so a value may contain more of them. "--format=" gives an
            // empty value, which the reader has to judge.
            split.options.emplace_back(longName, arg.mid(equals + 1));
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, even with a leading dash.
            // Advancing `i` keeps it from being read again as an argument of its own.
            split.options.emplace_back(longName, arguments[++i]);
        } else {
            return fail(error, prefix(command) + longName + QStringLiteral(" needs a value"));
        }
    }
    return split;
}

// Port 0 is refused along with text that is not a number, negative numbers and anything above
// 65535.
std::optional<quint16> readPort(const QString &command, const QString &value, ArgumentError *error)
{
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // The range is checked on the wider type, before the conversion: 65537 cast to quint16 would
    // pass for port 1.
    if (!ok || number == 0 || number > 65535)
        return fail(error, prefix(command) + QStringLiteral("--port takes a port number from 1 to 65535"));
    return quint16(number);
}

// Shared by --parallel and --canary, hence the option's name as a parameter for the message.
std::optional<int> readCount(const QString &command, const QString &option, const QString &value, ArgumentError *error)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1)
        return fail(error, prefix(command) + option + QStringLiteral(" takes a number of 1 or more"));
    return n;
}

// The comparison is case-sensitive. The message lists the choices as a sentence would: "text or
// json" for two, "table, json or csv" for three.
std::optional<QString> readFormat(const QString &command, const QString &value, const QStringList &formats, ArgumentError *error)
{
    if (!formats.contains(value))
        return fail(error, prefix(command) + QStringLiteral("unknown format ") + printable(value) + QStringLiteral(" (")
                               + (formats.size() == 2 ? formats.join(QStringLiteral(" or "))
                                                      : formats.first(formats.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ")
                                                            + formats.last())
                               + QLatin1Char(')'));
    return value;
}

// Where the options every command over miners may take go; a null pointer: the command does
// not take that one.
struct SharedFields {
    // Has to be set whenever the command's table contains kTargetOptions, because the branch for
    // --from, --model and --firmware uses it without a test.
    Targets *targets = nullptr;
    Confirmation *confirmation = nullptr;
    RunOptions *run = nullptr;
    // Goes together with `run`: if either is null, --parallel, --canary and --max-failures all
    // count as options of another kind.
    std::optional<int> *parallel = nullptr;
    // Written only for a valid --port; otherwise the value the struct started with stays.
    quint16 *port = nullptr;
    bool *quiet = nullptr;
};

// Applies one of those options. True when `option` was one of them; false with `error` set
// when its value is wrong; none when it is another.
std::optional<bool> readSharedOption(const QString &command, const std::pair<QString, QString> &option, const SharedFields &fields,
                                     ArgumentError *error)
{
    Targets *targets = fields.targets;
    Confirmation *confirmation = fields.confirmation;
    RunOptions *run = fields.run;
    std::optional<int> *parallel = fields.parallel;
    quint16 *port = fields.port;
    const auto &[name, value] = option;
    // Accepted without effect, so that a line with --help among its options can still be read to
    // the end.
    if (name == QLatin1String("--help"))
        return true;
    if (name == QLatin1String("--from") || name == QLatin1String("--model") || name == QLatin1String("--firmware")) {
        // An empty field is how these structs say "not given", so an empty value such as
        // "--model=" cannot be stored as a choice.
        if (value.isEmpty())
            return refuse(error, prefix(command) + name + QStringLiteral(" needs a value"));
        // One reference for the three options, so that the test for repetition and the assignment
        // below are written once.
        QString &field = name == QLatin1String("--from") ? targets->fromFile : name == QLatin1String("--model") ? targets->model
                                                                                                                 : targets->firmware;
        // A second use is refused even when it repeats the same value.
        if (!field.isEmpty())
            return refuse(error, prefix(command) + QStringLiteral("give ") + name + QStringLiteral(" once"));
        field = value;
        return true;
    }
    // The assignment yields true, which is also the answer "this was one of the shared options".
    // The two flags below work the same way.
    if (fields.quiet && name == QLatin1String("--quiet"))
        return *fields.quiet = true;
    if (confirmation && name == QLatin1String("--dry-run"))
        return confirmation->dryRun = true;
    if (confirmation && name == QLatin1String("--yes"))
        return confirmation->assumeYes = true;
    if (port && name == QLatin1String("--port")) {
        const std::optional<quint16> number = readPort(command, value, error);
        if (number)
            *port = *number;
        // A wrong port gives an optional holding false, not none: the option was recognised and
        // the error is already set.
        return number.has_value();
    }
    // The three options below concern runs over miners; a command without such runs, like `scan`,
    // leaves here.
    if (!run || !parallel)
        return std::nullopt;
    if (name == QLatin1String("--parallel")) {
        *parallel = readCount(command, name, value, error);
        // The arrow reaches through the pointer to the optional it points to. A wrong value has
        // just reset that optional, but the caller gives up on false and drops the struct.
        return parallel->has_value();
    }
    if (name == QLatin1String("--canary")) {
        const std::optional<int> n = readCount(command, name, value, error);
        if (n)
            run->stages.canary = *n;
        // As with the port, the stored value changes only when the number is valid.
        return n.has_value();
    }
    if (name == QLatin1String("--max-failures")) {
        if (!run->stages.readMaxFailures(value))
            return refuse(error, prefix(command)
                                     + QStringLiteral("--max-failures takes a count of 1 or more (K) or a share from 1% to 100% (P%)"));
        return true;
    }
    // The callers stop on none just as on false, but only false comes with a message. An option
    // added to a table therefore needs a branch here or in its reader.
    return std::nullopt;
}

// The ranges typed: checked now, so that a wrong one is said before anything runs. None given
// is right only with --from.
bool readTargetRanges(const QString &command, const QStringList &positional, Targets *targets, ArgumentError *error)
{
    // The ranges are kept as typed. The parse below serves only as a check and its result is
    // dropped. When --from is given too, typed ranges are still checked.
    targets->ranges = positional;
    if (positional.isEmpty() && !targets->fromFile.isEmpty())
        return true;
    QString why;
    // refuse runs only when the parse fails, and its false is then the result. The reason comes
    // from the parser, including the one for an empty list.
    return AddressRanges::parse(positional, &why) || refuse(error, prefix(command) + why, Usage::usage);
}

// What `action` and `pools` share: the options and, left over, the positional arguments and the
// values of --pool.
struct Common {
    MinerRunArguments run;
    QStringList positional;
    // Raw values in the order typed. Stays empty for `action`, whose table has no --pool.
    QStringList pools;
};

// Leaves the positional arguments unchecked: `action` must first take its word out from among
// them, while `pools` treats them all as ranges.
std::optional<Common> readCommon(const QString &command, const QStringList &arguments, ArgumentError *error)
{
    OptionTable table = joined({kHelpOptions, kTargetOptions, kConfirmOptions, kRunOptions, kFormatOptions, kQuietOptions});
    // Added for `pools` alone, so "action --pool ..." ends as an unknown option in splitArguments.
    if (command == QLatin1String("pools"))
        table.push_back({"--pool", nullptr, true});
    std::optional<SplitArguments> split = splitArguments(command, arguments, table, error);
    if (!split)
        return std::nullopt;
    Common common;
    MinerRunArguments &run = common.run;
    for (const auto &option : split->options) {
        if (option.first == QLatin1String("--pool")) {
            // The order matters beyond this function: the pool passwords are read one line per
            // --pool in the same order.
            common.pools << option.second;
            continue;
        }
        if (option.first == QLatin1String("--format")) {
            const std::optional<QString> format =
                readFormat(command, option.second, {QStringLiteral("text"), QStringLiteral("json")}, error);
            if (!format)
                return std::nullopt;
            run.format = *format;
            continue;
        }
        const std::optional<bool> read = readSharedOption(
            command, option, {&run.targets, &run.confirmation, &run.options, &run.parallel, &run.port, &run.quiet}, error);
        // Either way the error, if there is one, was set further down; nothing is added here.
        if (!read || !*read)
            return std::nullopt;
    }
    // Can be moved out because the loop above needed only the options.
    common.positional = std::move(split->positional);
    return common;
}

} // namespace

// Returns the candidate that takes the fewest edits to reach from `word`, ignoring case, or an
// empty string when none is close enough. Callers use the empty string to leave out the "did you
// mean" part.
QString closestOf(const QString &word, const QStringList &candidates)
{
    // The table below grows with the length of the word, and a word this long is no mistyped
    // option or action anyway.
    constexpr qsizetype kLongest = 64;
    if (word.isEmpty() || word.size() > kLongest)
        return QString();
    const QString typed = word.toLower();
    QString best;
    // One more than the largest distance accepted: a candidate must be within two edits.
    qsizetype bestDistance = 3;
    for (const QString &candidate : candidates) {
        // Edits between the two, a swap of neighbours counting as one (the commonest typo).
        const QString target = candidate.toLower();
        const qsizetype rows = typed.size() + 1;
        const qsizetype columns = target.size() + 1;
        // A matrix stored row by row. Cell (i, j) holds the edits between the first i letters
        // typed and the first j of the candidate, so the last cell is the answer.
        std::vector<qsizetype> d(size_t(rows * columns));
        const auto at = [&](qsizetype i, qsizetype j) -> qsizetype & { return d[size_t(i * columns + j)]; };
        // The borders: i letters against nothing cost i deletions, and nothing against j letters
        // costs j insertions.
        for (qsizetype i = 0; i < rows; ++i)
            at(i, 0) = i;
        for (qsizetype j = 0; j < columns; ++j)
            at(0, j) = j;
        for (qsizetype i = 1; i < rows; ++i) {
            for (qsizetype j = 1; j < columns; ++j) {
                const qsizetype cost = typed[i - 1] == target[j - 1] ? 0 : 1;
                // The cheapest of dropping a typed letter, adding one, or replacing one, the last
                // being free when the letters are equal.
                at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
                // Two neighbours in swapped order. For "retsart" against "restart", at i = j = 4
                // the letters "ts" face "st": the cell two back on the diagonal is 0, so this one
                // becomes 1 instead of 2, and the whole distance is 1.
                if (i > 1 && j > 1 && typed[i - 1] == target[j - 2] && typed[i - 2] == target[j - 1])
                    at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
        const qsizetype distance = at(rows - 1, columns - 1);
        // The edits must also be fewer than half the letters typed: one edit needs a word of three
        // or more, two edits a word of five or more. Otherwise short words would match almost
        // anything. The strict comparison keeps the first of equally close candidates.
        if (distance < bestDistance && distance * 2 < typed.size()) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

// Reads one address or range per line. It is all or nothing: the first bad line ends it, and text
// with no range at all is an error too. `error` may be null.
std::optional<QStringList> readRangeLines(const QByteArray &text, QString *error)
{
    QStringList ranges;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Trimming also removes the carriage return of a CRLF line end, since the text is split at
        // the line feed only.
        const QString line = QString::fromUtf8(lines[n]).trimmed();
        // A "#" opens a comment only at the start of a line. After an address it is part of the
        // line, and the space before it gets the line refused below.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString range = line.contains(QLatin1Char('/')) || line.contains(QLatin1Char('-')) ? line : line + QStringLiteral("/32");
        QString why;
        // Inner blanks are refused before the parser is asked, so one line can hold only one
        // range. The parser's own reason is not used; the message names the line instead.
        if (line.contains(QLatin1Char(' ')) || line.contains(QLatin1Char('\t')) || !AddressRanges::parse({range}, &why)) {
            // Counted from 1 over all lines, skipped ones included, so that the number matches
            // what an editor shows.
            if (error)
                *error = QStringLiteral("line ") + QString::number(n + 1) + QStringLiteral(": ") + printable(line)
                         + QStringLiteral(" is not an address, ADDRESS/PREFIX or FIRST-LAST");
            return std::nullopt;
        }
        ranges << range;
    }
    if (ranges.isEmpty()) {
        if (error)
            *error = QStringLiteral("it names no address or range");
        return std::nullopt;
    }
    return ranges;
}

// The one reader here whose formats include a table and CSV. A repeated --format is no error: the
// last one wins.
std::optional<ScanArguments> readScanArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("scan");
    std::optional<SplitArguments> split = splitArguments(command, arguments, joined({kHelpOptions, kTargetOptions, kFormatOptions, kQuietOptions,
                                                                                      OptionTable{{"--port", nullptr, true}}}),
                                                         error);
    if (!split)
        return std::nullopt;
    ScanArguments scan;
    // Set before the loop so that --format can replace it.
    scan.format = QStringLiteral("table");
    for (const auto &option : split->options) {
        if (option.first == QLatin1String("--format")) {
            const std::optional<QString> format =
                readFormat(command, option.second, {QStringLiteral("table"), QStringLiteral("json"), QStringLiteral("csv")}, error);
            if (!format)
                return std::nullopt;
            scan.format = *format;
            continue;
        }
        // The null pointers stand for the confirmation and run options, which are absent from the
        // table above as well. Table and fields must agree.
        const std::optional<bool> read =
            readSharedOption(command, option, {&scan.targets, nullptr, nullptr, nullptr, &scan.port, &scan.quiet}, error);
        if (!read || !*read)
            return std::nullopt;
    }
    if (!readTargetRanges(command, split->positional, &scan.targets, error))
        return std::nullopt;
    return scan;
}

// Accepts two kinds of line: a new update, which needs targets and a version, and --resume, which
// takes its miners from an earlier run. Which one it is can be decided only after all options are
// read.
std::optional<UpdateArguments> readUpdateArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("update");
    const OptionTable table = joined({kHelpOptions, kTargetOptions, kConfirmOptions, kRunOptions, kFormatOptions, kQuietOptions,
                                      OptionTable{{"--install", nullptr, true},
                                                  {"--version", nullptr, true},
                                                  {"--resume", nullptr, true},
                                                  {"--force", nullptr, false}}});
    std::optional<SplitArguments> split = splitArguments(command, arguments, table, error);
    if (!split)
        return std::nullopt;
    UpdateArguments update;
    update.format = QStringLiteral("text");
    // Needed because the port field holds a number either way and cannot tell whether --port was
    // typed.
    bool portGiven = false;
    for (const auto &option : split->options) {
        const auto &[name, value] = option;
        if (name == QLatin1String("--install") || name == QLatin1String("--version")) {
            // --install and --version are two names for one setting. Giving both, or one twice, is
            // fine while the values are equal: --install 2.1 --version 2.1 passes, --install 2.1
            // --version 2.2 does not.
            if (value.isEmpty() || (!update.version.isEmpty() && update.version != value))
                return fail(error, prefix(command) + QStringLiteral("give one firmware version to install (--install V)"));
            update.version = value;
        } else if (name == QLatin1String("--resume")) {
            // Stored before the check so that the message can quote it; on failure the whole
            // struct is dropped.
            update.resume = value;
            if (!RunJournal::isValidId(update.resume))
                return fail(error, prefix(command) + QStringLiteral("--resume takes the ID of a run (ravikhub-cli runs list), not ")
                                       + printable(update.resume));
        } else if (name == QLatin1String("--force")) {
            update.options.force = true;
        } else if (name == QLatin1String("--format")) {
            const std::optional<QString> format = readFormat(command, value, {QStringLiteral("text"), QStringLiteral("json")}, error);
            if (!format)
                return std::nullopt;
            update.format = *format;
        } else {
            // Noted before the value is read; once true it stays true for the rest of the loop.
            portGiven = portGiven || name == QLatin1String("--port");
            const std::optional<bool> read = readSharedOption(
                command, option,
                {&update.targets, &update.confirmation, &update.options, &update.parallel, &update.port, &update.quiet}, error);
            if (!read || !*read)
                return std::nullopt;
        }
    }
    // Tested after the loop, so that the order of the options on the line makes no difference.
    if (!update.resume.isEmpty()) {
        if (!split->positional.isEmpty() || !update.targets.fromFile.isEmpty() || portGiven || update.options.force)
            return fail(error, prefix(command) + QStringLiteral("--resume takes its miners, port and version from the run; "
                                                                "give no ranges, --from, --port or --force with it"));
        // Leaves before the two checks below: a resumed run has neither typed ranges nor a
        // required --install.
        return update;
    }
    // Comes before the check of the version, so on a line with both mistakes the range is
    // reported.
    if (!readTargetRanges(command, split->positional, &update.targets, error))
        return std::nullopt;
    if (update.version.isEmpty())
        return fail(error, prefix(command) + QStringLiteral("--install V is required"), Usage::firstLine);
    return update;
}

// Finds the one action word among the positional arguments; what remains are the ranges.
std::optional<ActionArguments> readActionArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("action");
    std::optional<Common> common = readCommon(command, arguments, error);
    if (!common)
        return std::nullopt;
    // The word stands anywhere among the ranges: none of them is a word.
    QStringList words;
    // Each argument goes to exactly one of the two lists, in the order typed. Whatever is no known
    // action word counts as a range for now.
    QStringList ranges;
    for (const QString &argument : std::as_const(common->positional))
        (MinerAction::simpleKindOf(argument) ? words : ranges) << argument;
    const QStringList known = MinerAction::simpleWords();
    // Joins the words as a sentence would, with commas and an "or" before the last.
    const QString kinds = known.mid(0, known.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + known.last();
    // The same word given twice is refused as well, since words are counted, not compared.
    if (words.size() > 1)
        return fail(error, prefix(command) + QStringLiteral("give one action, not ") + words.join(QStringLiteral(" and ")),
                    Usage::firstLine);
    // Handled before the ranges are checked: otherwise a mistyped word would be reported as a bad
    // range.
    if (words.isEmpty()) {
        // The argument that is not a range is the word mistyped.
        const auto typed = std::find_if(ranges.cbegin(), ranges.cend(), [](const QString &argument) {
            // A single letter is enough to tell: ranges are written with digits, dots, slashes and
            // dashes.
            return std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return c.isLetter(); });
        });
        const QString guess = typed == ranges.cend()
                                  ? QString()
                                  : closestOf(*typed, known);
        return fail(error,
                    prefix(command) + QStringLiteral("give the action: ") + kinds
                        + (typed == ranges.cend() ? QString() : QStringLiteral(", not ") + printable(*typed))
                        + (guess.isEmpty() ? QString() : QStringLiteral(" (did you mean ") + guess + QStringLiteral("?)")),
                    Usage::firstLine);
    }
    if (!readTargetRanges(command, ranges, &common->run.targets, error))
        return std::nullopt;
    // The kind can be read without a test: `words` holds exactly one entry, and it got there
    // because simpleKindOf recognised it.
    return ActionArguments{std::move(common->run), *MinerAction::simpleKindOf(words.first())};
}

std::optional<PoolsArguments> readPoolsArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("pools");
    std::optional<Common> common = readCommon(command, arguments, error);
    if (!common)
        return std::nullopt;
    // The number of pools is checked before the content of any of them.
    if (common->pools.isEmpty() || common->pools.size() > qsizetype(MinerAction::kMaxPools))
        return fail(error, prefix(command) + QStringLiteral("give one to three --pool URL,USER"), Usage::firstLine);
    std::vector<PoolSetting> pools;
    for (const QString &pool : std::as_const(common->pools)) {
        // The first comma separates, so a URL cannot contain one but a user name can: "URL,a,b"
        // gives the user "a,b".
        const qsizetype comma = pool.indexOf(QLatin1Char(','));
        // Covers both a missing comma (-1) and an empty URL (0).
        if (comma <= 0)
            return fail(error, prefix(command) + QStringLiteral("--pool takes URL,USER, not ") + printable(pool));
        // The password stays empty here: it is not taken from the command line but read later, one
        // line per pool.
        pools.push_back(PoolSetting{pool.left(comma), pool.mid(comma + 1), QString()});
    }
    if (!readTargetRanges(command, common->positional, &common->run.targets, error))
        return std::nullopt;
    return PoolsArguments{std::move(common->run), std::move(pools)};
}

// Accepts exactly "list" or "show ID"; extra words make either one wrong.
std::optional<RunsArguments> readRunsArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("runs");
    std::optional<SplitArguments> split = splitArguments(command, arguments, joined({kHelpOptions, kFormatOptions}), error);
    if (!split)
        return std::nullopt;
    QString format = QStringLiteral("text");
    for (const auto &[name, value] : split->options) {
        // The only other option in this table is --help, which needs nothing done.
        if (name != QLatin1String("--format"))
            continue;
        const std::optional<QString> read = readFormat(command, value, {QStringLiteral("text"), QStringLiteral("json")}, error);
        if (!read)
            return std::nullopt;
        format = *read;
    }
    const QStringList &positional = split->positional;
    const bool list = positional == QStringList{QStringLiteral("list")};
    const bool show = positional.size() == 2 && positional.first() == QLatin1String("show");
    // The message is left empty: the first line of the usage says all there is to say.
    if (!list && !show)
        return fail(error, QString(), Usage::firstLine);
    // No ID means "list", so the struct needs no separate field for the action.
    return RunsArguments{format, show ? std::optional<QString>(positional[1]) : std::nullopt};
}

// The name becomes part of a directory name in agentStateDirectory, so a slash must not get in,
// nor "..". The length limit itself is still allowed.
bool isAgentInstanceName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaxAgentInstanceName || name.startsWith(QLatin1Char('.'))
        || name.contains(QLatin1String("..")))
        return false;
    // Compared by ranges rather than with QChar::isLetter, which would also accept letters outside
    // ASCII.
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
               || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_')
               || c == QLatin1Char('.') || c == QLatin1Char(':');
    });
}

// With the root /var/lib, an empty instance gives /var/lib/ravikhub and "site-a" gives
// /var/lib/ravikhub-site-a. The name is used as it comes; checking it with isAgentInstanceName is
// the caller's part.
QString agentStateDirectory(const QString &instance, const QString &stateRoot)
{
    return stateRoot + QStringLiteral("/ravikhub") + (instance.isEmpty() ? QString() : QLatin1Char('-') + instance);
}

std::optional<DevicesArguments> readDevicesArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString name = QStringLiteral("devices");
    // Already the finished message prefix, unlike in the other readers, where `command` is the
    // bare word.
    const QString command = prefix(name);
    std::optional<SplitArguments> split = splitArguments(
        name, arguments, joined({kHelpOptions, OptionTable{{"--service", nullptr, false}, {"--instance", nullptr, true}}}), error);
    if (!split)
        return std::nullopt;
    bool service = false;
    // An optional rather than an empty string, so that a second --instance can be noticed.
    std::optional<QString> instance;
    for (const auto &[option, value] : split->options) {
        if (option == QLatin1String("--service")) {
            service = true;
        } else if (option == QLatin1String("--instance")) {
            if (instance)
                return fail(error, command + QStringLiteral("give --instance once"));
            // An empty name fails here too. An empty string in `serviceInstance` below can
            // therefore come only from --service.
            if (!isAgentInstanceName(value))
                return fail(error, command + QStringLiteral("--instance takes the NAME of ravikhub-agent@NAME: 1 to ")
                                       + QString::number(kMaxAgentInstanceName)
                                       + QStringLiteral(" letters, digits and - _ . : (no \"..\", no \".\" first), not ")
                                       + printable(value));
            instance = value;
        }
    }
    // --instance NAME is a service's list with or without --service.
    const std::optional<QString> serviceInstance = instance ? instance : service ? std::optional<QString>(QString()) : std::nullopt;
    // value(0) gives an empty string when there are no positional arguments, which is reported
    // below as a missing action.
    const QString action = split->positional.value(0);
    const QStringList addresses = split->positional.mid(1);
    const bool isChange = action == QLatin1String("add") || action == QLatin1String("remove");
    if (!isChange && action != QLatin1String("list"))
        return fail(error,
                    action.isEmpty() ? command + QStringLiteral("no action given")
                                     : command + QStringLiteral("unknown action ") + printable(action),
                    Usage::help);
    // One comparison for two mistakes: add or remove without an address (true and true), and list
    // with one (false and false).
    if (isChange == addresses.isEmpty())
        return fail(error,
                    command + (isChange ? action + QStringLiteral(" needs at least one address") : QStringLiteral("list takes no arguments")),
                    Usage::help);
    // Every address is checked before anything is changed.
    for (const QString &address : addresses)
        if (!isMonitoredAddress(address))
            return fail(error, command + printable(address) + QStringLiteral(" is not a miner address (A.B.C.D or A.B.C.D:PORT)"));
    // `serviceInstance` has three states: none for the user's own list, empty for --service alone,
    // and a name for --instance.
    return DevicesArguments{action, addresses, serviceInstance};
}

std::optional<MetricsEndpoint> readMetricsEndpoint(const QString &value)
{
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    MetricsEndpoint endpoint;
    if (colon >= 0) {
        const std::optional<quint32> address = parseIpv4(QStringView(value).left(colon));
        if (!address)
            return std::nullopt;
        endpoint.address = *address;
    }
    // Without a colon the index is -1, so this starts at 0 and takes the whole value.
    const std::optional<quint16> port = parsePort(QStringView(value).mid(colon + 1));
    if (!port)
        return std::nullopt;
    endpoint.port = *port;
    return endpoint;
}

std::optional<MonitorArguments> readMonitorArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("monitor");
    std::optional<SplitArguments> split =
        splitArguments(command, arguments, joined({kHelpOptions, {{"--metrics", nullptr, true}}}), error);
    if (!split)
        return std::nullopt;
    MonitorArguments read;
    for (const auto &[name, value] : split->options) {
        if (name != QLatin1String("--metrics"))
            continue;
        // An empty value, as in "--metrics=", switches the endpoint off and cancels an earlier
        // --metrics on the same line.
        if (value.isEmpty()) {
            read.metrics.reset();
            continue;
        }
        // The last --metrics wins, but a wrong one is an error even if a good one follows.
        read.metrics = readMetricsEndpoint(value);
        if (!read.metrics)
            return fail(error, prefix(command) + QStringLiteral("--metrics takes PORT or A.B.C.D:PORT (a port from 1 to 65535), not ")
                                   + printable(value));
    }
    // The addresses the scan would find, each miner once: an argument naming a host is never
    // looked up.
    for (const QString &argument : std::as_const(split->positional))
        if (!isMonitoredAddress(argument))
            return fail(error, prefix(command) + printable(argument) + QStringLiteral(" is not a miner address (A.B.C.D or A.B.C.D:PORT)"));
    // Runs only after each argument has passed the check above. With no addresses typed the list
    // is simply empty, which is no error.
    read.addresses = checkMonitoredList(split->positional).addresses;
    return read;
}

// Lets a caller check a command line without running the command: the matching reader does the
// work and its result is thrown away.
std::optional<ArgumentError> argumentError(const QString &command, const QStringList &arguments)
{
    ArgumentError error;
    // Starts as true, so a command not named below is reported as having no error.
    bool read = true;
    if (command == QLatin1String("scan"))
        read = readScanArguments(arguments, &error).has_value();
    else if (command == QLatin1String("update"))
        read = readUpdateArguments(arguments, &error).has_value();
    else if (command == QLatin1String("action"))
        read = readActionArguments(arguments, &error).has_value();
    else if (command == QLatin1String("pools"))
        read = readPoolsArguments(arguments, &error).has_value();
    else if (command == QLatin1String("runs"))
        read = readRunsArguments(arguments, &error).has_value();
    else if (command == QLatin1String("devices"))
        read = readDevicesArguments(arguments, &error).has_value();
    else if (command == QLatin1String("monitor"))
        read = readMonitorArguments(arguments, &error).has_value();
    return read ? std::nullopt : std::optional<ArgumentError>(error);
}

// Searches the arguments as typed, without an option table, so that help is found even on a line
// that would otherwise be refused.
bool wantsHelp(const QStringList &arguments)
{
    return arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"));
}

QString printable(const QString &text)
{
    // Counted in UTF-16 units of the input, before escaping; the result can be longer.
    constexpr qsizetype kShown = 64;
    const QString visible = visibleText(QStringView(text).left(kShown));
    QString out;
    for (qsizetype i = 0; i < visible.size(); ++i) {
        // visibleText has escaped every lone surrogate: what is left pairs up.
        const bool pair = visible[i].isHighSurrogate() && i + 1 < visible.size() && visible[i + 1].isLowSurrogate();
        // Characters past the first plane take two units and have to be joined first: their
        // category cannot be told from one half.
        const char32_t c = pair ? QChar::surrogateToUcs4(visible[i], visible[i + 1]) : visible[i].unicode();
        // Format characters (bidirectional overrides among them, and the invisible tags past
        // the first plane) could make an echoed argument read differently from what was typed.
        if (QChar::category(c) == QChar::Other_Format)
            out += c > 0xffff ? QStringLiteral("\\U") + QString::number(uint(c), 16).rightJustified(8, QLatin1Char('0'))
                              : QStringLiteral("\\u") + QString::number(uint(c), 16).rightJustified(4, QLatin1Char('0'));
        else
            out += QStringView(visible).mid(i, pair ? 2 : 1);
        // The second half was already written or escaped together with the first.
        if (pair)
            ++i;
    }
    // Decided by the length of the input, since escapes may have made a short text longer than the
    // limit.
    return text.size() > kShown ? out + QStringLiteral("...") : out;
}

} // namespace ravikhub::cli
