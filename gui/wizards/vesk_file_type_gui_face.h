// The skinned modal dialog around the file-type table.
#pragma once

#include "carver/carver.h"
#include "gui/kit/vesk_dialog.h"

class VeskFileTypeGUI;

class VeskFileTypeGUIFace : public VeskDialog {
  Q_OBJECT

 public:
  // Edits `kinds` (borrowed) when the user confirms; see VeskFileTypeGUI.
  explicit VeskFileTypeGUIFace(kind_set *kinds = nullptr, QWidget *parent = nullptr);

  VeskFileTypeGUI *body = nullptr;
};
