/*
 * Stores the header's values and signals only when one differs from what is held.
 */
#include "HeaderState.h"

#include "Observable.h"

void HeaderState::show(Shown shown)
{
    if (assignIfChanged(shown_, std::move(shown)))
        emit changed();
}

void HeaderState::setSidebarShown(bool shown)
{
    if (assignIfChanged(sidebarShown_, shown))
        emit sidebarShownChanged();
}
