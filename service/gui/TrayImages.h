#pragma once
// The three 32 x 32 tray images of the service: 0 while no unit runs, 1 and 2 alternating
// every second while at least one runs.

#include <QIcon>

namespace orvex {

QIcon ServiceTrayImage(int index);

} // namespace orvex
