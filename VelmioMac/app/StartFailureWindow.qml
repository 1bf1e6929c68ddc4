import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown in place of the main window when this start can't safely open the data; closing it
// ends the application. Its colours are given by the loader: the data that holds the user's
// appearance is not read.
ApplicationWindow {
    id: window
    objectName: "startFailureWindow"

    required property string message
    required property color paperColor
    required property color inkColor
    required property color cardColor

    title: "Velmio AI"
    width: 480
    height: content.implicitHeight + 48
    visible: true
    color: paperColor
    palette.window: paperColor
    palette.windowText: inkColor
    palette.button: cardColor
    palette.buttonText: inkColor
    palette.text: inkColor

    Shortcut {
        sequence: "Escape"
        onActivated: window.close()
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        Label {
            objectName: "startFailureMessage"
            Layout.fillWidth: true
            text: window.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: window.inkColor
        }
        Button {
            objectName: "startFailureQuit"
            Layout.alignment: Qt.AlignRight
            text: "Quit"
            onClicked: window.close()
        }
    }
}
