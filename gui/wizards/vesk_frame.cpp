// The results page's splitter.
#include "gui/wizards/vesk_frame.h"

VeskFrame::VeskFrame(QWidget *parent) : QSplitter(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
