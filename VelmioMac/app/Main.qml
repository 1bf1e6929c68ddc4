import QtQuick
import QtQuick.Controls
import QtQuick.Window
import VelmioMac

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Velmio AI"
    width: 1160
    height: 780
    minimumWidth: 820
    minimumHeight: 580
    visible: true
    color: VelmioMacApp.paper.paper
    font: VelmioMacApp.paper.body
    palette.window: VelmioMacApp.paper.paper
    palette.windowText: VelmioMacApp.paper.ink
    palette.base: VelmioMacApp.paper.card
    palette.text: VelmioMacApp.paper.ink
    palette.button: VelmioMacApp.paper.card
    palette.buttonText: VelmioMacApp.paper.ink
    palette.highlight: VelmioMacApp.paper.accent
    palette.link: VelmioMacApp.paper.accent
    palette.highlightedText: VelmioMacApp.paper.onAccent
    palette.toolTipBase: VelmioMacApp.paper.card
    palette.toolTipText: VelmioMacApp.paper.ink
    // Hairlines; scroll bar handles, and pressed ones.
    palette.midlight: VelmioMacApp.paper.line
    palette.mid: Qt.rgba(VelmioMacApp.paper.ink.r, VelmioMacApp.paper.ink.g, VelmioMacApp.paper.ink.b, 0.45)
    palette.dark: Qt.rgba(VelmioMacApp.paper.ink.r, VelmioMacApp.paper.ink.g, VelmioMacApp.paper.ink.b, 0.6)
    palette.shadow: "black"
    palette.placeholderText: VelmioMacApp.paper.mutedInk
    // The header and footer of Qt's own file picker, where the desktop offers none.
    palette.light: VelmioMacApp.paper.card

    menuBar: MenuBar {
        objectName: "menuBar"
        Menu {
            title: "File"
            Action {
                text: "New Chat"
                shortcut: "Ctrl+N"
                enabled: VelmioMacApp.commands.newChatEnabled
                onTriggered: VelmioMacApp.commands.newChat()
            }
            MenuSeparator {}
            Action {
                text: "Settings\u2026"
                shortcut: "Ctrl+,"
                onTriggered: settingsWindow.show()
            }
            Action {
                text: "Quit"
                shortcut: "Ctrl+Q"
                onTriggered: Qt.quit()
            }
        }
        Menu {
            title: "Edit"
            // The standard text actions act on the text field that has (or last had) the focus.
            // Qt 6.4's qmllint does not know StandardKey.
            Action {
                text: "Undo"
                shortcut: StandardKey.Undo // qmllint disable unqualified
                enabled: VelmioMacApp.editing.undoEnabled
                onTriggered: VelmioMacApp.editing.undo()
            }
            Action {
                text: "Redo"
                shortcut: StandardKey.Redo // qmllint disable unqualified
                enabled: VelmioMacApp.editing.redoEnabled
                onTriggered: VelmioMacApp.editing.redo()
            }
            MenuSeparator {}
            Action {
                text: "Cut"
                shortcut: StandardKey.Cut // qmllint disable unqualified
                enabled: VelmioMacApp.editing.cutEnabled
                onTriggered: VelmioMacApp.editing.cut()
            }
            Action {
                text: "Copy"
                shortcut: StandardKey.Copy // qmllint disable unqualified
                enabled: VelmioMacApp.editing.copyEnabled
                onTriggered: VelmioMacApp.editing.copy()
            }
            Action {
                text: "Paste"
                shortcut: StandardKey.Paste // qmllint disable unqualified
                enabled: VelmioMacApp.editing.pasteEnabled
                onTriggered: VelmioMacApp.editing.paste()
            }
            Action {
                text: "Select All"
                shortcut: StandardKey.SelectAll // qmllint disable unqualified
                enabled: VelmioMacApp.editing.selectAllEnabled
                onTriggered: VelmioMacApp.editing.selectAll()
            }
            MenuSeparator {}
            Action {
                text: "Find a Chat"
                shortcut: "Ctrl+F"
                onTriggered: VelmioMacApp.commands.findChat()
            }
            Action {
                text: "Attach Files\u2026"
                shortcut: "Ctrl+Shift+O"
                onTriggered: VelmioMacApp.commands.attachFiles()
            }
        }
        Menu {
            title: "AI"
            Action {
                text: "Manage Models\u2026"
                shortcut: "Ctrl+Shift+M"
                onTriggered: VelmioMacApp.commands.manageModels()
            }
            Action {
                text: "Voice Conversation\u2026"
                shortcut: "Ctrl+Shift+V"
                onTriggered: VelmioMacApp.commands.voiceConversation()
            }
            MenuSeparator {}
            Action {
                text: "Stop Reply"
                shortcut: "Ctrl+."
                enabled: VelmioMacApp.commands.stopReplyEnabled
                onTriggered: VelmioMacApp.commands.stopReply()
            }
            Action {
                text: "Unload Chat Model"
                enabled: VelmioMacApp.commands.unloadEnabled
                onTriggered: VelmioMacApp.commands.unloadChatModel()
            }
        }
        Menu {
            title: "Help"
            Action {
                text: "Velmio AI Website"
                onTriggered: Qt.openUrlExternally(VelmioMacApp.commands.websiteURL())
            }
            Action {
                text: "Privacy Policy"
                onTriggered: Qt.openUrlExternally(VelmioMacApp.commands.privacyPolicyURL())
            }
        }
    }

    MacWorkspace {
        objectName: "workspace"
        anchors.fill: parent
        onSettingsRequested: settingsWindow.show()
    }

    Popup {
        objectName: "modelsSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        // 760 × 650, shrunk to fit: a popup cannot grow past its window as a sheet grows it.
        width: Math.min(760, window.width - 80)
        height: Math.min(650, window.height - 80)
        modal: true
        visible: VelmioMacApp.navigation.models
        onClosed: VelmioMacApp.navigation.models = false
        background: Rectangle { color: VelmioMacApp.paper.paper; radius: 14; border.color: VelmioMacApp.paper.line }
        MacModelsView {
            anchors.fill: parent
            onDismissed: VelmioMacApp.navigation.models = false
        }
    }

    Popup {
        objectName: "voiceSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(640, window.width - 80)
        height: Math.min(620, window.height - 80)
        modal: true
        visible: VelmioMacApp.navigation.voice
        onClosed: VelmioMacApp.navigation.voice = false
        background: Rectangle { color: VelmioMacApp.paper.paper; radius: 14; border.color: VelmioMacApp.paper.line }
        MacVoiceView {
            anchors.fill: parent
            onDismissed: VelmioMacApp.navigation.voice = false
        }
    }

    // A child of the main window, kept above it; opens on "General" every time and closes with
    // this desktop's close keys or Escape.
    Window {
        id: settingsWindow
        objectName: "settingsWindow"
        title: "Settings"
        transientParent: window
        flags: Qt.Dialog
        width: 780
        height: 620
        minimumWidth: 780
        maximumWidth: 780
        minimumHeight: 620
        maximumHeight: 620
        color: VelmioMacApp.paper.paper
        palette: window.palette
        onVisibleChanged: if (visible) VelmioMacApp.settings.opened()
        MacSettingsView { anchors.fill: parent }
        Shortcut {
            objectName: "settingsClose"
            sequences: [StandardKey.Close] // qmllint disable unqualified
            onActivated: settingsWindow.close()
        }
        // Escape belongs to the licences sheet and the confirmation while they are open.
        Shortcut {
            objectName: "settingsEscape"
            sequence: "Escape"
            enabled: !VelmioMacApp.settings.about.licenses && !VelmioMacApp.settings.memory.confirming
            onActivated: settingsWindow.close()
        }
    }

    Component.onCompleted: {
        VelmioMacApp.editing.follow(window)
        VelmioMacApp.contentShown()
    }
}
