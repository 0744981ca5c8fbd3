// The splitter that holds the results page's folder tree and file table.
#pragma once

#include <QSplitter>

class VeskFrame : public QSplitter {
  Q_OBJECT

 public:
  explicit VeskFrame(QWidget *parent = nullptr);
};
