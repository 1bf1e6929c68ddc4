import QtQuick
import QtQuick.Layouts
import VelmioMac

// The models sheet's card: the content over the full width, padded 20, on the sheet's card colour.
Rectangle {
    id: card
    default property alias content: body.data
    property alias spacing: body.spacing

    Layout.fillWidth: true
    implicitHeight: body.implicitHeight + 40
    radius: 24
    color: VelmioMacApp.paper.card

    ColumnLayout {
        id: body
        anchors.fill: parent
        anchors.margins: 20
    }
}
