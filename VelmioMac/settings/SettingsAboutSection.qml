import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The About section: logo, name, tagline, version, links, the licences sheet and copyright.
Rectangle {
    id: section
    readonly property SettingsAbout about: VelmioMacApp.settings.about

    implicitHeight: column.implicitHeight + 48
    radius: 20
    color: VelmioMacApp.paper.card

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 22
        OfficialLogo { size: 96 }
        Text {
            text: "Velmio AI"
            color: VelmioMacApp.paper.ink
            font: VelmioMacApp.paper.title
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: section.about.tagline
            color: VelmioMacApp.paper.ink
            font: VelmioMacApp.paper.lightFont(22)
        }
        Text {
            objectName: "versionLine"
            text: section.about.versionLine
            color: VelmioMacApp.paper.mutedInk
            font: VelmioMacApp.paper.caption
        }
        RowLayout {
            spacing: 10
            Repeater {
                model: [
                    { label: "Website", url: section.about.websiteURL },
                    { label: "Privacy policy", url: section.about.privacyPolicyURL }
                ]
                Text {
                    id: link
                    required property var modelData
                    text: modelData.label
                    color: VelmioMacApp.paper.accent
                    font: VelmioMacApp.paper.body
                    Accessible.role: Accessible.Link
                    Accessible.name: modelData.label
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: Qt.openUrlExternally(link.modelData.url)
                    }
                }
            }
        }
        MacPaperButton {
            text: "Licenses & acknowledgments"
            onClicked: section.about.licenses = true
        }
        Text {
            text: section.about.copyright
            color: VelmioMacApp.paper.mutedInk
            font: VelmioMacApp.paper.caption
        }
    }

    Popup {
        objectName: "licensesSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        // 820 × 580, shrunk to fit: a popup cannot grow past its window as a sheet grows it.
        width: Math.min(820, parent ? parent.width - 20 : 820)
        height: Math.min(580, parent ? parent.height - 20 : 580)
        padding: 0
        modal: true
        visible: section.about.licenses
        onClosed: section.about.licenses = false
        background: Rectangle { color: VelmioMacApp.paper.paper; radius: 14; border.color: VelmioMacApp.paper.line }
        Loader {
            anchors.fill: parent
            active: section.about.sheet !== null
            sourceComponent: MacLicensesView {
                sheet: section.about.sheet // qmllint disable unqualified
                onDismissed: section.about.licenses = false // qmllint disable unqualified
            }
        }
    }
}
