import QtQuick
import QtQuick.Layouts
import VelmioMac

// One message of the transcript: the user's as a tinted bubble on the right, the assistant's
// across the full width with its actions (copy, read aloud, regenerate) and time.
Item {
    id: row
    required property string messageId
    required property bool fromUser
    required property string richText
    required property bool interrupted
    required property bool showsActions
    required property bool isLast
    required property string time
    required property var attachments

    implicitHeight: block.implicitHeight
    // Links in the accent, which stands out from the paper in both appearances.
    readonly property string styledText: "<style>a { color: " + VelmioMacApp.paper.accent + "; }</style>" + richText

    Rectangle {
        id: block
        objectName: "messageBlock"
        readonly property real padding: row.fromUser ? 18 : 0
        anchors.right: parent.right
        // A user's bubble takes the text's natural width, leaving at least 70 free at its leading side.
        width: row.fromUser
            ? Math.min(Math.max(naturalWidth.implicitWidth + 1, row.attachments.length > 0 ? 260 : 0) + 2 * padding, row.width - 70)
            : row.width
        implicitHeight: column.implicitHeight + 2 * padding
        radius: 19
        color: row.fromUser ? VelmioMacApp.paper.bubble : "transparent"

        // A column whose text takes its width at once: laid out by a layout, it would first wrap
        // at no width at all, and a long reply would stand thousands of pixels tall until the
        // next polish, pushing the rows around it out of the transcript's drawn area.
        Column {
            id: column
            x: block.padding
            y: block.padding
            width: block.width - 2 * block.padding
            spacing: 10

            Repeater {
                model: row.attachments
                Item {
                    required property var modelData
                    implicitWidth: modelData.photo !== "" ? photo.width : label.implicitWidth
                    implicitHeight: modelData.photo !== "" ? photo.height : label.implicitHeight
                    // Fitted within 260 x 200 and rounded to a radius of 12 where it is drawn.
                    Image {
                        id: photo
                        objectName: "photo"
                        visible: parent.modelData.photo !== ""
                        source: visible ? VelmioMacApp.paper.photoSource(parent.modelData.photo) : ""
                        width: implicitWidth / VelmioMacApp.paper.photoScale
                        height: implicitHeight / VelmioMacApp.paper.photoScale
                    }
                    MacLabel {
                        id: label
                        visible: parent.modelData.photo === ""
                        title: parent.modelData.name
                        iconName: "doc.text"
                    }
                }
            }

            Text {
                id: naturalWidth
                visible: false
                text: row.styledText
                textFormat: Text.RichText
                font: messageText.font
            }
            TextEdit {
                id: messageText
                objectName: "messageText"
                width: column.width
                text: row.styledText
                textFormat: TextEdit.RichText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: VelmioMacApp.paper.ink
                selectionColor: Qt.rgba(VelmioMacApp.paper.accent.r, VelmioMacApp.paper.accent.g, VelmioMacApp.paper.accent.b, 0.4)
                font: VelmioMacApp.paper.lightFont(19)
                onLinkActivated: link => VelmioMacApp.workspace.openLink(link)
            }

            Text {
                objectName: "interruptedNote"
                visible: row.interrupted
                text: "Reply interrupted"
                color: VelmioMacApp.paper.mutedInk
                font: VelmioMacApp.paper.caption
            }

            RowLayout {
                objectName: "replyActions"
                visible: row.showsActions
                MacIconButton {
                    title: "Copy reply"
                    iconName: "doc.on.doc"
                    onClicked: VelmioMacApp.workspace.copyReply(row.messageId)
                }
                MacIconButton {
                    objectName: "readAloud"
                    title: "Read aloud"
                    iconName: "speaker.wave.2"
                    enabled: VelmioMacApp.workspace.transcript.canReadAloud
                    onClicked: VelmioMacApp.workspace.readAloud(row.messageId)
                }
                MacIconButton {
                    objectName: "regenerate"
                    visible: row.isLast
                    title: "Regenerate reply"
                    iconName: "arrow.clockwise"
                    enabled: VelmioMacApp.workspace.transcript.canRegenerate
                    onClicked: VelmioMacApp.workspace.regenerate()
                }
                Text {
                    text: row.time
                    color: VelmioMacApp.paper.mutedInk
                    font.pixelSize: 11
                }
            }
        }
    }
}
