/*
 * Turns a shortcut value into native text. The string test comes first because a QString variant
 * also counts as convertible to int.
 */
#include "KeySequenceText.h"

#include <QKeySequence>

QString KeySequenceText::of(const QVariant& shortcut)
{
    QKeySequence sequence;
    if (shortcut.metaType() == QMetaType::fromType<QString>())
        sequence = QKeySequence(shortcut.toString());
    else if (shortcut.canConvert<int>())
        sequence = QKeySequence::keyBindings(static_cast<QKeySequence::StandardKey>(shortcut.toInt())).value(0);
    return sequence.toString(QKeySequence::NativeText);
}
