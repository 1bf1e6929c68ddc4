#pragma once

#include <QString>

#include <memory>

// A user-initiated activity that keeps the machine from sleeping while it is held: a
// logind inhibitor lock ("sleep:idle", mode "block") taken over the system D-Bus. Where
// there is no system bus or no logind, holding it does nothing. Ends when destroyed.
class ProcessActivity {
public:
    // Never fails; `reason` is shown by tools that list inhibitors.
    static std::unique_ptr<ProcessActivity> begin(const QString& reason);

    ~ProcessActivity();
    ProcessActivity(const ProcessActivity&) = delete;
    ProcessActivity& operator=(const ProcessActivity&) = delete;

    // Whether an inhibitor lock is actually held.
    [[nodiscard]] bool isInhibiting() const { return descriptor_ >= 0; }

private:
    explicit ProcessActivity(int descriptor)
        : descriptor_(descriptor)
    {
    }

    int descriptor_; // the lock's file descriptor; closing it releases the lock; -1 for none
};
