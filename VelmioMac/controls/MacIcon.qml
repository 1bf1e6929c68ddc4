import QtQuick
import VelmioMac

// An icon by symbol name, centred in a 22 x 22 frame: a hand-drawn mark or a symbol of our own set.
Item {
    id: icon
    property string name
    property color ink: VelmioMacApp.paper.ink
    // The colour of the parts a filled symbol cuts out.
    property color knockout: "transparent"
    readonly property var drawing: VelmioMacApp.paper.iconDrawing(name)

    implicitWidth: 22
    implicitHeight: 22
    Accessible.ignored: true

    NotebookIcon {
        anchors.centerIn: parent
        visible: icon.drawing.mark !== ""
        mark: icon.drawing.mark
        ink: icon.ink
    }
    Image {
        anchors.centerIn: parent
        visible: icon.drawing.mark === ""
        width: icon.drawing.pointSize
        height: icon.drawing.pointSize
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        source: icon.drawing.mark === ""
            ? VelmioMacApp.paper.iconSource(icon.drawing.symbol, icon.ink, icon.drawing.semibold, icon.knockout) : ""
    }
}
