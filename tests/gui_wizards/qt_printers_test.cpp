// A failed check of Qt texts prints the texts, so that its message can be
// read: in quotes, with quotes, backslashes and control characters escaped.
#include <QString>
#include <QStringList>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support_qt/qt_printers.h"

namespace {

TEST(QtPrinters, TextsPrintAsTheirText) {
  EXPECT_EQ(testing::PrintToString(QString::fromUtf8("exFAT 分区")), "\"exFAT 分区\"");
  EXPECT_EQ(testing::PrintToString(QString::fromUtf8("a\"b\\c\nd\x01")), "\"a\\\"b\\\\c\\nd\\x01\"");
  EXPECT_EQ(testing::PrintToString(QStringList({QStringLiteral("FAT"), QString::fromUtf8("深度扫描")})),
            "{ \"FAT\", \"深度扫描\" }");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(QString::fromUtf8("格式化恢复"), QString::fromUtf8("深度扫描")),
                          "\"格式化恢复\"");
}

}  // namespace
