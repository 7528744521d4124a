/*
 * Rethrows a held error, which must not be null, to sort it by type, trying Failure before its
 * base std::exception.
 */
#include "core/async/failure.h"

namespace ravikhub {

QString failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        return f.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace ravikhub
