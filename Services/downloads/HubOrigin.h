#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where the model hub is: the public hub, or the origin that HF_ENDPOINT names (the variable
// the hub's own tools honour), for a mirror or a local hub.
namespace HubOrigin {

// `value` as a hub origin; nullopt unless it is an absolute http or https URL with a host.
std::optional<QUrl> parse(const QString& value);

// HF_ENDPOINT when it parses, else the public hub; read once. A value that does not parse is
// ignored with one line on the standard error.
const QUrl& standard();

}
