import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Shapes
import VelmioMac

// The main window's content: the conversation sidebar beside the detail column (header,
// read-aloud bar, storage error, transcript and composer), with the delete and rename prompts.
Item {
    id: root
    signal settingsRequested()

    Rectangle {
        anchors.fill: parent
        color: VelmioMacApp.paper.paper
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        WorkspaceSidebar {
            objectName: "sidebar"
            visible: VelmioMacApp.workspace.header.sidebarShown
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
                visible: VelmioMacApp.workspace.transcript.readAloudShown
            }
            TextEdit {
                Layout.fillWidth: true
                Layout.margins: 12
                visible: VelmioMacApp.workspace.storageError !== ""
                text: VelmioMacApp.workspace.storageError
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: VelmioMacApp.paper.destructive
                font: VelmioMacApp.paper.body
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

    // Files dragged over the window: the hover flag draws the outline below; a drop while an
    // import runs is refused.
    DropArea {
        objectName: "dropTarget"
        anchors.fill: parent
        onEntered: drag => {
            if (!drag.hasUrls) {
                drag.accepted = false
                return
            }
            VelmioMacApp.workspace.composer.dropTarget = true
        }
        onExited: VelmioMacApp.workspace.composer.dropTarget = false
        onDropped: drop => {
            VelmioMacApp.workspace.composer.dropTarget = false
            if (VelmioMacApp.workspace.composer.importing || !drop.hasUrls) {
                drop.accepted = false
                return
            }
            drop.accept(Qt.CopyAction)
            VelmioMacApp.workspace.composer.importFiles(drop.urls)
        }
    }

    // The file picker, shown while the composer's picking flag is set: the desktop's own dialog
    // where Qt has one, the paper one otherwise.
    readonly property string pickerKinds: "Photos, PDFs and text files"
    readonly property var pickerPatterns: ["*.png", "*.jpg", "*.jpeg", "*.heic", "*.heif", "*.gif", "*.bmp", "*.webp",
        "*.tif", "*.tiff", "*.pdf", "*.txt", "*.text", "*.md", "*.markdown", "*.csv", "*.json"]
    FileDialog {
        id: desktopPicker
        objectName: "desktopFilePicker"
        title: "Attach files"
        fileMode: FileDialog.OpenFiles
        nameFilters: [root.pickerKinds + " (" + root.pickerPatterns.join(" ") + ")"]
        currentFolder: VelmioMacApp.workspace.pickerFolder
        onAccepted: {
            root.pickerClosed()
            VelmioMacApp.workspace.composer.importFiles(selectedFiles)
        }
        onRejected: root.pickerClosed()
    }
    MacFilePicker {
        id: paperPicker
        objectName: "filePicker"
        title: "Attach files"
        kindsLabel: root.pickerKinds
        patterns: root.pickerPatterns
        currentFolder: VelmioMacApp.workspace.pickerFolder
        onAccepted: VelmioMacApp.workspace.composer.importFiles(files())
        onClosed: root.pickerClosed()
    }
    // The keyboard goes back to the message field, whichever way the picker closes.
    function pickerClosed() {
        VelmioMacApp.workspace.composer.picking = false
        VelmioMacApp.workspace.composer.composerFocused = true
    }
    Connections {
        target: VelmioMacApp.workspace.composer
        function onPickingChanged() {
            if (!VelmioMacApp.workspace.composer.picking)
                return
            if (VelmioMacApp.workspace.desktopFilePicker)
                desktopPicker.open()
            else
                paperPicker.open()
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
        visible: VelmioMacApp.workspace.composer.dropTarget
        ShapePath {
            strokeColor: VelmioMacApp.paper.accent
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

    // The delete confirmation and the rename prompt take the paper look of every dialog.
    Dialog {
        objectName: "deleteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        modal: true
        title: "Delete this chat?"
        visible: VelmioMacApp.workspace.sidebar.deletePending
        onClosed: VelmioMacApp.workspace.sidebar.dismissDelete()
        contentItem: Text {
            objectName: "deleteMessage"
            text: "This removes its messages and saved attachments from this computer."
            color: VelmioMacApp.paper.ink
            wrapMode: Text.Wrap
            font: VelmioMacApp.paper.body
        }
        // Qt 6.4's qmllint does not find the button roles on DialogButtonBox.
        footer: DialogButtonBox {
            MacPaperButton {
                objectName: "deleteConfirm"
                text: "Delete Chat"
                destructive: true
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole // qmllint disable type
                onClicked: VelmioMacApp.workspace.sidebar.confirmDelete()
            }
            MacPaperButton {
                objectName: "deleteCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
                onClicked: VelmioMacApp.workspace.sidebar.dismissDelete()
            }
        }
    }

    Dialog {
        objectName: "renameDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 380
        modal: true
        title: "Rename chat"
        visible: VelmioMacApp.workspace.sidebar.renaming
        onClosed: VelmioMacApp.workspace.sidebar.cancelRename()
        // The old title, selected, so that typing replaces it.
        onOpened: {
            const field = contentItem as TextField
            field.forceActiveFocus()
            field.selectAll()
        }
        contentItem: TextField {
            objectName: "renameField"
            placeholderText: "Chat title"
            placeholderTextColor: VelmioMacApp.paper.mutedInk
            text: VelmioMacApp.workspace.sidebar.renameText
            onTextEdited: VelmioMacApp.workspace.sidebar.renameText = text
            onAccepted: VelmioMacApp.workspace.sidebar.saveRename()
            color: VelmioMacApp.paper.ink
            font: VelmioMacApp.paper.body
            padding: 10
            background: Rectangle {
                radius: 10
                color: Qt.rgba(VelmioMacApp.paper.paper.r, VelmioMacApp.paper.paper.g, VelmioMacApp.paper.paper.b, 0.5)
                border.color: VelmioMacApp.paper.line
            }
        }
        footer: DialogButtonBox {
            MacPaperButton {
                objectName: "renameCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
                onClicked: VelmioMacApp.workspace.sidebar.cancelRename()
            }
            MacPaperButton {
                objectName: "renameSave"
                text: "Save"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
                onClicked: VelmioMacApp.workspace.sidebar.saveRename()
            }
        }
    }
}
