import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The sheet "Licenses & acknowledgments": the searchable list of notices and the chosen one.
Rectangle {
    id: view
    required property SettingsLicenses sheet
    signal dismissed()

    color: VelmioMacApp.paper.paper

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        MacSheetHeader {
            Layout.fillWidth: true
            title: "Licenses & acknowledgments"
            onDismissed: view.dismissed()
        }
        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ColumnLayout {
                SplitView.minimumWidth: 190
                SplitView.preferredWidth: 240
                SplitView.maximumWidth: 290
                TextField {
                    objectName: "licenseSearch"
                    Layout.fillWidth: true
                    Layout.margins: 12
                    placeholderText: "Find a license"
                    placeholderTextColor: VelmioMacApp.paper.mutedInk
                    color: VelmioMacApp.paper.ink
                    background: Rectangle {
                        radius: 8
                        color: VelmioMacApp.paper.card
                        border.color: VelmioMacApp.paper.line
                    }
                    text: view.sheet.search
                    onTextEdited: view.sheet.search = text
                }
                ListView {
                    objectName: "licenseList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: view.sheet.titles
                    delegate: ItemDelegate {
                        id: row
                        required property int index
                        required property string modelData
                        width: ListView.view.width
                        onActiveFocusChanged: if (activeFocus) ListView.view.positionViewAtIndex(index, ListView.Contain)
                        text: modelData
                        font.pixelSize: 13
                        highlighted: view.sheet !== null && view.sheet.selected === modelData // qmllint disable unqualified
                        onClicked: view.sheet.selected = modelData // qmllint disable unqualified
                        contentItem: Text {
                            text: row.text
                            font: row.font
                            elide: Text.ElideRight
                            color: row.highlighted ? VelmioMacApp.paper.onAccent : VelmioMacApp.paper.ink
                        }
                        background: Rectangle {
                            color: row.highlighted ? VelmioMacApp.paper.accent : "transparent"
                        }
                    }
                }
            }
            ScrollView {
                id: detail
                SplitView.minimumWidth: 350
                contentWidth: availableWidth
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                ColumnLayout {
                    visible: view.sheet.showsNotice
                    x: 24
                    y: 24
                    width: detail.availableWidth - 48
                    spacing: 16
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: view.sheet.noticeTitle
                        color: VelmioMacApp.paper.ink
                        font: VelmioMacApp.paper.lightFont(24)
                    }
                    Text {
                        visible: view.sheet.noticeLink !== ""
                        text: "Original source"
                        color: VelmioMacApp.paper.accent
                        font.underline: true
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: Qt.openUrlExternally(view.sheet.noticeLink)
                        }
                    }
                    TextEdit {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 24
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        text: view.sheet.noticeText
                        color: VelmioMacApp.paper.ink
                        font.pixelSize: 13
                    }
                }
                Text {
                    objectName: "licenseNote"
                    visible: !view.sheet.showsNotice
                    padding: 30
                    text: view.sheet.note
                    color: VelmioMacApp.paper.mutedInk
                    font: VelmioMacApp.paper.body
                }
            }
        }
    }
}
