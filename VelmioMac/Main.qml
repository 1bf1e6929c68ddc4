import QtQuick
import QtQuick.Controls
import QtQuick.Window

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Velmio AI"
    width: 1160
    height: 780
    minimumWidth: 820
    minimumHeight: 580
    visible: true
    color: paper.paper
    font.family: paper.fontFamily
    font.weight: Font.Light
    font.pixelSize: paper.bodySize
    palette.window: paper.paper
    palette.windowText: paper.ink
    palette.base: paper.card
    palette.text: paper.ink
    palette.button: paper.card
    palette.buttonText: paper.ink
    palette.highlight: paper.accent
    palette.link: paper.accent
    palette.highlightedText: paper.onAccent
    palette.toolTipBase: paper.card
    palette.toolTipText: paper.ink

    menuBar: MenuBar {
        objectName: "menuBar"
        Menu {
            title: "File"
            Action {
                text: "New Chat"
                shortcut: "Ctrl+N"
                enabled: commands.newChatEnabled
                onTriggered: commands.newChat()
            }
            MenuSeparator {}
            Action {
                text: "Settings\u2026"
                shortcut: "Ctrl+,"
                onTriggered: settingsWindow.show()
            }
            Action {
                text: "Quit"
                shortcut: StandardKey.Quit
                onTriggered: Qt.quit()
            }
        }
        Menu {
            title: "Edit"
            Action {
                text: "Find a Chat"
                shortcut: "Ctrl+F"
                onTriggered: commands.findChat()
            }
            Action {
                text: "Attach Files\u2026"
                shortcut: "Ctrl+Shift+O"
                onTriggered: commands.attachFiles()
            }
        }
        Menu {
            title: "AI"
            Action {
                text: "Manage Models\u2026"
                shortcut: "Ctrl+Shift+M"
                onTriggered: commands.manageModels()
            }
            Action {
                text: "Voice Conversation\u2026"
                shortcut: "Ctrl+Shift+V"
                onTriggered: commands.voiceConversation()
            }
            MenuSeparator {}
            Action {
                text: "Stop Reply"
                shortcut: "Ctrl+."
                enabled: commands.stopReplyEnabled
                onTriggered: commands.stopReply()
            }
            Action {
                text: "Unload Chat Model"
                enabled: commands.unloadEnabled
                onTriggered: commands.unloadChatModel()
            }
        }
        Menu {
            title: "Help"
            Action {
                text: "Velmio AI Website"
                onTriggered: Qt.openUrlExternally(commands.websiteURL())
            }
            Action {
                text: "Privacy Policy"
                onTriggered: Qt.openUrlExternally(commands.privacyPolicyURL())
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
        visible: navigation.models
        onClosed: navigation.models = false
        background: Rectangle { color: paper.paper; radius: 14; border.color: paper.line }
        MacModelsView {
            anchors.fill: parent
            onDismissed: navigation.models = false
        }
    }

    Popup {
        objectName: "voiceSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(560, window.width - 80)
        height: Math.min(560, window.height - 80)
        modal: true
        visible: navigation.voice
        onClosed: navigation.voice = false
        background: Rectangle { color: paper.paper; radius: 14; border.color: paper.line }
        MacVoiceView {
            anchors.fill: parent
            onDismissed: navigation.voice = false
        }
    }

    Window {
        id: settingsWindow
        objectName: "settingsWindow"
        title: "Settings"
        width: 760
        height: 560
        color: paper.paper
        MacSettingsView { anchors.fill: parent }
    }

    Component.onCompleted: application.contentShown()
}
