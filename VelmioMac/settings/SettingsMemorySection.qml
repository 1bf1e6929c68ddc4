import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The Memory section: approved memories, a new fact to approve, and deleting all chats.
ColumnLayout {
    id: section
    readonly property SettingsMemory memory: VelmioMacApp.settings.memory

    spacing: 20

    MacSettingCard {
        title: "Your approved memories"
        MacPaperToggle {
            Layout.fillWidth: true
            label: "Include memories in replies"
            checked: section.memory.enabled
            onToggled: (checked) => section.memory.enabled = checked
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Only facts you save here are included as memory. Your chat history is stored separately."
            color: VelmioMacApp.paper.mutedInk
            font: VelmioMacApp.paper.caption
        }
        Repeater {
            model: section.memory.memories
            RowLayout {
                id: row
                required property var modelData
                Layout.fillWidth: true
                TextEdit {
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: row.modelData.text
                    color: VelmioMacApp.paper.ink
                    font: VelmioMacApp.paper.body
                }
                MacPaperButton {
                    objectName: "removeMemory"
                    text: "Remove"
                    destructive: true
                    onClicked: section.memory.remove(row.modelData.id) // qmllint disable unqualified
                }
            }
        }
        MacField {
            objectName: "memoryDraft"
            Layout.fillWidth: true
            title: "A fact to remember"
            lines: 3
            text: section.memory.draft
            onTextChanged: section.memory.draft = text
        }
        MacPaperButton {
            text: "Approve & save"
            prominent: true
            enabled: section.memory.canApprove
            onClicked: section.memory.approve()
        }
    }

    MacSettingCard {
        title: "Chat history"
        MacPaperButton {
            objectName: "deleteAllChats"
            text: "Delete all chats\u2026"
            destructive: true
            enabled: section.memory.canDeleteChats
            onClicked: section.memory.confirming = true
        }
    }

    Dialog {
        id: confirmation
        objectName: "deleteAllDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        // A fixed width, as the other confirmations have: the button box's implicit width would
        // otherwise follow the dialog's.
        width: 400
        modal: true
        title: "Delete all chats and their attachments?"
        visible: section.memory.confirming
        onClosed: section.memory.confirming = false
        contentItem: Text {
            text: "This cannot be undone. Models and approved memories are kept."
            color: VelmioMacApp.paper.ink
            wrapMode: Text.Wrap
            font: VelmioMacApp.paper.body
        }
        footer: DialogButtonBox {
            MacPaperButton {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
                onClicked: confirmation.close()
            }
            MacPaperButton {
                objectName: "deleteAllConfirm"
                text: "Delete All Chats"
                destructive: true
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole // qmllint disable type
                onClicked: {
                    confirmation.close()
                    section.memory.deleteAllChats()
                }
            }
        }
    }
}
