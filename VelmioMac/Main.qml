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
        width: Math.min(760, window.width - 80)
        height: Math.min(640, window.height - 80)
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
        width: Math.min(560, window.width - 80)
        height: Math.min(560, window.height - 80)
        modal: true
        visible: VelmioMacApp.navigation.voice
        onClosed: VelmioMacApp.navigation.voice = false
        background: Rectangle { color: VelmioMacApp.paper.paper; radius: 14; border.color: VelmioMacApp.paper.line }
        MacVoiceView {
            anchors.fill: parent
            onDismissed: VelmioMacApp.navigation.voice = false
        }
    }

    // Kept above the main window (its transient parent); opens on "General" every time.
    Window {
        id: settingsWindow
        objectName: "settingsWindow"
        title: "Settings"
        transientParent: window
        width: 780
        height: 620
        minimumWidth: 780
        maximumWidth: 780
        minimumHeight: 620
        maximumHeight: 620
        color: VelmioMacApp.paper.paper
        onVisibleChanged: if (visible) VelmioMacApp.settings.opened()
        MacSettingsView { anchors.fill: parent }
        Shortcut {
            sequence: "Ctrl+W"
            onActivated: settingsWindow.close()
        }
        // Escape belongs to the licences sheet and the confirmation while they are open.
        Shortcut {
            sequence: "Escape"
            enabled: !VelmioMacApp.settings.about.licenses && !VelmioMacApp.settings.memory.confirming
            onActivated: settingsWindow.close()
        }
    }

    Component.onCompleted: VelmioMacApp.contentShown()
}
