import QtQuick
import QtQuick.Layouts

// The voice conversation sheet's content.
ColumnLayout {
    signal dismissed()

    MacSheetHeader {
        Layout.fillWidth: true
        title: "Voice conversation"
        onDismissed: parent.dismissed()
    }
    Item { Layout.fillHeight: true }
}
