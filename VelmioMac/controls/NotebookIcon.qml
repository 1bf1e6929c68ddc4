import QtQuick
import QtQuick.Shapes
import VelmioMac

// A hand-drawn mark ("plus", "close" or "sidebar") in a 22 x 22 frame, stroked in `ink`.
Shape {
    id: icon
    property string mark
    property color ink: VelmioMacApp.paper.ink

    width: 22
    height: 22
    antialiasing: true
    Accessible.ignored: true

    ShapePath {
        strokeColor: icon.ink
        strokeWidth: 1.7
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        miterLimit: 10
        PathSvg { path: VelmioMacApp.paper.notebookPath(icon.mark, 22, 22) }
    }
}
