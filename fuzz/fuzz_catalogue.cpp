// The update service's answers: the catalogue's lists (updates for a miner, every version)
// and the application's own latest version, read as the body's charset says. First byte: the
// Content-Type of the version answer; the rest is the body. Nothing may fail otherwise than
// with a failure, and a list read whole has as many entries as the answer.

#include "core/async/failure.h"
#include "core/ravik/ravik_update.h"
#include "core/ravik/update_check.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>

using namespace ravikhub;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const char *const kContentTypes[] = {
    "",
    "application/json",
    "application/json; charset=utf-8",
    "text/plain; charset=\"US-ASCII\"",
    "text/html;charset=iso-8859-1",
    "application/json; charset=windows-1252",
    "text/plain",
    "Application/JSON ; Charset=UTF8",
};

void readCatalogue(const QByteArray &body)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:18080/updater/updater.php?action=get_versions"));
    Json list;
    try {
        list = catalogueList(body, url);
    } catch (const Failure &) {
        return;
    }
    check(list.is_array());
    try {
        const QList<RavikUpdate> updates = catalogueUpdates(list);
        check(updates.size() == qsizetype(list.size()));
    } catch (const Failure &) {
    }
    try {
        const QStringList versions = catalogueVersions(list);
        check(versions.size() == qsizetype(list.size()));
    } catch (const Failure &) {
    }
}

void readLatestVersion(const QByteArray &body, const char *contentType)
{
    HttpResponse response;
    response.statusCode = 200;
    if (*contentType)
        response.headers.append({QStringLiteral("Content-Type"), QString::fromLatin1(contentType)});
    response.body = body;
    QString text;
    try {
        text = UpdateCheck::bodyText(response);
    } catch (const Failure &) {
        return;
    }
    try {
        (void)UpdateCheck::reportedVersion(text);
    } catch (const Failure &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    readCatalogue(body);
    readLatestVersion(body, kContentTypes[data[0] % std::size(kContentTypes)]);
    return 0;
}
