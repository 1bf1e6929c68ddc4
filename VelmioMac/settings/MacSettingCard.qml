import QtQuick
import QtQuick.Layouts
import VelmioMac

// A titled card: the title above the content, padded 22, on the card colour.
Rectangle {
    id: card
    property string title
    default property alias content: body.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 44
    radius: 20
    color: VelmioMacApp.paper.card

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 22
        spacing: 17
        Text {
            text: card.title
            color: VelmioMacApp.paper.ink
            font: VelmioMacApp.paper.lightFont(22)
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
        }
    }
}
