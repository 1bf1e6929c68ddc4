import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The settings window's content: the section list, a divider and the chosen section.
Rectangle {
    id: view
    readonly property SettingsState settings: VelmioMacApp.settings

    implicitWidth: 780
    implicitHeight: 620
    color: VelmioMacApp.paper.paper

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            // 195 wide with its padding.
            Layout.preferredWidth: 155
            Layout.maximumWidth: 155
            Layout.fillHeight: true
            Layout.margins: 20
            spacing: 8

            RowLayout {
                Layout.bottomMargin: 24
                spacing: 10
                OfficialLogo { size: 32 }
                Text {
                    text: "Settings"
                    color: VelmioMacApp.paper.ink
                    font: VelmioMacApp.paper.lightFont(24)
                }
            }
            Repeater {
                model: view.settings.sections
                AbstractButton {
                    id: sectionButton
                    required property string modelData
                    readonly property bool chosen: view.settings.section === modelData // qmllint disable unqualified

                    objectName: "section" + modelData
                    Layout.fillWidth: true
                    padding: 13
                    text: modelData
                    Accessible.name: modelData
                    Accessible.selected: chosen
                    onClicked: view.settings.section = modelData // qmllint disable unqualified
                    contentItem: Text {
                        text: sectionButton.text
                        font: VelmioMacApp.paper.body
                        color: sectionButton.chosen ? VelmioMacApp.paper.onAccent : VelmioMacApp.paper.ink
                    }
                    background: Rectangle {
                        radius: 13
                        color: sectionButton.chosen ? VelmioMacApp.paper.accent : "transparent"
                        FocusRing { objectName: "focusRing"; control: sectionButton }
                    }
                }
            }
            Item { Layout.fillHeight: true }
            Text {
                text: "Make it your own."
                color: VelmioMacApp.paper.mutedInk
                font: VelmioMacApp.paper.caption
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: VelmioMacApp.paper.line
        }

        // Made anew for every section, so a new section shows from its top.
        Loader {
            // The pane's own size never feeds back into the row.
            Layout.preferredWidth: 584
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: pane
            active: true
            property string shown: view.settings.section
            onShownChanged: { active = false; active = true }
        }
    }

    Component {
        id: pane
        ScrollView {
            id: scroll
            objectName: "settingsPane"
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            ColumnLayout {
                width: scroll.availableWidth - 48
                x: 24
                y: 24
                spacing: 20
                Text {
                    objectName: "settingsHeading"
                    Layout.bottomMargin: 4
                    text: view.settings.pane // qmllint disable unqualified
                    color: VelmioMacApp.paper.ink
                    font: VelmioMacApp.paper.title
                }
                Loader {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 24
                    source: "Settings" + view.settings.pane + "Section.qml" // qmllint disable unqualified
                }
            }
        }
    }
}
