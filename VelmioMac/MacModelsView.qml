import QtQuick
import QtQuick.Layouts

// The models sheet's content.
ColumnLayout {
    signal dismissed()

    MacSheetHeader {
        Layout.fillWidth: true
        title: "Your local models"
        onDismissed: parent.dismissed()
    }
    Item { Layout.fillHeight: true }
}
