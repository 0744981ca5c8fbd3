// The preview dialog.
#include "gui/wizards/vesk_pre_view_dialog_face.h"

#include "gui/wizards/vesk_pre_view_dialog.h"

VeskPreViewDialogFace::VeskPreViewDialogFace(QWidget *parent) : VeskDialog(parent) {
  // The body is made without a parent; setBodyWidget places it in the dialog.
  body = new VeskPreViewDialog(nullptr);
  setBodyWidget(body);
}
