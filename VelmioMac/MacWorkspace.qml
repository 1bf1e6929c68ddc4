import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes

// The main window's content: the conversation sidebar beside the detail column (header,
// read-aloud bar, storage error, transcript and composer), with the delete and rename prompts.
Item {
    id: root
    signal settingsRequested()

    Rectangle {
        anchors.fill: parent
        color: paper.paper
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        WorkspaceSidebar {
            objectName: "sidebar"
            visible: workspace.sidebarShown
            Layout.fillHeight: true
            Layout.minimumWidth: 220
            Layout.preferredWidth: 260
            Layout.maximumWidth: 300
            onSettingsRequested: root.settingsRequested()
        }

        ColumnLayout {
            objectName: "detail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            WorkspaceHeader {
                objectName: "header"
                Layout.fillWidth: true
            }
            MacPlaybackBar {
                Layout.fillWidth: true
                visible: workspace.readAloudShown
            }
            TextEdit {
                Layout.fillWidth: true
                Layout.margins: 12
                visible: workspace.storageError !== ""
                text: workspace.storageError
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: "red"
                font.family: paper.fontFamily
                font.weight: Font.Light
                font.pixelSize: paper.bodySize
            }
            WorkspaceTranscript {
                objectName: "transcript"
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            WorkspaceComposer {
                objectName: "composer"
                Layout.fillWidth: true
                Layout.maximumWidth: 808
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }

    // The drop highlight: a dashed accent outline inset 6 from the window edges.
    Shape {
        id: dropOutline
        // Stroked inside the rounded rectangle's edge, so the path runs half a line width in.
        readonly property real inset: 1.5
        readonly property real cornerRadius: 14 - inset
        readonly property real rightEdge: width - inset
        readonly property real bottomEdge: height - inset
        anchors.fill: parent
        anchors.margins: 6
        visible: workspace.dropTarget
        ShapePath {
            strokeColor: paper.accent
            strokeWidth: 3
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            dashPattern: [8 / 3, 8 / 3]
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            PathSvg {
                readonly property real i: dropOutline.inset
                readonly property real r: dropOutline.cornerRadius
                readonly property real w: dropOutline.rightEdge
                readonly property real h: dropOutline.bottomEdge
                path: `M ${i + r} ${i} H ${w - r} A ${r} ${r} 0 0 1 ${w} ${i + r} V ${h - r} A ${r} ${r} 0 0 1 ${w - r} ${h}`
                    + ` H ${i + r} A ${r} ${r} 0 0 1 ${i} ${h - r} V ${i + r} A ${r} ${r} 0 0 1 ${i + r} ${i} Z`
            }
        }
    }

    Dialog {
        objectName: "deleteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 380
        modal: true
        title: "Delete this chat?"
        visible: workspace.deletePending
        onClosed: workspace.dismissDelete()
        background: Rectangle { color: paper.card; radius: 14; border.color: paper.line }
        contentItem: Text {
            objectName: "deleteMessage"
            text: "This removes its messages and saved attachments from this Mac."
            color: paper.ink
            wrapMode: Text.Wrap
            font.family: paper.fontFamily
            font.weight: Font.Light
            font.pixelSize: paper.bodySize
        }
        footer: DialogButtonBox {
            background: null
            MacPaperButton {
                objectName: "deleteConfirm"
                text: "Delete Chat"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: workspace.confirmDelete()
            }
            MacPaperButton {
                objectName: "deleteCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: workspace.dismissDelete()
            }
        }
    }

    Dialog {
        objectName: "renameDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 360
        modal: true
        title: "Rename chat"
        visible: workspace.renaming
        onClosed: workspace.cancelRename()
        onOpened: renameField.forceActiveFocus()
        background: Rectangle { color: paper.card; radius: 14; border.color: paper.line }
        contentItem: TextField {
            id: renameField
            objectName: "renameField"
            placeholderText: "Chat title"
            text: workspace.renameText
            onTextEdited: workspace.renameText = text
            onAccepted: workspace.saveRename()
            color: paper.ink
        }
        footer: DialogButtonBox {
            background: null
            MacPaperButton {
                objectName: "renameCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: workspace.cancelRename()
            }
            MacPaperButton {
                objectName: "renameSave"
                text: "Save"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: workspace.saveRename()
            }
        }
    }
}
