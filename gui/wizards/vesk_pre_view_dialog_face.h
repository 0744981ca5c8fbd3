// The modal skinned dialog that shows a found picture before recovery.
#pragma once

#include "gui/kit/vesk_dialog.h"

class VeskPreViewDialog;

class VeskPreViewDialogFace : public VeskDialog {
  Q_OBJECT

 public:
  explicit VeskPreViewDialogFace(QWidget *parent = nullptr);

  VeskPreViewDialog *body = nullptr;
};
