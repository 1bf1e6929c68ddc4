/*
 * Sorts a captured exception by rethrowing it and letting the catch clauses choose by type;
 * `failure` must not be null in either function.
 */
#include "FailureDescription.h"

#include "CancellationError.h"
#include "ModelFailure.h"

#include "NetworkFailure.h"

QString FailureDescription::describe(const std::exception_ptr& failure)
{
    try {
        // ModelFailure is itself a std::exception, so its clause has to stand before the general
        // one to be reached.
        std::rethrow_exception(failure);
    } catch (const ModelFailure& modelFailure) {
        return modelFailure.description();
    } catch (const NetworkFailure& networkFailure) {
        return networkFailure.description();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

bool FailureDescription::isCancellation(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}
