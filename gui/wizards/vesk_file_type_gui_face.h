// The skinned modal dialog around the file-type table.
#pragma once

#include "gui/kit/vesk_dialog.h"

class VeskFileTypeGUI;

class VeskFileTypeGUIFace : public VeskDialog {
  Q_OBJECT

 public:
  explicit VeskFileTypeGUIFace(QWidget *parent = nullptr);

  VeskFileTypeGUI *body = nullptr;
};
