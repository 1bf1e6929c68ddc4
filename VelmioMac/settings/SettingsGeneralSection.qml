import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The General section: the user's profile, the paper and accent, and where the data lives.
ColumnLayout {
    id: section
    readonly property SettingsProfile profile: VelmioMacApp.settings.profile

    spacing: 20

    MacSettingCard {
        title: "About you"
        MacField {
            objectName: "userName"
            Layout.fillWidth: true
            title: "Your name"
            lines: 1
            text: section.profile.userName
            onTextChanged: if (text !== section.profile.userName) section.profile.userName = text
        }
        MacField {
            Layout.fillWidth: true
            title: "A little about you"
            lines: 3
            text: section.profile.userAbout
            onTextChanged: if (text !== section.profile.userAbout) section.profile.userAbout = text
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Your introduction stays here unless you save it as an approved memory."
            color: VelmioMacApp.paper.mutedInk
            font: VelmioMacApp.paper.caption
        }
    }

    MacSettingCard {
        title: "Appearance"
        MacPaperToggle {
            objectName: "lightPaperSwitch"
            Layout.fillWidth: true
            label: "Light paper"
            checked: section.profile.lightPaper
            onToggled: (checked) => section.profile.lightPaper = checked
        }
        Text {
            text: "Accent"
            color: VelmioMacApp.paper.mutedInk
            font: VelmioMacApp.paper.body
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: section.profile.accents
                AbstractButton {
                    id: accentButton
                    required property string modelData
                    readonly property bool marked: section.profile.accent === modelData // qmllint disable unqualified
                        && section.profile.accentChecked(modelData)

                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    topPadding: 8
                    bottomPadding: 8
                    Accessible.name: modelData
                    onClicked: section.profile.accent = modelData // qmllint disable unqualified
                    contentItem: ColumnLayout {
                        spacing: 7
                        Rectangle {
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: 28
                            implicitHeight: 28
                            radius: 14
                            color: section.profile.swatch(accentButton.modelData) // qmllint disable unqualified
                            Text {
                                anchors.centerIn: parent
                                visible: accentButton.marked
                                text: "\u2713"
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: Qt.rgba(0, 0, 0, 0.8)
                            }
                        }
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            text: accentButton.modelData
                            color: VelmioMacApp.paper.ink
                            font: VelmioMacApp.paper.caption
                        }
                    }
                    background: Rectangle {
                        radius: 10
                        color: accentButton.marked
                            ? Qt.rgba(VelmioMacApp.paper.ink.r, VelmioMacApp.paper.ink.g, VelmioMacApp.paper.ink.b, 0.07)
                            : "transparent"
                        FocusRing { objectName: "focusRing"; control: accentButton }
                    }
                }
            }
        }
    }

    MacSettingCard {
        title: "On this computer"
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Your chats, files, memories and models are stored locally. Download a model once, then chat offline."
            color: VelmioMacApp.paper.mutedInk
            font: VelmioMacApp.paper.body
        }
        MacPaperButton {
            objectName: "showLocalFiles"
            text: "Show local files"
            onClicked: section.profile.showLocalFiles()
        }
        Text {
            objectName: "localFilesFailure"
            Layout.fillWidth: true
            visible: section.profile.openFailure !== ""
            text: section.profile.openFailure
            wrapMode: Text.Wrap
            color: VelmioMacApp.paper.destructive
            font: VelmioMacApp.paper.caption
        }
    }
}
