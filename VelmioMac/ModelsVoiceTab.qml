import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The models sheet's Voice tab. Without a voice service no pack is installed: only the two pack
// cards show, and nothing can be downloaded.
ColumnLayout {
    spacing: 18

    Repeater {
        model: [
            { title: "Pocket voices", note: "Eponine & Azelma \u00b7 About 237 MB" },
            { title: "Kokoro voices", note: "Heart, Bella, Michael, Puck & Fenrir \u00b7 About 354 MB" }
        ]
        ModelsPaperCard {
            id: pack
            required property var modelData
            spacing: 12

            MacLabel {
                title: pack.modelData.title
                iconName: "waveform"
            }
            Text {
                text: pack.modelData.note
                color: VelmioMacApp.paper.mutedInk
                font: VelmioMacApp.paper.body
            }
            MacPaperButton {
                text: "Download voices"
                prominent: true
                enabled: false
            }
        }
    }
}
