#pragma once

#include <QString>

#include <exception>

// How the chat-model service reads what its executor work threw.
namespace FailureDescription {

// The user-facing sentence of a failure: a model or network failure's own sentence, else
// the exception's text.
QString describe(const std::exception_ptr& failure);
// Whether the failure is a cancellation, which is never shown.
bool isCancellation(const std::exception_ptr& failure);

}
