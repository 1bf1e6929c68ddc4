import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// A non-chat download's progress: the bar, the last report's detail and the bytes done with
// the current speed, which the state redraws once a second while this view is shown.
ColumnLayout {
    id: view
    required property DownloadProgressState progress

    spacing: 7

    Binding {
        target: view.progress
        property: "shown"
        value: view.visible
    }
    ModelsProgressBar {
        objectName: "downloadBar"
        Layout.fillWidth: true
        indeterminate: !view.progress.determinate
        value: view.progress.value
    }
    Text {
        objectName: "downloadDetail"
        Layout.fillWidth: true
        text: view.progress.detail
        color: VelmioMacApp.paper.ink
        font: VelmioMacApp.paper.caption
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "downloadTransfer"
        text: view.progress.transferLine
        color: VelmioMacApp.paper.ink
        font.family: "monospace"
        font.pixelSize: 12
    }
}
