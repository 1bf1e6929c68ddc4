import QtQuick

// A soft shadow under a rounded popup, drawn as a few widening translucent outlines so the
// popup stands off the window behind it.
Item {
    id: shadow
    property real radius: 10
    property color color: "black"

    Repeater {
        model: 4
        // Qt 6.4's qmllint does not see the file's ids from inside the delegate.
        Rectangle {
            required property int index
            x: -index
            y: 1 + index
            width: shadow.width + 2 * index // qmllint disable unqualified
            height: shadow.height + 2 * index // qmllint disable unqualified
            radius: shadow.radius + index // qmllint disable unqualified
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, 0.22 - 0.05 * index) // qmllint disable unqualified
        }
    }
}
