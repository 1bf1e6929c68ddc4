import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The models sheet: the header, the Chat / Photos / Voice switch, the chat activity banner and
// the visible tab, which alone scrolls; and the removal confirmation of every tab's "Remove…".
Rectangle {
    id: view
    readonly property ModelsSheetState sheet: VelmioMacApp.models
    signal dismissed()

    implicitWidth: 760
    implicitHeight: 650
    color: VelmioMacApp.paper.paper

    // Each showing starts on "Chat", scrolled to its top, with no removal asked for.
    onVisibleChanged: if (visible) showFromTop()
    Component.onCompleted: if (visible) showFromTop()

    function showFromTop() {
        sheet.opened()
        scroller.ScrollBar.vertical.position = 0
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        MacSheetHeader {
            Layout.fillWidth: true
            title: "Your local models"
            onDismissed: view.dismissed()
        }
        MacSegments {
            objectName: "modelsTabs"
            // Its segments fill it; it does not fill the sheet.
            Layout.fillWidth: false
            Layout.preferredWidth: 420
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 18
            options: view.sheet.tabs
            selection: view.sheet.tabSelection
            onChosen: option => view.sheet.chooseTab(option)
        }
        Rectangle {
            objectName: "chatBanner"
            visible: view.sheet.bannerShown
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 8
            implicitHeight: bannerRow.implicitHeight + 32
            radius: 14
            color: VelmioMacApp.paper.card

            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.margins: 16
                spacing: 15
                ModelsProgressBar {
                    objectName: "bannerProgress"
                    Layout.preferredWidth: 110
                    indeterminate: !view.sheet.bannerDeterminate
                    value: view.sheet.bannerProgress
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        objectName: "bannerTitle"
                        Layout.fillWidth: true
                        text: view.sheet.bannerTitle
                        color: VelmioMacApp.paper.ink
                        font: VelmioMacApp.paper.lightFont(16)
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "bannerDetail"
                        Layout.fillWidth: true
                        text: view.sheet.bannerDetail
                        color: VelmioMacApp.paper.mutedInk
                        font: VelmioMacApp.paper.caption
                        elide: Text.ElideRight
                    }
                }
                MacPaperButton {
                    objectName: "bannerCancel"
                    visible: view.sheet.bannerCancelShown
                    text: "Cancel"
                    onClicked: view.sheet.cancel()
                }
            }
        }
        ScrollView {
            id: scroller
            objectName: "modelsScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            contentHeight: content.implicitHeight + 48
            clip: true
            ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            Loader {
                id: content
                x: 24
                y: 24
                width: scroller.availableWidth - 48
                sourceComponent: view.sheet.tab === ModelsSheetState.Chat ? chatTab
                    : view.sheet.tab === ModelsSheetState.Photos ? photoTab : voiceTab
            }
        }
    }

    Component {
        id: chatTab
        // Qt 6.4's qmllint does not see the file's ids from inside a component.
        ModelsChatTab { sheet: view.sheet } // qmllint disable unqualified
    }
    Component {
        id: photoTab
        ModelsPhotoTab { }
    }
    Component {
        id: voiceTab
        ModelsVoiceTab { }
    }

    Dialog {
        objectName: "removalDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        modal: true
        title: view.sheet.removalTitle
        // The sheet shows over the main window and over the voice sheet; only a shown one asks.
        visible: view.sheet.confirmRemoval && view.visible
        onClosed: view.sheet.dismissRemoval()
        background: Rectangle { color: VelmioMacApp.paper.card; radius: 14; border.color: VelmioMacApp.paper.line }
        contentItem: Text {
            objectName: "removalMessage"
            text: view.sheet.removalMessage
            color: VelmioMacApp.paper.ink
            wrapMode: Text.Wrap
            font: VelmioMacApp.paper.body
        }
        // Qt 6.4's qmllint does not find the button roles on DialogButtonBox.
        footer: DialogButtonBox {
            background: null
            MacPaperButton {
                objectName: "removalConfirm"
                text: "Remove downloaded model"
                destructive: true
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole // qmllint disable type
                onClicked: view.sheet.confirm()
            }
            MacPaperButton {
                objectName: "removalCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
                onClicked: view.sheet.dismissRemoval()
            }
        }
    }
}
