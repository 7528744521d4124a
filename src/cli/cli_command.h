#pragma once

#include <QCoroTask>
#include <QStringList>

namespace ravikhub::cli {

/// Runs `ravikhub-cli scan FIRST LAST [--format table|json|csv] [--port P]`; returns the exit code.
QCoro::Task<int> runScan(QStringList arguments);

/// Writes to standard error.
void printError(const QString &text);
void printOut(const QString &text);

} // namespace ravikhub::cli
