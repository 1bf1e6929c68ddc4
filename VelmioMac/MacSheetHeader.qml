import QtQuick
import QtQuick.Layouts

// A sheet's title row with its "Done" button; Escape closes the sheet as "Done" does.
RowLayout {
    id: header
    property string title
    signal dismissed()

    Text {
        Layout.margins: 24
        text: header.title
        color: paper.ink
        font.family: paper.fontFamily
        font.weight: Font.Light
        font.pixelSize: 26
    }
    Item { Layout.fillWidth: true }
    MacPaperButton {
        Layout.margins: 24
        text: "Done"
        onClicked: header.dismissed()
    }
    // Only while the sheet shows: a hidden sheet's shortcut would take Escape from the window's
    // menus and dialogs.
    Shortcut {
        sequence: StandardKey.Cancel
        enabled: header.visible
        onActivated: header.dismissed()
    }
}
