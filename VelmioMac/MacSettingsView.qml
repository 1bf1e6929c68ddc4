import QtQuick
import VelmioMac

// The settings window's content.
Rectangle {
    color: VelmioMacApp.paper.paper
}
