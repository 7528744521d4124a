// A credential file as systemd hands it over: any bytes, read back as a secret or refused
// with a reason that never quotes them.

#include "core/settings/credentials_directory.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace ravikhub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir directory;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(directory.filePath(CredentialsDirectory::minerPasswordName));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }
    QString error;
    const std::optional<QString> secret = CredentialsDirectory(directory.path()).minerPassword(&error);
    if (secret) {
        // A secret goes into a login's JSON and a header's neighbourhood: no line end, no
        // other control character, within the bound.
        if (secret->size() > CredentialsDirectory::kMaxSize || !error.isEmpty())
            std::abort();
        for (const QChar c : *secret)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() <= 0x9f))
                std::abort();
    } else {
        // One of the reasons, never a piece of the content.
        static const QStringList reasons{QStringLiteral("larger than 4096 bytes"), QStringLiteral("holds a control character"),
                                         QStringLiteral("not UTF-8 text")};
        const QString prefix = QStringLiteral("Credential ") + CredentialsDirectory::minerPasswordName + QStringLiteral(": ");
        if (!error.startsWith(prefix) || !reasons.contains(error.mid(prefix.size())))
            std::abort();
    }
    return 0;
}
