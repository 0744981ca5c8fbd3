// The file-type dialog.
#include "gui/wizards/vesk_file_type_gui_face.h"

#include "gui/wizards/vesk_file_type_gui.h"

// The body edits the given kinds, or a full set of its own when none is given.
VeskFileTypeGUIFace::VeskFileTypeGUIFace(kind_set *kinds, QWidget *parent) : VeskDialog(parent) {
  body = new VeskFileTypeGUI(kinds, this);
  setBodyWidget(body);
  setTitle(tr("选择文件类型"));
}
