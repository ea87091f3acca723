#include "PageSignalPlan.h"

namespace orvex {

PageSignalPlan::PageSignalPlan(ServiceMain& main, QWidget* parent) : QWidget(parent), main_(main) {}

} // namespace orvex
