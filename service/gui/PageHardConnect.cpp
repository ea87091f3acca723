#include "PageHardConnect.h"

namespace orvex {

PageHardConnect::PageHardConnect(ServiceMain& main, QWidget* parent) : QWidget(parent), main_(main) {}

} // namespace orvex
