import QtQuick
import QtQuick.Templates as T

// A menu on a card with a hairline border and a shadow; items come from MenuItem.qml.
T.Menu {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)

    margins: 0
    padding: 5
    overlap: 1

    delegate: MenuItem {}

    contentItem: ListView {
        // As wide as the widest item, so every title and shortcut fits on its line.
        implicitWidth: {
            let widest = 0
            for (let i = 0; i < count; ++i) {
                const item = control.itemAt(i)
                if (item)
                    widest = Math.max(widest, item.implicitWidth)
            }
            return widest
        }
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window ? contentHeight + control.topPadding + control.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: control.currentIndex
    }

    background: Rectangle {
        implicitWidth: 220
        implicitHeight: 36
        radius: 10
        color: control.palette.base
        border.color: control.palette.midlight
        PopupShadow {
            z: -1
            anchors.fill: parent
            radius: parent.radius
            color: control.palette.shadow
        }
    }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }
    T.Overlay.modeless: Rectangle { color: "transparent" }
}
