#include "PageCalibration.h"

namespace orvex {

PageCalibration::PageCalibration(ServiceMain& main, QWidget* parent) : QWidget(parent), main_(main) {}

} // namespace orvex
