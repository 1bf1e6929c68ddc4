import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    title: "Velmio"
    width: 1100
    height: 720
    minimumWidth: 720
    minimumHeight: 480
    visible: true
}
