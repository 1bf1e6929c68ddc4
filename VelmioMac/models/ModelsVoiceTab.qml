import QtQuick
import QtQuick.Layouts
import VelmioMac

// The models sheet's Voice tab: the installed voices with the selected one and its preview,
// then the Pocket and the Kokoro pack cards and the speech-recognition card with their
// download, progress and removal.
ColumnLayout {
    id: tab
    readonly property VoiceTabState voices: VelmioMacApp.voiceTab

    spacing: 18

    ModelsPaperCard {
        objectName: "voiceListCard"
        visible: tab.voices.voiceListShown
        spacing: 14

        Text {
            text: "Your voice"
            color: VelmioMacApp.paper.ink
            font: VelmioMacApp.paper.lightFont(24)
        }
        GridLayout {
            objectName: "voiceGrid"
            Layout.fillWidth: true
            columns: 3
            columnSpacing: 12
            rowSpacing: 12
            Repeater {
                model: tab.voices.voices
                MacPaperButton {
                    required property var modelData
                    objectName: "voice-" + modelData.name
                    Layout.fillWidth: true
                    Layout.minimumWidth: 10
                    Layout.preferredWidth: 10
                    text: modelData.name
                    prominent: modelData.selected
                    Accessible.selected: modelData.selected
                    onClicked: VelmioMacApp.voiceTab.choose(modelData.id)
                }
            }
        }
        MacPaperButton {
            objectName: "previewButton"
            enabled: tab.voices.previewEnabled
            text: tab.voices.previewing ? "Stop preview" : "Preview voice"
            contentItem: MacLabel {
                title: tab.voices.previewing ? "Stop preview" : "Preview voice"
                iconName: tab.voices.previewing ? "stop.fill" : "play.fill"
            }
            onClicked: tab.voices.togglePreview()
        }
        Text {
            objectName: "voiceError"
            visible: tab.voices.errorMessage !== ""
            Layout.fillWidth: true
            text: tab.voices.errorMessage
            color: VelmioMacApp.paper.destructive
            font: VelmioMacApp.paper.caption
            wrapMode: Text.Wrap
        }
    }

    Repeater {
        model: [
            { card: tab.voices.pocket, name: "pocketCard", removal: "Pocket voices" },
            { card: tab.voices.kokoro, name: "kokoroCard", removal: "Kokoro voices" },
            { card: tab.voices.recognition, name: "recognitionCard", removal: "Speech recognition" }
        ]
        ModelsPaperCard {
            id: packCard
            required property var modelData
            readonly property VoicePackCard pack: modelData.card
            objectName: modelData.name
            spacing: 12

            RowLayout {
                spacing: 10
                MacIcon {
                    name: "waveform"
                }
                Text {
                    text: packCard.pack.title
                    color: VelmioMacApp.paper.ink
                    font: VelmioMacApp.paper.lightFont(24)
                }
            }
            Text {
                Layout.fillWidth: true
                text: packCard.pack.note
                color: VelmioMacApp.paper.mutedInk
                font: VelmioMacApp.paper.body
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "packError"
                visible: packCard.pack.errorText !== ""
                Layout.fillWidth: true
                text: packCard.pack.errorText
                color: VelmioMacApp.paper.destructive
                font: VelmioMacApp.paper.body
                wrapMode: Text.Wrap
            }
            ColumnLayout {
                visible: packCard.pack.action === VoicePackCard.Downloading
                Layout.fillWidth: true
                spacing: 10
                MacDownloadProgress {
                    Layout.fillWidth: true
                    progress: packCard.pack.progress
                }
                MacPaperButton {
                    objectName: "packCancel"
                    text: "Cancel"
                    onClicked: packCard.pack.cancel()
                }
            }
            RowLayout {
                visible: packCard.pack.action === VoicePackCard.Installed
                spacing: 14
                MacLabel {
                    objectName: "packDownloaded"
                    title: "Downloaded"
                    iconName: "checkmark.circle"
                }
                MacPaperButton {
                    objectName: "packRemove"
                    text: "Remove\u2026"
                    destructive: true
                    enabled: !packCard.pack.removing
                    onClicked: VelmioMacApp.models.askRemoval(packCard.modelData.removal)
                }
            }
            MacPaperButton {
                objectName: "packDownload"
                visible: packCard.pack.action === VoicePackCard.Absent
                text: packCard.pack.downloadText
                prominent: true
                enabled: !packCard.pack.removing
                onClicked: packCard.pack.download()
            }
        }
    }
}
