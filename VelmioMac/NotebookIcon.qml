import QtQuick
import QtQuick.Shapes

// A hand-drawn mark ("plus", "close" or "sidebar") in a 22 x 22 frame, stroked in `ink`.
Shape {
    id: icon
    property string mark
    property color ink: paper.ink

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
        PathSvg { path: paper.notebookPath(icon.mark, 22, 22) }
    }
}
