#include "PageEquipmentState.h"

namespace orvex {

PageEquipmentState::PageEquipmentState(ServiceMain& main, QWidget* parent) : QWidget(parent), main_(main) {}

} // namespace orvex
