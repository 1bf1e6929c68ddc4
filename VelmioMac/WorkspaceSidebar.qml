import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The conversation sidebar: logo and name, "New chat", search, the "Chats" / "Archived" switch,
// the list with a menu per row, and the entries to the models sheet and the Settings window.
Rectangle {
    id: sidebar
    signal settingsRequested()

    color: Qt.rgba(paper.paper.r, paper.paper.g, paper.paper.b, 0.96)

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 10

        RowLayout {
            Layout.preferredHeight: 60
            Layout.fillWidth: true
            spacing: 10
            OfficialLogo { size: 36 }
            Text {
                Layout.fillWidth: true
                text: workspace.assistantTitle
                color: paper.ink
                font.family: paper.fontFamily
                font.weight: Font.Light
                font.pixelSize: 23
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }

        AbstractButton {
            objectName: "sidebarNewChat"
            Layout.fillWidth: true
            padding: 10
            enabled: workspace.newChatEnabled
            opacity: enabled ? 1 : 0.4
            onClicked: workspace.newChat()
            Accessible.name: "New chat"
            background: Rectangle { radius: 12; color: paper.card }
            contentItem: MacLabel { title: "New chat"; iconName: "square.and.pencil" }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: searchRow.implicitHeight + 20
            radius: 10
            color: paper.card
            RowLayout {
                id: searchRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 10
                MacIcon { name: "magnifyingglass" }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: "Search chats"
                    placeholderTextColor: paper.mutedInk
                    color: paper.ink
                    background: null
                    padding: 0
                    text: workspace.search
                    onTextEdited: workspace.search = text
                    onActiveFocusChanged: workspace.searchFocused = activeFocus
                    Connections {
                        target: workspace
                        function onSearchFocusedChanged() {
                            if (workspace.searchFocused)
                                searchField.forceActiveFocus()
                        }
                    }
                }
            }
        }

        MacSegments {
            objectName: "tabs"
            Layout.fillWidth: true
            options: ["Chats", "Archived"]
            selection: workspace.tabSelection
            onChosen: option => workspace.chooseTab(option)
        }

        ListView {
            id: list
            objectName: "chatList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 5
            model: workspace.chats
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            delegate: Item {
                id: row
                objectName: "chatRow"
                required property string conversationId
                required property string title
                required property bool pinned
                required property bool selected
                required property bool archived

                width: ListView.view.width
                implicitHeight: rowButton.implicitHeight

                AbstractButton {
                    id: rowButton
                    anchors.fill: parent
                    padding: 12
                    enabled: workspace.newChatEnabled
                    Accessible.name: row.title
                    onClicked: workspace.selectConversation(row.conversationId)
                    background: Rectangle {
                        radius: 10
                        color: row.selected ? Qt.rgba(paper.accent.r, paper.accent.g, paper.accent.b, 0.18) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        Item {
                            objectName: "pinMark"
                            visible: row.pinned
                            implicitWidth: 11
                            implicitHeight: 11
                            MacIcon {
                                anchors.centerIn: parent
                                name: "pin.fill"
                                scale: 11 / 17
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.title
                            color: paper.ink
                            font.family: paper.fontFamily
                            font.weight: Font.Light
                            font.pixelSize: paper.bodySize
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                        }
                    }
                }
                // Beside the row's button, so the button's disabled state does not reach the menu.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    onClicked: menu.popup()
                }
                Menu {
                    id: menu
                    objectName: "rowMenu"
                    MenuItem { objectName: "renameItem"; text: "Rename\u2026"; onTriggered: workspace.beginRename(row.conversationId) }
                    MenuItem { objectName: "pinItem"; text: workspace.pinTitle(row.pinned); onTriggered: workspace.togglePin(row.conversationId) }
                    MenuItem { objectName: "archiveItem"; text: workspace.archiveTitle(row.archived); onTriggered: workspace.toggleArchived(row.conversationId) }
                    MenuSeparator {}
                    MenuItem { objectName: "deleteItem"; text: "Delete\u2026"; onTriggered: workspace.beginDelete(row.conversationId) }
                }
            }

            Text {
                objectName: "emptyList"
                visible: list.count === 0
                anchors.horizontalCenter: parent.horizontalCenter
                y: 20
                text: workspace.emptyListText
                color: paper.mutedInk
                font.family: paper.fontFamily
                font.weight: Font.Light
                font.pixelSize: paper.captionSize
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: paper.line
        }

        AbstractButton {
            objectName: "modelsEntry"
            Layout.fillWidth: true
            padding: 12
            onClicked: workspace.openModels()
            Accessible.name: "Models"
            contentItem: MacLabel { title: "Models"; iconName: "internaldrive" }
        }
        AbstractButton {
            objectName: "settingsEntry"
            Layout.fillWidth: true
            padding: 12
            onClicked: sidebar.settingsRequested()
            Accessible.name: "Settings"
            contentItem: MacLabel { title: "Settings"; iconName: "gearshape" }
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            text: "On your Mac. In your hands."
            color: paper.mutedInk
            font.family: paper.fontFamily
            font.weight: Font.Light
            font.pixelSize: paper.captionSize
        }
    }
}
