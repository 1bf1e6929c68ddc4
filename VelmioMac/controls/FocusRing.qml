import QtQuick
import QtQuick.Templates as T
import VelmioMac

// The accent ring around a control that has the keyboard focus from Tab or a shortcut (not from
// a click): laid around the shape it is given the size and corner radius of.
Rectangle {
    required property T.Control control

    anchors.fill: parent
    anchors.margins: -3
    radius: ((parent as Rectangle)?.radius ?? 0) + 3
    color: "transparent"
    border.width: 2
    border.color: VelmioMacApp.paper.accent
    visible: control.visualFocus
}
