import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The window header: the sidebar toggle, the assistant's name (which opens the models sheet) and "New chat".
RowLayout {
    implicitHeight: 60
    spacing: 12

    MacIconButton {
        objectName: "toggleSidebar"
        Layout.leftMargin: 24
        title: "Toggle sidebar"
        iconName: "sidebar.left"
        onClicked: workspace.toggleSidebar()
    }
    Item { Layout.fillWidth: true }
    AbstractButton {
        id: nameButton
        objectName: "assistantName"
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.text: "Manage local models"
        ToolTip.delay: 600
        onClicked: workspace.openModels()
        contentItem: Text {
            text: workspace.assistantTitle
            color: paper.ink
            font.family: paper.fontFamily
            font.weight: Font.Light
            font.pixelSize: 24
        }
    }
    Item { Layout.fillWidth: true }
    MacIconButton {
        objectName: "headerNewChat"
        Layout.rightMargin: 24
        title: "New chat"
        iconName: "square.and.pencil"
        enabled: workspace.newChatEnabled
        onClicked: workspace.newChat()
    }
}
