import QtQuick

// The settings window's content.
Rectangle {
    color: paper.paper
}
