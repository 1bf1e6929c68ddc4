import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The models sheet's Chat tab: the heading, the memory line, the service's last error and one
// card per catalogue model with what can be done with it now.
ColumnLayout {
    id: tab
    required property ModelsSheetState sheet
    readonly property ChatModelCards chat: sheet.chat

    spacing: 16

    Text {
        text: tab.chat.heading
        color: VelmioMacApp.paper.ink
        font: VelmioMacApp.paper.lightFont(25)
    }
    Text {
        objectName: "memoryLine"
        text: tab.chat.memoryLine
        color: VelmioMacApp.paper.mutedInk
        font: VelmioMacApp.paper.caption
    }
    // Selectable, so that the message can be copied.
    TextEdit {
        objectName: "chatError"
        Layout.fillWidth: true
        visible: tab.chat.errorMessage !== ""
        text: tab.chat.errorMessage
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: VelmioMacApp.paper.destructive
        font: VelmioMacApp.paper.body
    }
    Text {
        objectName: "chatOpenFailure"
        Layout.fillWidth: true
        visible: tab.chat.openFailure !== ""
        text: tab.chat.openFailure
        wrapMode: Text.Wrap
        color: VelmioMacApp.paper.destructive
        font: VelmioMacApp.paper.caption
    }
    Repeater {
        model: tab.chat
        ModelsPaperCard {
            id: card
            required property int index
            required property string modelId
            required property string name
            required property string summary
            required property string downloadSize
            required property string ramDescription
            required property bool selected
            required property string badge
            required property bool progressShown
            required property bool progressDeterminate
            required property bool cancelShown
            required property string action
            required property bool actionProminent
            required property bool actionEnabled
            required property bool removeShown
            required property bool removeEnabled
            // Qt 6.4's qmllint does not see the file's ids from inside a delegate.
            readonly property ChatModelCards chat: tab.chat // qmllint disable unqualified

            objectName: "chatCard"
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: card.name
                    color: VelmioMacApp.paper.ink
                    font: VelmioMacApp.paper.lightFont(23)
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "cardBadge"
                    text: card.badge
                    color: VelmioMacApp.paper.ink
                    font: VelmioMacApp.paper.caption
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 5
                    bottomPadding: 5
                    background: Rectangle {
                        radius: height / 2
                        color: Qt.rgba(VelmioMacApp.paper.accent.r, VelmioMacApp.paper.accent.g,
                            VelmioMacApp.paper.accent.b, 0.14)
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                text: card.summary
                color: VelmioMacApp.paper.mutedInk
                font: VelmioMacApp.paper.body
                wrapMode: Text.Wrap
            }
            RowLayout {
                objectName: "cardFacts"
                Repeater {
                    model: [card.downloadSize, "\u00b7", card.ramDescription]
                    Text {
                        required property string modelData
                        text: modelData
                        color: VelmioMacApp.paper.ink
                        font: VelmioMacApp.paper.figures
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ModelsProgressBar {
                    objectName: "cardProgress"
                    visible: card.progressShown
                    Layout.fillWidth: true
                    Layout.maximumWidth: 220
                    indeterminate: !card.progressDeterminate
                    value: card.chat.progress
                }
                MacPaperButton {
                    objectName: "cardCancel"
                    visible: card.cancelShown
                    text: "Cancel"
                    onClicked: card.chat.cancel()
                }
                MacPaperButton {
                    objectName: "cardAction"
                    visible: card.action !== ""
                    text: card.action
                    prominent: card.actionProminent
                    enabled: card.actionEnabled
                    onClicked: card.chat.act(card.index)
                }
                MacPaperButton {
                    objectName: "cardRemove"
                    visible: card.removeShown
                    text: "Remove\u2026"
                    destructive: true
                    enabled: card.removeEnabled
                    onClicked: card.chat.askRemoval(card.index)
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "cardLink"
                    text: "Model details & terms"
                    color: VelmioMacApp.paper.accent
                    font.family: VelmioMacApp.paper.caption.family
                    font.pixelSize: VelmioMacApp.paper.caption.pixelSize
                    font.underline: true
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: card.chat.openLink(card.index)
                    }
                }
            }
            Text {
                objectName: "cardDetail"
                Layout.fillWidth: true
                visible: card.progressShown
                text: card.chat.detail
                color: VelmioMacApp.paper.mutedInk
                font: VelmioMacApp.paper.caption
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "cardTransfer"
                visible: card.progressShown
                text: card.chat.transferLine
                color: VelmioMacApp.paper.mutedInk
                font.family: "monospace"
                font.pixelSize: 12
            }
        }
    }
}
