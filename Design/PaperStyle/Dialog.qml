import QtQuick
import QtQuick.Templates as T

// A dialog on a card with a hairline border and a shadow, its title above its content, over a
// dimmed window.
T.Dialog {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding,
        implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
        contentHeight + topPadding + bottomPadding
            + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
            + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))

    padding: 20
    topPadding: 4

    background: Rectangle {
        radius: 14
        color: control.palette.base
        border.color: control.palette.midlight
        PopupShadow {
            z: -1
            anchors.fill: parent
            radius: parent.radius
            color: control.palette.shadow
        }
    }

    header: Text {
        objectName: "dialogTitle"
        text: control.title
        visible: control.title !== ""
        elide: Text.ElideRight
        padding: 20
        bottomPadding: 8
        color: control.palette.windowText
        font.family: control.font.family
        font.pixelSize: control.font.pixelSize + 3
        font.bold: true
    }

    footer: DialogButtonBox {
        visible: count > 0
    }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }
    T.Overlay.modeless: Rectangle { color: Qt.rgba(0, 0, 0, 0.12) }
}
