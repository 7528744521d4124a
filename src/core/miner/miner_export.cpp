#include "core/miner/miner_export.h"

#include "core/log/visible_text.h"

namespace ravikhub {

namespace {
QString csvField(const QString &text)
{
    // Device strings are the device's: a spreadsheet must not take one for a formula.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    QString quoted = !text.isEmpty() && formulaStarts.contains(text.front()) ? QLatin1Char('\'') + text : text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
} // namespace

QStringList minerExportColumns()
{
    return {QStringLiteral("address"),   QStringLiteral("model"),    QStringLiteral("platform"),
            QStringLiteral("installType"), QStringLiteral("buildName"), QStringLiteral("hostname"),
            QStringLiteral("fwVersion"), QStringLiteral("updates")};
}

QStringList minerExportRow(const MinerRavikOS &miner)
{
    QStringList row{miner.name()};
    const QStringList &info = miner.infoFields();
    for (int i = 0; i < 5; ++i)
        row << info.value(i);
    QStringList versions;
    for (const RavikUpdate &update : miner.updates())
        versions << update.version;
    row << miner.fwVersion().value_or(QString()) << versions.join(QLatin1Char(' '));
    return row;
}

Json minersToJson(const std::vector<MinerPtr> &miners)
{
    static const char *infoMembers[] = {"model", "platform", "installType", "buildName", "hostname"};
    Json list = Json::array();
    for (const MinerPtr &miner : miners) {
        Json entry = Json::object();
        entry["address"] = miner->name().toStdString();
        const QStringList &info = miner->infoFields();
        if (info.size() == 5) {
            for (int i = 0; i < 5; ++i)
                entry[infoMembers[i]] = info[i].toStdString();
        }
        entry["fwVersion"] = miner->fwVersion() ? Json(miner->fwVersion()->toStdString()) : Json(nullptr);
        Json updates = Json::array();
        for (const RavikUpdate &update : miner->updates())
            updates.push_back(Json{{"version", update.version.toStdString()},
                                   {"label", update.label.toStdString()},
                                   {"url", update.url.toStdString()}});
        entry["updates"] = std::move(updates);
        list.push_back(std::move(entry));
    }
    return list;
}

QString minersToCsv(const std::vector<MinerPtr> &miners, CsvControls controls)
{
    // Escaping comes before quoting, so csvField checks the first character of the text as it will
    // be printed.
    auto line = [controls](const QStringList &fields) {
        QStringList quoted;
        for (const QString &field : fields)
            quoted << csvField(controls == CsvControls::Escaped ? visibleText(field) : field);
        return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    QString out = line(minerExportColumns());
    for (const MinerPtr &miner : miners)
        out += line(minerExportRow(*miner));
    return out;
}

} // namespace ravikhub
