import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The messages of the selected conversation, the writing dots while a reply is written, and the
// empty state when there is nothing to show. It opens at its end and follows a growing reply.
Item {
    id: transcript

    ListView {
        id: list
        objectName: "messageList"
        property bool followsEnd: true

        anchors.fill: parent
        visible: count > 0
        clip: true
        spacing: 26
        topMargin: 24
        bottomMargin: 24
        model: VelmioMacApp.workspace.transcript.messages
        // Only when the messages overflow the view, and while they scroll.
        ScrollBar.vertical: ScrollBar {
            id: scrollBar
            objectName: "transcriptScrollBar"
            policy: ScrollBar.AsNeeded
            // Held, the bar moves the list as a drag does.
            onPressedChanged: list.followsEnd = !scrollBar.pressed && list.atYEnd
        }

        delegate: MacMessageRow {
            objectName: "messageRow"
            width: Math.min(ListView.view.width - 48, 760)
            x: (ListView.view.width - width) / 2
        }
        // Qt 6.4's qmllint does not see the file's ids from inside the footer component.
        // Made anew for every reply, so each reply starts its own wave.
        footer: Item {
            width: list.width // qmllint disable unqualified
            height: VelmioMacApp.workspace.transcript.writing ? 50 : 0
            Loader {
                active: VelmioMacApp.workspace.transcript.writing
                x: (list.width - Math.min(list.width - 48, 760)) / 2 // qmllint disable unqualified
                y: 26
                sourceComponent: WritingDots { objectName: "writingDots" }
            }
        }

        // Once per turn of the event loop, however many changes asked for it, and never once the
        // user has moved the list away from its end.
        Timer {
            id: toEnd
            interval: 0
            onTriggered: if (list.followsEnd) list.positionViewAtEnd()
        }
        // A new message brings the end into view, which is followed from then on.
        onCountChanged: {
            followsEnd = true
            toEnd.restart()
        }
        onContentHeightChanged: if (followsEnd) toEnd.restart()
        // The composer growing (chips, notices, lines) or the window shown again keeps the end in view.
        onHeightChanged: if (followsEnd) toEnd.restart()
        Connections {
            target: list.Window.window
            function onVisibleChanged() {
                if (list.followsEnd)
                    toEnd.restart()
            }
        }
        // The user's wheel, drag or flick leaves the end at once; the end is followed again only
        // when the user brings the list back to it.
        onMovementStarted: followsEnd = false
        onMovementEnded: followsEnd = atYEnd
        Connections {
            target: VelmioMacApp.workspace.sidebar
            function onSelectedConversationChanged() {
                list.followsEnd = true
                toEnd.restart()
            }
        }
    }

    Flickable {
        objectName: "emptyState"
        anchors.fill: parent
        visible: list.count === 0
        contentHeight: empty.implicitHeight + 48
        clip: true

        ColumnLayout {
            id: empty
            x: (parent.width - width) / 2
            y: 24
            width: Math.min(transcript.width, 808) - 48
            spacing: 20

            OfficialLogo {
                Layout.topMargin: 24
                size: 84
            }
            Text {
                objectName: "emptyTitle"
                Layout.fillWidth: true
                text: VelmioMacApp.workspace.transcript.emptyTitle
                color: VelmioMacApp.paper.ink
                wrapMode: Text.Wrap
                font: VelmioMacApp.paper.title
            }
            Text {
                objectName: "greeting"
                Layout.fillWidth: true
                text: VelmioMacApp.workspace.transcript.greeting
                color: VelmioMacApp.paper.mutedInk
                wrapMode: Text.Wrap
                font: VelmioMacApp.paper.lightFont(23)
            }
            Text {
                Layout.fillWidth: true
                visible: VelmioMacApp.workspace.transcript.onboardingShown
                text: "Your conversations stay on this computer. Choose a local model to start; downloaded models work offline."
                color: VelmioMacApp.paper.mutedInk
                wrapMode: Text.Wrap
                font: VelmioMacApp.paper.body
            }
            MacPaperButton {
                objectName: "chooseModel"
                Layout.bottomMargin: 24
                visible: VelmioMacApp.workspace.transcript.onboardingShown
                prominent: true
                text: "Choose your model"
                onClicked: VelmioMacApp.workspace.chooseModel()
            }
        }
    }
}
