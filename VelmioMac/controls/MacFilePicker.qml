import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The paper file picker, where the desktop gives Qt no file dialog of its own: one folder at a
// time, opening at `currentFolder` each time; several files by Ctrl-click, Shift-click or
// Ctrl+A; Up and Down move, Enter opens a folder or attaches, Escape cancels.
Dialog {
    id: picker
    property url currentFolder
    // What the files shown are, and their name patterns.
    property string kindsLabel
    property var patterns: []
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(640, parent.width - 48)
    height: Math.min(560, parent.height - 48)
    modal: true
    focus: true

    onAboutToShow: {
        folderModel.folder = currentFolder
        rows.currentIndex = -1
    }
    onOpened: rows.forceActiveFocus()

    // The files selected, in the rows' order.
    function files(): list<url> {
        return folderModel.selectedFiles()
    }
    function attach() {
        if (folderModel.selectionCount > 0)
            accept()
    }

    FilePickerFolder {
        id: folderModel
        nameFilters: picker.patterns
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            MacIconButton {
                objectName: "pickerUp"
                title: "Enclosing folder"
                iconName: "arrow.up"
                enabled: !folderModel.atTop
                onClicked: {
                    folderModel.goUp()
                    rows.currentIndex = -1
                }
            }
            Text {
                objectName: "pickerPath"
                Layout.fillWidth: true
                text: folderModel.folderPath
                elide: Text.ElideMiddle
                color: VelmioMacApp.paper.ink
                font: VelmioMacApp.paper.body
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 10
            color: VelmioMacApp.paper.card
            border.color: VelmioMacApp.paper.line
            clip: true

            ListView {
                id: rows
                objectName: "pickerRows"
                anchors.fill: parent
                anchors.margins: 4
                model: folderModel
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                keyNavigationEnabled: false
                ScrollBar.vertical: ScrollBar {}

                // Up and Down move and select (with Shift, extend); Ctrl+A takes every file.
                function step(by: int, extend: bool) {
                    if (count === 0)
                        return
                    const next = Math.max(0, Math.min(count - 1, currentIndex < 0 ? 0 : currentIndex + by))
                    currentIndex = next
                    positionViewAtIndex(next, ListView.Contain)
                    folderModel.choose(next, extend, false)
                }
                Keys.onUpPressed: event => step(-1, (event.modifiers & Qt.ShiftModifier) !== 0)
                Keys.onDownPressed: event => step(1, (event.modifiers & Qt.ShiftModifier) !== 0)
                // Enter or a double click: into a folder, or the selection attached.
                function activate(row: int) {
                    if (folderModel.isFolder(row)) {
                        folderModel.openFolder(row)
                        currentIndex = -1
                    } else {
                        picker.attach()
                    }
                }
                Keys.onReturnPressed: activate(currentIndex)
                Keys.onEnterPressed: activate(currentIndex)
                Keys.onPressed: event => {
                    if (event.matches(StandardKey.SelectAll)) {
                        folderModel.selectAll()
                        event.accepted = true
                    }
                }

                delegate: Rectangle {
                    id: row
                    required property int index
                    required property string name
                    required property bool isFolder
                    required property bool selected
                    objectName: "pickerRow"
                    width: ListView.view.width
                    height: 34
                    radius: 7
                    color: selected ? Qt.rgba(VelmioMacApp.paper.accent.r, VelmioMacApp.paper.accent.g, VelmioMacApp.paper.accent.b, 0.32)
                        : "transparent"
                    border.width: ListView.isCurrentItem && ListView.view.activeFocus ? 1 : 0
                    border.color: VelmioMacApp.paper.accent

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8
                        MacIcon {
                            name: row.isFolder ? "folder" : "doc.text"
                            ink: VelmioMacApp.paper.mutedInk
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.name
                            elide: Text.ElideMiddle
                            color: VelmioMacApp.paper.ink
                            font: VelmioMacApp.paper.body
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: mouse => {
                            rows.currentIndex = row.index
                            rows.forceActiveFocus()
                            folderModel.choose(row.index, (mouse.modifiers & Qt.ShiftModifier) !== 0,
                                (mouse.modifiers & Qt.ControlModifier) !== 0)
                        }
                        // Qt 6.4's qmllint does not see the file's ids from inside the delegate's handlers.
                        onDoubleClicked: rows.activate(row.index) // qmllint disable unqualified
                    }
                }
            }

            Text {
                objectName: "pickerUnreadable"
                anchors.centerIn: parent
                visible: !folderModel.readable
                text: "This folder can't be read."
                color: VelmioMacApp.paper.mutedInk
                font: VelmioMacApp.paper.body
            }
        }

        Text {
            objectName: "pickerKinds"
            Layout.fillWidth: true
            text: "Shown: " + picker.kindsLabel
            elide: Text.ElideRight
            color: VelmioMacApp.paper.mutedInk
            font: VelmioMacApp.paper.caption
        }
    }

    // Without button roles, so that each closes the dialog once, through its own handler.
    footer: DialogButtonBox {
        MacPaperButton {
            objectName: "pickerCancel"
            text: "Cancel"
            onClicked: picker.reject()
        }
        MacPaperButton {
            objectName: "pickerAttach"
            text: "Attach"
            prominent: true
            enabled: folderModel.selectionCount > 0
            onClicked: picker.attach()
        }
    }
}
