#include "PageDosers.h"

namespace orvex {

PageDosers::PageDosers(ServiceMain& main, QWidget* parent) : QWidget(parent), main_(main) {}

} // namespace orvex
