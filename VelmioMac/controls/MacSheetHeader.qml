import QtQuick
import QtQuick.Layouts
import VelmioMac

// A sheet's title row with its "Done" button; Escape closes the sheet as "Done" does.
RowLayout {
    id: header
    property string title
    signal dismissed()

    Text {
        Layout.margins: 24
        text: header.title
        color: VelmioMacApp.paper.ink
        font: VelmioMacApp.paper.lightFont(26)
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
        sequence: "Escape"
        enabled: header.visible
        onActivated: header.dismissed()
    }
}
