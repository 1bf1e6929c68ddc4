import QtQuick

// The read-aloud bar's place below the header, shown while a reply is read aloud.
Item {
    implicitHeight: 0
}
