import QtQuick

// A soft shadow under a rounded popup, drawn as a few widening translucent outlines so the
// popup stands off the window behind it.
Item {
    id: shadow
    property real radius: 10
    property color color: "black"

    Repeater {
        model: 4
        Rectangle {
            required property int index
            x: -index
            y: 1 + index
            width: shadow.width + 2 * index
            height: shadow.height + 2 * index
            radius: shadow.radius + index
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, 0.22 - 0.05 * index)
        }
    }
}
