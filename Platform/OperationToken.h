#pragma once

#include <QUuid>

// Stale-result check: work remembers the token current when it starts; a result whose
// token is no longer current belongs to superseded work and is dropped.
class OperationToken {
public:
    QUuid renew()
    {
        current_ = QUuid::createUuid();
        return current_;
    }
    [[nodiscard]] QUuid current() const { return current_; }
    [[nodiscard]] bool isCurrent(const QUuid& token) const { return token == current_; }

private:
    QUuid current_ = QUuid::createUuid();
};
