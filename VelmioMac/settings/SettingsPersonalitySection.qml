import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The Personality section: the assistant's name, style scales, reply length and own words.
ColumnLayout {
    id: section
    readonly property SettingsProfile profile: VelmioMacApp.settings.profile

    spacing: 20

    component Preference: ColumnLayout {
        id: preference
        property string low
        property string high
        property real value
        signal moved(real value)

        Layout.fillWidth: true
        Layout.topMargin: 3
        Layout.bottomMargin: 3
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Text { text: preference.low; color: VelmioMacApp.paper.ink; font: VelmioMacApp.paper.caption }
            Item { Layout.fillWidth: true }
            Text { text: preference.high; color: VelmioMacApp.paper.ink; font: VelmioMacApp.paper.caption }
        }
        Slider {
            id: slider
            Layout.fillWidth: true
            from: 0
            to: 1
            value: preference.value
            live: true
            palette.dark: VelmioMacApp.paper.accent
            onMoved: preference.moved(value)
            Accessible.name: preference.low + " to " + preference.high
        }
    }

    MacSettingCard {
        title: "Your AI"
        MacField {
            objectName: "aiName"
            Layout.fillWidth: true
            title: "Name"
            lines: 1
            text: section.profile.aiName
            onTextChanged: if (text !== section.profile.aiName) section.profile.aiName = text
        }
    }

    MacSettingCard {
        title: "Personality"
        Preference {
            low: "Casual"; high: "Formal"
            value: section.profile.formality
            onMoved: (value) => section.profile.formality = value
        }
        Preference {
            low: "Serious"; high: "Playful"
            value: section.profile.humor
            onMoved: (value) => section.profile.humor = value
        }
        Preference {
            low: "Reserved"; high: "Expressive"
            value: section.profile.expressiveness
            onMoved: (value) => section.profile.expressiveness = value
        }
        Preference {
            low: "Quiet"; high: "Talkative"
            value: section.profile.talkativeness
            onMoved: (value) => section.profile.talkativeness = value
        }
        MacSegments {
            Layout.fillWidth: true
            options: section.profile.responseLengths
            selection: section.profile.responseLength
            onChosen: (option) => section.profile.responseLength = option
        }
        MacPaperToggle {
            Layout.fillWidth: true
            label: "Use emoji"
            checked: section.profile.emoji
            onToggled: (checked) => section.profile.emoji = checked
        }
        MacPaperToggle {
            Layout.fillWidth: true
            label: "Use slang"
            checked: section.profile.slang
            onToggled: (checked) => section.profile.slang = checked
        }
    }

    MacSettingCard {
        title: "In your own words"
        MacField {
            Layout.fillWidth: true
            title: "How should your AI respond?"
            lines: 4
            text: section.profile.instructions
            onTextChanged: if (text !== section.profile.instructions) section.profile.instructions = text
        }
    }
}
