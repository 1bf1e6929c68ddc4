import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The window header: the sidebar toggle, the assistant's name (which opens the models sheet) and "New chat".
RowLayout {
    implicitHeight: 60
    spacing: 12

    MacIconButton {
        objectName: "toggleSidebar"
        Layout.leftMargin: 24
        title: "Toggle sidebar"
        iconName: "sidebar.left"
        onClicked: VelmioMacApp.workspace.toggleSidebar()
    }
    Item { Layout.fillWidth: true }
    AbstractButton {
        id: nameButton
        objectName: "assistantName"
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.text: "Manage local models"
        ToolTip.delay: 600
        onClicked: VelmioMacApp.workspace.openModels()
        background: Rectangle {
            radius: 8
            color: "transparent"
            FocusRing { objectName: "focusRing"; control: nameButton }
        }
        contentItem: Text {
            text: VelmioMacApp.workspace.header.assistantTitle
            color: VelmioMacApp.paper.ink
            font: VelmioMacApp.paper.lightFont(24)
        }
    }
    Item { Layout.fillWidth: true }
    MacIconButton {
        objectName: "headerNewChat"
        Layout.rightMargin: 24
        title: "New chat"
        iconName: "square.and.pencil"
        enabled: VelmioMacApp.workspace.header.newChatEnabled
        onClicked: VelmioMacApp.workspace.newChat()
    }
}
