import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The conversation sidebar: logo and name, "New chat", search, the "Chats" / "Archived" switch,
// the list with a menu per row, and the entries to the models sheet and the Settings window.
Rectangle {
    id: sidebar
    signal settingsRequested()

    color: Qt.rgba(VelmioMacApp.paper.paper.r, VelmioMacApp.paper.paper.g, VelmioMacApp.paper.paper.b, 0.96)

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
                text: VelmioMacApp.workspace.header.assistantTitle
                color: VelmioMacApp.paper.ink
                font: VelmioMacApp.paper.lightFont(23)
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }

        AbstractButton {
            id: newChatButton
            objectName: "sidebarNewChat"
            Layout.fillWidth: true
            padding: 10
            enabled: VelmioMacApp.workspace.header.newChatEnabled
            opacity: enabled ? 1 : 0.4
            onClicked: VelmioMacApp.workspace.newChat()
            Accessible.name: "New chat"
            background: Rectangle {
                radius: 12
                color: VelmioMacApp.paper.card
                FocusRing { objectName: "focusRing"; control: newChatButton }
            }
            contentItem: MacLabel { title: "New chat"; iconName: "square.and.pencil" }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: searchRow.implicitHeight + 20
            radius: 10
            color: VelmioMacApp.paper.card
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
                    placeholderTextColor: VelmioMacApp.paper.mutedInk
                    color: VelmioMacApp.paper.ink
                    background: null
                    padding: 0
                    text: VelmioMacApp.workspace.sidebar.search
                    onTextEdited: VelmioMacApp.workspace.sidebar.search = text
                    onActiveFocusChanged: VelmioMacApp.workspace.sidebar.searchFocused = activeFocus
                    // Escape empties a search; with nothing typed it goes on to the window.
                    Keys.onEscapePressed: event => event.accepted = VelmioMacApp.workspace.sidebar.clearSearch()
                    Connections {
                        target: VelmioMacApp.workspace.sidebar
                        function onSearchFocusedChanged() {
                            if (VelmioMacApp.workspace.sidebar.searchFocused)
                                searchField.forceActiveFocus()
                        }
                    }
                }
                AbstractButton {
                    objectName: "clearSearch"
                    visible: VelmioMacApp.workspace.sidebar.search !== ""
                    implicitWidth: 22
                    implicitHeight: 22
                    focusPolicy: Qt.NoFocus
                    Accessible.name: "Clear search"
                    onClicked: {
                        VelmioMacApp.workspace.sidebar.clearSearch()
                        searchField.forceActiveFocus()
                    }
                    contentItem: MacIcon {
                        name: "xmark.circle.fill"
                        ink: VelmioMacApp.paper.mutedInk
                        knockout: VelmioMacApp.paper.card
                    }
                }
            }
        }

        MacSegments {
            objectName: "tabs"
            Layout.fillWidth: true
            options: ["Chats", "Archived"]
            selection: VelmioMacApp.workspace.sidebar.tabSelection
            onChosen: option => VelmioMacApp.workspace.chooseTab(option)
        }

        ListView {
            id: list
            objectName: "chatList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 5
            model: VelmioMacApp.workspace.sidebar.chats
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            delegate: Item {
                id: row
                objectName: "chatRow"
                required property int index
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
                    enabled: VelmioMacApp.workspace.header.newChatEnabled
                    Accessible.name: row.title
                    onClicked: VelmioMacApp.workspace.selectConversation(row.conversationId)
                    // A row reached by the keyboard below or above the visible ones scrolls into view.
                    onActiveFocusChanged: if (activeFocus) row.ListView.view.positionViewAtIndex(row.index, ListView.Contain)
                    background: Rectangle {
                        radius: 10
                        color: row.selected ? Qt.rgba(VelmioMacApp.paper.accent.r, VelmioMacApp.paper.accent.g, VelmioMacApp.paper.accent.b, 0.18) : "transparent"
                        FocusRing { objectName: "focusRing"; control: rowButton }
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
                            color: VelmioMacApp.paper.ink
                            font: VelmioMacApp.paper.body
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
                    onClicked: {
                        menu.popup()
                        // Opened by the pointer: nothing is highlighted until it moves over an item.
                        menu.currentIndex = -1
                    }
                }
                Menu {
                    id: menu
                    objectName: "rowMenu"
                    MenuItem { objectName: "renameItem"; text: "Rename\u2026"; onTriggered: VelmioMacApp.workspace.sidebar.beginRename(row.conversationId) }
                    MenuItem { objectName: "pinItem"; text: VelmioMacApp.workspace.sidebar.pinTitle(row.pinned); onTriggered: VelmioMacApp.workspace.sidebar.togglePin(row.conversationId) }
                    MenuItem { objectName: "archiveItem"; text: VelmioMacApp.workspace.sidebar.archiveTitle(row.archived); onTriggered: VelmioMacApp.workspace.sidebar.toggleArchived(row.conversationId) }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "deleteItem"
                        text: "Delete\u2026"
                        palette.windowText: VelmioMacApp.paper.destructive
                        onTriggered: VelmioMacApp.workspace.sidebar.beginDelete(row.conversationId)
                    }
                }
            }

            Text {
                objectName: "emptyList"
                visible: list.count === 0
                anchors.horizontalCenter: parent.horizontalCenter
                y: 20
                text: VelmioMacApp.workspace.sidebar.emptyListText
                color: VelmioMacApp.paper.mutedInk
                font: VelmioMacApp.paper.caption
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: VelmioMacApp.paper.line
        }

        AbstractButton {
            id: modelsEntry
            objectName: "modelsEntry"
            Layout.fillWidth: true
            padding: 12
            onClicked: VelmioMacApp.workspace.openModels()
            Accessible.name: "Models"
            background: Rectangle {
                radius: 10
                color: "transparent"
                FocusRing { objectName: "focusRing"; control: modelsEntry }
            }
            contentItem: MacLabel { title: "Models"; iconName: "internaldrive" }
        }
        AbstractButton {
            id: settingsEntry
            objectName: "settingsEntry"
            Layout.fillWidth: true
            padding: 12
            onClicked: sidebar.settingsRequested()
            Accessible.name: "Settings"
            background: Rectangle {
                radius: 10
                color: "transparent"
                FocusRing { objectName: "focusRing"; control: settingsEntry }
            }
            contentItem: MacLabel { title: "Settings"; iconName: "gearshape" }
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            text: "On your computer. In your hands."
            color: VelmioMacApp.paper.mutedInk
            font: VelmioMacApp.paper.caption
        }
    }
}
