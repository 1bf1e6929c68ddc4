import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The composer: model status, error line, import note, attachment chips, the input row
// (attach, message field, stop / send / voice) and the footer.
ColumnLayout {
    spacing: 10

    RowLayout {
        objectName: "modelStatus"
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 8
        visible: VelmioMacApp.workspace.composer.statusShown
        spacing: 10
        BusyIndicator {
            visible: VelmioMacApp.workspace.composer.statusBusy
            running: visible
            implicitWidth: 18
            implicitHeight: 18
        }
        Text {
            objectName: "statusText"
            text: VelmioMacApp.workspace.composer.statusText
            color: VelmioMacApp.paper.mutedInk
            font: VelmioMacApp.paper.caption
        }
        Item { Layout.fillWidth: true }
        AbstractButton {
            id: statusModels
            objectName: "statusModels"
            onClicked: VelmioMacApp.workspace.openModels()
            background: Rectangle {
                radius: 6
                color: "transparent"
                FocusRing { objectName: "focusRing"; control: statusModels }
            }
            contentItem: Text {
                text: "Models"
                color: VelmioMacApp.paper.mutedInk
                // The caption role, underlined while hovered.
                font.family: VelmioMacApp.paper.caption.family
                font.weight: VelmioMacApp.paper.caption.weight
                font.pixelSize: VelmioMacApp.paper.caption.pixelSize
                font.underline: statusModels.hovered
            }
        }
    }

    TextEdit {
        objectName: "errorLine"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        visible: VelmioMacApp.workspace.composer.errorLine !== ""
        text: VelmioMacApp.workspace.composer.errorLine
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: VelmioMacApp.paper.destructive
        font: VelmioMacApp.paper.caption
    }

    RowLayout {
        objectName: "importNote"
        Layout.leftMargin: 24
        visible: VelmioMacApp.workspace.composer.importing
        BusyIndicator {
            running: parent.visible
            implicitWidth: 18
            implicitHeight: 18
        }
        Text {
            text: "Reading attachment on this computer\u2026"
            color: VelmioMacApp.paper.ink
            font: VelmioMacApp.paper.caption
        }
    }

    ListView {
        objectName: "chips"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.preferredHeight: 40
        visible: VelmioMacApp.workspace.composer.attachments.length > 0
        orientation: ListView.Horizontal
        spacing: 6
        model: VelmioMacApp.workspace.composer.attachments
        delegate: Rectangle {
            id: attachmentChip
            objectName: "attachmentChip"
            required property var modelData
            readonly property string name: modelData.name
            radius: 8
            color: VelmioMacApp.paper.card
            implicitWidth: chip.implicitWidth + 16
            implicitHeight: chip.implicitHeight + 16
            RowLayout {
                id: chip
                x: 8
                y: 8
                MacIcon { name: attachmentChip.modelData.icon }
                Text {
                    text: attachmentChip.modelData.name
                    color: VelmioMacApp.paper.ink
                    maximumLineCount: 1
                    font: VelmioMacApp.paper.caption
                }
                AbstractButton {
                    id: removeChip
                    implicitWidth: 22
                    implicitHeight: 22
                    Accessible.name: "Remove " + attachmentChip.modelData.name
                    background: Rectangle {
                        radius: 11
                        color: "transparent"
                        FocusRing { objectName: "focusRing"; control: removeChip }
                    }
                    onClicked: VelmioMacApp.workspace.composer.removeAttachment(attachmentChip.modelData.id)
                    contentItem: MacIcon { name: "xmark.circle.fill"; knockout: VelmioMacApp.paper.card }
                }
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        implicitHeight: input.implicitHeight + 24
        radius: 20
        color: VelmioMacApp.paper.card

        RowLayout {
            id: input
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10

            // The shown stop, send or voice button takes the focus; with none enabled, the next
            // control after the composer does.
            function focusAction(reason: int) {
                for (const button of [stopButton, sendButton, voiceButton]) {
                    if (button.visible && button.enabled) {
                        button.forceActiveFocus(reason)
                        return
                    }
                }
                voiceButton.nextItemInFocusChain(true).forceActiveFocus(reason)
            }
            function focusBeforeAction() {
                if (attachButton.enabled)
                    attachButton.forceActiveFocus(Qt.BacktabFocusReason)
                else
                    field.forceActiveFocus(Qt.BacktabFocusReason)
            }

            MacIconButton {
                id: attachButton
                objectName: "attach"
                Layout.alignment: Qt.AlignBottom
                title: "Attach files (Ctrl+Shift+O)"
                iconName: "plus"
                enabled: VelmioMacApp.workspace.composer.canAttach
                onClicked: VelmioMacApp.workspace.composer.attach()
                Keys.onTabPressed: input.focusAction(Qt.TabFocusReason)
                Keys.onBacktabPressed: field.forceActiveFocus(Qt.BacktabFocusReason)
            }

            ScrollView {
                objectName: "messageScroll"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                // The padding stays outside the scrolled lines, and at most six whole lines of the
                // field's own layout show, so that no line is cut when it scrolls.
                topPadding: 7
                bottomPadding: 7
                Layout.preferredHeight: Math.min(field.implicitHeight, 6 * field.contentHeight / Math.max(1, field.lineCount))
                    + topPadding + bottomPadding
                TextArea {
                    id: field
                    objectName: "messageField"
                    topPadding: 0
                    bottomPadding: 0
                    leftPadding: 0
                    rightPadding: 0
                    background: null
                    wrapMode: TextEdit.Wrap
                    color: VelmioMacApp.paper.ink
                    placeholderText: VelmioMacApp.workspace.composer.placeholder
                    placeholderTextColor: VelmioMacApp.paper.mutedInk
                    text: VelmioMacApp.workspace.composer.draft
                    onTextChanged: if (text !== VelmioMacApp.workspace.composer.draft) VelmioMacApp.workspace.composer.draft = text
                    onActiveFocusChanged: VelmioMacApp.workspace.composer.composerFocused = activeFocus
                    Keys.onReturnPressed: event => {
                        if (event.modifiers & Qt.ShiftModifier) {
                            event.accepted = false
                        } else {
                            VelmioMacApp.workspace.composer.send()
                        }
                    }
                    Keys.onEnterPressed: event => VelmioMacApp.workspace.composer.send()
                    // Tab and Shift+Tab move the focus instead of typing a tab: Tab on to the attach
                    // button, then the stop, send or voice button, before it leaves the composer.
                    Keys.onTabPressed: {
                        if (attachButton.enabled)
                            attachButton.forceActiveFocus(Qt.TabFocusReason)
                        else
                            input.focusAction(Qt.TabFocusReason)
                    }
                    Keys.onBacktabPressed: attachButton.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    Connections {
                        target: VelmioMacApp.workspace.composer
                        function onComposerFocusedChanged() {
                            if (VelmioMacApp.workspace.composer.composerFocused)
                                field.forceActiveFocus()
                        }
                    }
                }
            }

            MacIconButton {
                id: stopButton
                objectName: "stopButton"
                Layout.alignment: Qt.AlignBottom
                visible: VelmioMacApp.workspace.composer.actionButton === ComposerState.Stop
                title: "Stop reply (Ctrl+.)"
                iconName: "stop.fill"
                onClicked: VelmioMacApp.workspace.stopReply()
                Keys.onBacktabPressed: input.focusBeforeAction()
            }
            MacIconButton {
                id: sendButton
                objectName: "sendButton"
                Layout.alignment: Qt.AlignBottom
                visible: VelmioMacApp.workspace.composer.actionButton === ComposerState.Send
                title: "Send message (Ctrl+Return)"
                iconName: "arrow.up"
                enabled: VelmioMacApp.workspace.composer.canSend
                ink: VelmioMacApp.paper.onAccent
                fill: VelmioMacApp.paper.accent
                onClicked: VelmioMacApp.workspace.composer.send()
                Keys.onBacktabPressed: input.focusBeforeAction()
                Shortcut {
                    sequence: "Ctrl+Return"
                    enabled: VelmioMacApp.workspace.composer.canSend
                    onActivated: VelmioMacApp.workspace.composer.send()
                }
            }
            MacIconButton {
                id: voiceButton
                objectName: "voiceButton"
                Layout.alignment: Qt.AlignBottom
                visible: VelmioMacApp.workspace.composer.actionButton === ComposerState.Voice
                title: "Voice conversation"
                iconName: "waveform"
                ink: VelmioMacApp.paper.onAccent
                fill: VelmioMacApp.paper.accent
                onClicked: VelmioMacApp.workspace.openVoice()
                Keys.onBacktabPressed: input.focusBeforeAction()
            }
        }
    }

    Text {
        Layout.fillWidth: true
        Layout.bottomMargin: 18
        horizontalAlignment: Text.AlignHCenter
        text: "AI can make mistakes.  \u2022  Return to send \u00b7 Shift\u2013Return for a new line"
        color: VelmioMacApp.paper.mutedInk
        font.pixelSize: 11
    }
}
