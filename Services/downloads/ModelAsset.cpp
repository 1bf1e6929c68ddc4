/*
 * Joins the install path, whose closing slash lets callers append file names directly.
 */
#include "ModelAsset.h"

#include "Files.h"

QString ModelAsset::directory() const
{
    return Files::applicationDataFolder() + QStringLiteral("/Models/") + folder + u'/';
}
