import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The models sheet's Photos tab: what the optional photo model is for and costs, its
// download with progress and cancel, its removal, and the link to its page on the hub.
ModelsPaperCard {
    id: card
    readonly property PhotoTabState photo: VelmioMacApp.photoTab

    spacing: 16

    RowLayout {
        spacing: 10
        MacIcon {
            name: "photo"
            ink: VelmioMacApp.paper.ink
        }
        Text {
            objectName: "photoTitle"
            text: "Photo understanding"
            color: VelmioMacApp.paper.ink
            font: VelmioMacApp.paper.lightFont(25)
        }
    }
    Text {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: "Describe photos locally with SmolVLM. Small details may be missed. PDFs and text files work without this optional model."
        color: VelmioMacApp.paper.ink
        font: VelmioMacApp.paper.body
    }
    Text {
        text: "About 292 MB \u00b7 Estimated extra RAM: 0.5\u20131.5 GB"
        color: VelmioMacApp.paper.mutedInk
        font: VelmioMacApp.paper.figures
    }
    Text {
        objectName: "photoError"
        visible: card.photo.errorMessage !== ""
        Layout.fillWidth: true
        text: card.photo.errorMessage
        color: VelmioMacApp.paper.destructive
        font: VelmioMacApp.paper.body
        wrapMode: Text.Wrap
    }
    ColumnLayout {
        visible: card.photo.action === PhotoTabState.Progress
        Layout.fillWidth: true
        spacing: 10
        MacDownloadProgress {
            Layout.fillWidth: true
            progress: card.photo.progress
        }
        MacPaperButton {
            objectName: "photoCancel"
            text: "Cancel download"
            onClicked: card.photo.cancel()
        }
    }
    RowLayout {
        visible: card.photo.action === PhotoTabState.Downloaded
        spacing: 14
        MacLabel {
            objectName: "photoDownloaded"
            title: "Downloaded"
            iconName: "checkmark.circle"
        }
        MacPaperButton {
            objectName: "photoRemove"
            text: "Remove\u2026"
            destructive: true
            enabled: card.photo.removeEnabled
            onClicked: card.photo.askRemoval()
        }
    }
    MacPaperButton {
        objectName: "photoDownload"
        visible: card.photo.action === PhotoTabState.Download
        text: "Download photo model"
        prominent: true
        onClicked: card.photo.download()
    }
    Label {
        objectName: "photoLink"
        text: "Model details & terms"
        color: VelmioMacApp.paper.accent
        font.family: VelmioMacApp.paper.caption.family
        font.pixelSize: VelmioMacApp.paper.caption.pixelSize
        font.underline: true
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.photo.openDetails()
        }
    }
    Text {
        objectName: "photoOpenFailure"
        visible: card.photo.openFailure !== ""
        Layout.fillWidth: true
        text: card.photo.openFailure
        wrapMode: Text.Wrap
        color: VelmioMacApp.paper.destructive
        font: VelmioMacApp.paper.caption
    }
}
