import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The models sheet's Photos tab. Without a photo-model service only the description shows and
// nothing can be downloaded.
ModelsPaperCard {
    spacing: 16

    MacLabel {
        title: "Photo understanding"
        iconName: "photo"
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
        font: VelmioMacApp.paper.caption
    }
    MacPaperButton {
        text: "Download photo model"
        prominent: true
        enabled: false
    }
}
