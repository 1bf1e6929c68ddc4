import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The models sheet's content.
ColumnLayout {
    id: view
    property string tab: "Chat"
    signal dismissed()

    spacing: 0

    MacSheetHeader {
        Layout.fillWidth: true
        title: "Your local models"
        onDismissed: view.dismissed()
    }
    MacSegments {
        Layout.preferredWidth: 420
        Layout.alignment: Qt.AlignHCenter
        Layout.bottomMargin: 18
        options: ["Chat", "Photos", "Voice"]
        selection: view.tab
        onChosen: option => view.tab = option
    }
    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        contentWidth: availableWidth
        contentHeight: content.implicitHeight + 48
        Loader {
            id: content
            x: 24
            y: 24
            width: parent.width - 48
            sourceComponent: view.tab === "Photos" ? photoTab : view.tab === "Chat" ? null : voiceTab
        }
    }
    Component { id: photoTab; ModelsPhotoTab { } }
    Component { id: voiceTab; ModelsVoiceTab { } }
}
