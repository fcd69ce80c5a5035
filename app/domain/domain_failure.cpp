/*
 * Picks the text to show by rethrowing the stored exception and catching it by type.
 */
#include "domain/domain_failure.h"

namespace tolvane::domain {

QString userMessage(const std::exception_ptr& error, const QString& fallback)
{
    // Rethrowing a null exception_ptr is undefined behaviour.
    if (!error)
        return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const AppFailure& failure) {
        return failure.message();
    } catch (...) {
        return fallback;
    }
}

}  // namespace tolvane::domain
