#pragma once
// The program's own logo, shown at the top left when no branding file brings one: the icon's
// page under the camera arm beside the program's name.

#include <QImage>
#include <QSize>

namespace tsl {

QImage DrawOwnLogo(const QSize& size);

} // namespace tsl
