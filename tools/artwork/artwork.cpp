// Paints every picture of the interface in the application's own flat style,
// with Chinese captions in WenQuanYi Micro Hei, and writes them below
// <resources>/images together with the resource list <resources>/vesk.qrc.
// Usage: vesk_artwork <resources folder>   (run with QT_QPA_PLATFORM=offscreen)
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRgb>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Loaded into the font database in main; when that fails the program stops with status 1 before
// painting anything.
const char *const kFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
// The Chinese catalogue of the toolkit, taken from qt6-translations-l10n.
const char *const kCatalogue = "/usr/share/qt6/translations/qtbase_zh_CN.qm";

// Family name of the loaded font, set in main and used by font() for every caption.
QString gFamily;
// Absolute folder that save() writes below; names given to save may include subfolders, which save
// creates.
QString gImagesDir;
// Resource path ("images/" plus the name) of each picture save() tried, in call order;
// writeResourceList sorts a copy.
QStringList gWritten;
// Set by save() when a write fails; main then returns 1, after still writing the resource list.
bool gFailed = false;

// The primary fills by state (see primaryFill): normal, hover, pressed; kGrey is the disabled
// fill.
const QColor kBlue(0x2B, 0x7B, 0xC4);
const QColor kBlueLight(0x4A, 0x98, 0xDD);
const QColor kBlueDark(0x1D, 0x5E, 0x9A);
const QColor kGrey(0xB8, 0xC2, 0xCC);
const QColor kGreyText(0xF2, 0xF4, 0xF6);
const QColor kInk(0x33, 0x3D, 0x47);
const QColor kPage(0xF4, 0xF8, 0xFC);
const QColor kPale(0xE3, 0xEE, 0xF9);
const QColor kLine(0xC9, 0xDA, 0xEA);
const QColor kOrange(0xF0, 0x8C, 0x1A);
const QColor kGreen(0x3C, 0xA5, 0x5C);
const QColor kRed(0xD9, 0x48, 0x3B);

// Frame indices of every four-frame strip, left to right. They also index the fill tables in
// primaryFill and textButton, so they must stay 0 to 3 in this order.
enum { Normal, Hover, Pressed, Disabled };

// Sizes are set in pixels rather than points, so captions come out the same size whatever the
// screen's resolution.
QFont font(int pixels, bool bold = false) {
  QFont f(gFamily);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// Pictures are painted on a premultiplied canvas; the default fill leaves unpainted pixels fully
// transparent, and save() converts back to plain ARGB.
QImage canvas(int w, int h, const QColor &fill = Qt::transparent) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(fill);
  return image;
}

// Smooth edges for shapes and text. Pictures that skip this, such as the plain filled rectangles,
// draw on whole pixels.
void prepare(QPainter &p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
}

// The painted (premultiplied) picture as plain ARGB, divided out here in
// integers: the toolkit's own conversion divides with the processor's
// approximate reciprocal, whose last bit differs between processor models,
// so the same painting came out one colour level apart on other machines.
QImage unpremultiplied(const QImage &painted) {
  // Makes sure the loop below reads premultiplied pixels, whatever format the caller painted in.
  const QImage source = painted.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage image(source.size(), QImage::Format_ARGB32);
  for (int y = 0; y < source.height(); ++y) {
    const QRgb *from = reinterpret_cast<const QRgb *>(source.constScanLine(y));
    QRgb *to = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < source.width(); ++x)
      to[x] = qUnpremultiply(from[x]);
  }
  return image;
}

// Writes the picture as small as PNG allows: a palette when it has at most
// 256 colours, no alpha channel when it is opaque.
void save(const QImage &painted, const QString &name) {
  QImage image = unpremultiplied(painted);
  QSet<QRgb> colours;
  bool opaque = true;
  // The scan stops after the row on which the count first passes 256, since no palette can be used
  // then.
  for (int y = 0; y < image.height() && colours.size() <= 256; ++y) {
    const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      colours.insert(line[x]);
      if (qAlpha(line[x]) != 255)
        opaque = false;
    }
  }
  // With 256 colours or fewer, the picture becomes indexed, with a table holding exactly the
  // colours found. Each pixel then matches its own entry and no dithering takes place.
  if (colours.size() <= 256) {
    QList<QRgb> table(colours.begin(), colours.end());
    // A QSet's order follows its hashing, not the colours; sorting fixes the table's order, so the
    // same painting gives the same file.
    std::sort(table.begin(), table.end());
    image = image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
  } else if (opaque) {
    // Over 256 colours but fully opaque: dropping the alpha channel lets the PNG be stored without
    // one.
    image = image.convertToFormat(QImage::Format_RGB32);
  }
  const QString path = gImagesDir + "/" + name;
  // Creates the subfolder the name carries, such as "mainwidget/".
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImageWriter writer(path, "png");
  writer.setCompression(100);  // 0 to 100 in Qt 6; 100 is zlib level 9
  if (!writer.write(image)) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
    gFailed = true;
  }
  // Listed even when the write failed; gFailed carries the failure to main's exit status.
  gWritten << "images/" + name;
}

using FramePainter = std::function<void(QPainter &, const QRect &, int)>;

// Four frames side by side: normal, hover, pressed, disabled.
QImage strip(int frameWidth, int height, const FramePainter &paintFrame) {
  // Example: frames 28 wide give a 112-wide image, and frame 2 (pressed) covers x 56 to 83.
  QImage image = canvas(frameWidth * 4, height);
  QPainter p(&image);
  prepare(p);
  for (int state = Normal; state <= Disabled; ++state) {
    const QRect frame(state * frameWidth, 0, frameWidth, height);
    p.save();
    // The clip keeps each frame's drawing, such as a hover background or a wide pen, inside its
    // own quarter. save/restore resets the pen, brush and clip before the next frame.
    p.setClipRect(frame);
    paintFrame(p, frame, state);
    p.restore();
  }
  return image;
}

// `state` must be one of Normal to Disabled, since it indexes the four fills directly.
QColor primaryFill(int state) {
  const QColor fills[] = {kBlue, kBlueLight, kBlueDark, kGrey};
  return fills[state];
}

// A rounded button with a centred caption. Primary buttons are filled blue;
// the others are white with a blue outline.
void textButton(QPainter &p, const QRect &r, int state, const QString &text, int pixels, bool primary,
                qreal radius = 5) {
  QColor fill, border, ink;
  if (primary) {
    fill = primaryFill(state);
    // The outline is the fill made 15% darker, so it follows the state.
    border = fill.darker(115);
    ink = state == Disabled ? kGreyText : QColor(Qt::white);
  } else {
    // Secondary fills by state: white, pale blue on hover, line blue when pressed, light grey when
    // disabled.
    const QColor fills[] = {QColor(Qt::white), kPale, kLine, QColor(0xEE, 0xEE, 0xEE)};
    fill = fills[state];
    border = state == Disabled ? kGrey : kBlue;
    ink = state == Disabled ? kGrey : kBlueDark;
  }
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  // The half-pixel inset puts the 1-pixel outline on pixel centres, so it stays one sharp pixel
  // wide inside `r`.
  p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.setPen(ink);
  p.setFont(font(pixels, primary));
  // The pressed frame moves the caption one pixel right and down.
  p.drawText(state == Pressed ? r.translated(1, 1) : r, Qt::AlignCenter, text);
}

QStringList labels(std::initializer_list<const char *> texts) {
  QStringList list;
  for (const char *text : texts)
    list << QString::fromUtf8(text);
  return list;
}

// Window buttons drawn white on the blue title area.
void windowGlyph(QPainter &p, const QRect &r, int state, char kind) {
  // Normal and disabled frames leave the title area's blue showing through. Hover lightens it with
  // translucent white and pressing darkens it with translucent black; the close button turns red
  // instead, darker when pressed.
  if (state == Hover || state == Pressed) {
    QColor back = kind == 'x' ? kRed : QColor(255, 255, 255, 60);
    if (state == Pressed)
      back = kind == 'x' ? kRed.darker(125) : QColor(0, 0, 0, 60);
    p.fillRect(r, back);
  }
  const QColor ink = state == Disabled ? QColor(255, 255, 255, 110) : QColor(Qt::white);
  p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // Each glyph is drawn about the frame's centre, so a wider frame keeps it centred. A kind other
  // than these four gets only the background.
  const QPointF c = QRectF(r).center();
  switch (kind) {
    case '-':
      p.drawLine(QPointF(c.x() - 5, c.y() + 3), QPointF(c.x() + 5, c.y() + 3));
      break;
    case 'o':
      p.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 9));
      p.drawLine(QPointF(c.x() - 5, c.y() - 3.5), QPointF(c.x() + 5, c.y() - 3.5));
      break;
    case 'x':
      p.drawLine(QPointF(c.x() - 4.5, c.y() - 4.5), QPointF(c.x() + 4.5, c.y() + 4.5));
      p.drawLine(QPointF(c.x() + 4.5, c.y() - 4.5), QPointF(c.x() - 4.5, c.y() + 4.5));
      break;
    case '?':
      p.drawEllipse(c, 7.5, 7.5);
      p.setFont(font(12, true));
      p.setPen(ink);
      p.drawText(r, Qt::AlignCenter, "?");
      break;
  }
}

// The maximise, minimise and close strips of one folder, all 23 high; only the close frame's width
// comes from the caller, and both callers pass 29.
void titleButtons(const QString &folder, int exitWidth) {
  save(strip(28, 23, [](QPainter &p, const QRect &r, int s) { windowGlyph(p, r, s, 'o'); }), folder + "max.png");
  save(strip(28, 23, [](QPainter &p, const QRect &r, int s) { windowGlyph(p, r, s, '-'); }), folder + "min.png");
  save(strip(exitWidth, 23, [](QPainter &p, const QRect &r, int s) { windowGlyph(p, r, s, 'x'); }),
       folder + "exit.png");
}

// The application's mark: a tile with a V and an orange arrow coming back
// up, drawn into `r`; white on blue areas, blue on white ones.
void drawLogo(QPainter &p, const QRectF &r, bool onWhite = false) {
  // The mark is laid out on a 67-unit square and scaled by `k` from r's width alone, so `r` should
  // be square. For the 22-pixel title logo, k is about 0.33 and the corners about 3.9 pixels.
  const qreal k = r.width() / 67.0;
  p.setPen(Qt::NoPen);
  p.setBrush(onWhite ? kBlue : QColor(Qt::white));
  p.drawRoundedRect(r, 12 * k, 12 * k);
  QPainterPath v;
  v.moveTo(r.left() + 12 * k, r.top() + 14 * k);
  v.lineTo(r.left() + 24 * k, r.top() + 14 * k);
  v.lineTo(r.left() + 33.5 * k, r.top() + 40 * k);
  v.lineTo(r.left() + 43 * k, r.top() + 14 * k);
  v.lineTo(r.left() + 55 * k, r.top() + 14 * k);
  v.lineTo(r.left() + 39 * k, r.top() + 55 * k);
  v.lineTo(r.left() + 28 * k, r.top() + 55 * k);
  v.closeSubpath();
  p.setBrush(onWhite ? QColor(Qt::white) : kBlue);
  p.drawPath(v);
  QPainterPath arrow;
  arrow.moveTo(r.left() + 50 * k, r.top() + 40 * k);
  arrow.lineTo(r.left() + 60 * k, r.top() + 52 * k);
  arrow.lineTo(r.left() + 40 * k, r.top() + 52 * k);
  arrow.closeSubpath();
  p.setBrush(kOrange);
  p.drawPath(arrow);
}

void drawWarningSign(QPainter &p, const QRectF &r) {
  QPainterPath triangle;
  // The triangle's corners sit 2 pixels inside `r`, under a 3-pixel rounded outline.
  triangle.moveTo(r.center().x(), r.top() + 2);
  triangle.lineTo(r.right() - 2, r.bottom() - 2);
  triangle.lineTo(r.left() + 2, r.bottom() - 2);
  triangle.closeSubpath();
  p.setPen(QPen(kOrange.darker(110), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(kOrange);
  p.drawPath(triangle);
  p.setPen(Qt::white);
  // The mark's font is 60% of r's height, and its box is moved down by 18% of that height so the
  // '!' sits in the wider lower part. For the 56-high sign: a 33-pixel font moved about 10 pixels.
  p.setFont(font(int(r.height() * 0.6), true));
  p.drawText(r.adjusted(0, r.height() * 0.18, 0, 0), Qt::AlignCenter, "!");
}

// The information sign: a blue disc with a white "i".
void drawInformationSign(QPainter &p, const QRectF &r) {
  // The disc is the largest circle that fits `r`, less 4 pixels for its 3-pixel outline, and the
  // dot and bar are laid out in tenths of it. For 59 by 56: edge 52, u 5.2, dot centre 13.5 below
  // the disc's top, bar about 21.8 long.
  const qreal edge = std::min(r.width(), r.height()) - 4;
  const QRectF disc(r.center().x() - edge / 2, r.center().y() - edge / 2, edge, edge);
  p.setPen(QPen(kBlueDark, 3));
  p.setBrush(kBlue);
  p.drawEllipse(disc);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  const qreal u = edge / 10.0;
  p.drawEllipse(QPointF(disc.center().x(), disc.top() + 2.6 * u), 0.75 * u, 0.75 * u);
  p.drawRoundedRect(QRectF(disc.center().x() - 0.7 * u, disc.top() + 4.1 * u, 1.4 * u, 4.2 * u), 0.3 * u, 0.3 * u);
}

// Simple line icons, drawn in `ink` into a square.
void drawIcon(QPainter &p, const QRectF &r, char kind, const QColor &ink, qreal pen = 3) {
  // Coordinates are on a 10 by 10 grid over `r` (u is a tenth of its width), so each icon scales
  // with its square. Arc angles are in sixteenths of a degree.
  const qreal u = r.width() / 10.0;
  auto at = [&](qreal x, qreal y) { return QPointF(r.left() + x * u, r.top() + y * u); };
  p.setPen(QPen(ink, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (kind) {
    case 'd': {  // document with an arrow coming out of it
      p.drawPolygon(QPolygonF({at(2, 1), at(6, 1), at(8, 3), at(8, 9), at(2, 9)}));
      p.drawLine(at(5, 3.5), at(5, 7.2));
      p.drawLine(at(3.6, 5.8), at(5, 7.2));
      p.drawLine(at(6.4, 5.8), at(5, 7.2));
      break;
    }
    case 'p':  // disk split into partitions
      p.drawRoundedRect(QRectF(at(1, 3), at(9, 7)), u, u);
      p.drawLine(at(4, 3), at(4, 7));
      p.drawLine(at(6.5, 3), at(6.5, 7));
      p.setBrush(ink);
      p.drawEllipse(at(8, 6), u * 0.35, u * 0.35);
      break;
    case 'e':  // a person
      p.drawEllipse(at(5, 3.2), 1.8 * u, 1.8 * u);
      // Only the top half of an ellipse that reaches below the square is drawn, as shoulders.
      p.drawArc(QRectF(at(1.8, 6), at(8.2, 12)), 0, 180 * 16);
      break;
    case 'b':  // an open book
      p.drawLine(at(5, 2.5), at(5, 8.5));
      p.drawPolyline(QPolygonF({at(5, 2.5), at(1, 1.8), at(1, 7.8), at(5, 8.5)}));
      p.drawPolyline(QPolygonF({at(5, 2.5), at(9, 1.8), at(9, 7.8), at(5, 8.5)}));
      break;
    case 'q':  // power switch
      // The arc starts at 60° and sweeps 300° clockwise, ending at 120°; this leaves the gap at
      // the top where the switch's stroke stands.
      p.drawArc(QRectF(at(1.5, 1.8), at(8.5, 8.8)), 60 * 16, -300 * 16);
      p.drawLine(at(5, 1), at(5, 5));
      break;
    case 't':  // waste bin
      p.drawLine(at(1.5, 2.5), at(8.5, 2.5));
      p.drawLine(at(4, 2.5), at(4.4, 1.2));
      p.drawLine(at(6, 2.5), at(5.6, 1.2));
      p.drawPolyline(QPolygonF({at(2.5, 2.5), at(3.2, 9), at(6.8, 9), at(7.5, 2.5)}));
      p.drawLine(at(4.2, 4), at(4.3, 7.6));
      p.drawLine(at(5.8, 4), at(5.7, 7.6));
      break;
    case 'f':  // disk with a circular arrow
      p.drawRoundedRect(QRectF(at(1, 5.5), at(9, 9)), u, u);
      p.drawArc(QRectF(at(2.8, 0.6), at(7.2, 5)), 30 * 16, 280 * 16);
      // These two short strokes make the arrow head at the top right of the arc.
      p.drawLine(at(6.9, 1.2), at(7.0, 2.6));
      p.drawLine(at(6.9, 1.2), at(5.6, 1.5));
      break;
    case 's':  // magnifier over sectors
      // A 3 by 3 grid of sector squares, 1.2 units each on a 1.9-unit pitch, behind the lens.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          p.drawRect(QRectF(at(0.8 + i * 1.9, 0.8 + j * 1.9), QSizeF(1.2 * u, 1.2 * u)));
      p.drawEllipse(at(6.2, 6.2), 2 * u, 2 * u);
      p.drawLine(at(7.7, 7.7), at(9.4, 9.4));
      break;
    case 'c':  // speech bubble
      p.drawRoundedRect(QRectF(at(1, 1.5), at(9, 7)), 1.5 * u, 1.5 * u);
      p.drawPolyline(QPolygonF({at(3, 7), at(2.5, 9), at(5, 7)}));
      break;
  }
}

void mainWindowArtwork() {
  const QString f = "mainwidget/";
  struct Tile {
    const char *file;
    const char *caption;
    char icon;
  };
  const Tile tiles[] = {{"datarecovery.png", "数据恢复", 'd'},
                        {"part.png", "分区恢复", 'p'},
                        {"expert.png", "专家服务", 'e'},
                        {"teach.png", "使用教程", 'b'},
                        {"bigexit.png", "退出", 'q'}};
  for (const Tile &tile : tiles) {
    const QString caption = QString::fromUtf8(tile.caption);
    const char icon = tile.icon;
    // Each tile is 103 pixels square, so its strip is 412 wide. The lambda takes `caption` and
    // `icon` by reference, which holds because strip paints before the loop moves on.
    save(strip(103, 103,
               [&](QPainter &p, const QRect &r, int s) {
                 p.setPen(Qt::NoPen);
                 p.setBrush(primaryFill(s));
                 p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 10, 10);
                 const QPointF shift = s == Pressed ? QPointF(1, 1) : QPointF(0, 0);
                 const QColor ink = s == Disabled ? kGreyText : QColor(Qt::white);
                 // The 43-pixel icon is centred across the tile ((103 − 43) / 2 = 30), with the
                 // caption below it from y 66; both move one pixel when pressed.
                 drawIcon(p, QRectF(r.left() + 30, r.top() + 14, 43, 43).translated(shift), icon, ink);
                 p.setPen(ink);
                 p.setFont(font(16, true));
                 p.drawText(QRectF(r.left(), r.top() + 66, r.width(), 28).translated(shift), Qt::AlignCenter,
                            caption);
               }),
         f + tile.file);
  }
  save(strip(58, 25, [](QPainter &p, const QRect &r, int s) { textButton(p, r, s, "帮助", 13, false, 4); }),
       f + "help.png");
  save(strip(59, 25, [](QPainter &p, const QRect &r, int s) { textButton(p, r, s, "关于", 13, false, 4); }),
       f + "about.png");
  titleButtons(f, 29);
  const QStringList chats = labels({"在线客服 1", "在线客服 2"});
  for (int i = 0; i < 2; ++i) {
    const QString caption = chats[i];
    // With an empty caption, textButton draws only the pill, whose radius 19 is half the 38-pixel
    // height. Its pressed shift then moves nothing, so the icon and caption here stay put in every
    // state.
    save(strip(226, 38,
               [&](QPainter &p, const QRect &r, int s) {
                 textButton(p, r, s, QString(), 15, false, 19);
                 const QColor ink = s == Disabled ? kGrey : kBlueDark;
                 drawIcon(p, QRectF(r.left() + 22, r.top() + 8, 22, 22), 'c', ink, 2);
                 p.setPen(ink);
                 p.setFont(font(15, true));
                 // The caption is centred in the space right of the bubble icon, with 10 pixels
                 // kept free at the right edge.
                 p.drawText(QRectF(r.left() + 52, r.top(), r.width() - 62, r.height()), Qt::AlignCenter, caption);
               }),
         f + QString("qq%1.png").arg(i + 1));
  }

  // The main window's 801 by 602 background: a 30-pixel blue title band with the small logo and
  // the program's name, two white panels, the feature list, a drawing and a pale footer.
  QImage back = canvas(801, 602, kPage);
  QPainter p(&back);
  prepare(p);
  p.fillRect(0, 0, 801, 30, kBlue);
  drawLogo(p, QRectF(8, 4, 22, 22));
  p.setPen(Qt::white);
  p.setFont(font(15, true));
  p.drawText(QRect(38, 0, 400, 30), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8("Vesk数据恢复软件"));

  p.setPen(QPen(kLine, 1));
  p.setBrush(Qt::white);
  // The .5 offsets put the 1-pixel panel outlines on pixel centres.
  p.drawRoundedRect(QRectF(24.5, 60.5, 520, 480), 10, 10);
  p.drawRoundedRect(QRectF(556.5, 74.5, 240, 478), 10, 10);
  p.setPen(kBlueDark);
  p.setFont(font(30, true));
  p.drawText(QRect(60, 96, 460, 44), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("找回丢失的数据"));
  p.setPen(kInk);
  p.setFont(font(15));
  p.drawText(QRect(62, 146, 460, 24), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8("简单几步，安全地恢复文件和分区"));
  const QStringList features = labels({"恢复误删除的文件，包括已清空的回收站", "恢复被格式化分区中的文件",
                                       "深度扫描，按文件特征找回 238 种文件", "搜索丢失的分区并重建分区表"});
  // Rows are 40 pixels apart from y 200 (200, 240, 280, 320): each has a green disc with a white
  // tick at x 72 and text from x 92.
  for (int i = 0; i < features.size(); ++i) {
    const qreal y = 200 + i * 40;
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(72, y + 12), 9, 9);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(67.5, y + 12), QPointF(71, y + 15.5), QPointF(77, y + 8.5)}));
    p.setPen(kInk);
    p.setFont(font(15));
    p.drawText(QRect(92, int(y), 420, 24), Qt::AlignLeft | Qt::AlignVCenter, features[i]);
  }
  // A disk with a document rising from it.
  p.setPen(Qt::NoPen);
  p.setBrush(kPale);
  p.drawEllipse(QPointF(284, 470), 170, 34);
  p.setBrush(kBlue);
  p.drawRoundedRect(QRectF(170, 420, 228, 56), 12, 12);
  p.setBrush(kBlueDark);
  p.drawRect(QRectF(170, 452, 228, 24));
  p.setBrush(kGreen);
  p.drawEllipse(QPointF(376, 464), 5, 5);
  p.setBrush(Qt::white);
  p.setPen(QPen(kBlueDark, 2));
  p.drawRoundedRect(QRectF(250, 352, 64, 80), 4, 4);
  p.setPen(QPen(kLine, 3, Qt::SolidLine, Qt::RoundCap));
  // Four text lines on the document, 13 pixels apart; the last one is 14 pixels shorter.
  for (int i = 0; i < 4; ++i)
    p.drawLine(QPointF(262, 372 + i * 13), QPointF(302 - (i == 3 ? 14 : 0), 372 + i * 13));
  p.setPen(QPen(kOrange, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // An orange arrow rising beside the document: a stroke up from y 404 to 352, with two head
  // strokes.
  p.drawPolyline(QPolygonF({QPointF(338, 404), QPointF(338, 352), QPointF(326, 364)}));
  p.drawLine(QPointF(338, 352), QPointF(350, 364));

  p.setPen(kBlueDark);
  p.setFont(font(13, true));
  p.drawText(QRect(568, 88, 100, 25), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("欢迎使用"));

  // A footer band 40 pixels high from y 562, with a 1-pixel line along its top.
  p.fillRect(0, 562, 801, 40, kPale);
  p.fillRect(0, 562, 801, 1, kLine);
  p.setPen(kBlueDark);
  p.setFont(font(14));
  p.drawText(QRect(30, 562, 741, 40), Qt::AlignCenter, QString::fromUtf8("访问Vesk软件官方网站，获取更多帮助与服务"));
  // The painter is ended before the picture is saved; elsewhere the scoped blocks do the same by
  // destroying theirs.
  p.end();
  save(back, f + "background.png");
}

// The header picture of a wizard page: a numbered badge, a title and a hint.
void header(const QString &file, int width, int step, const char *title, const char *hint) {
  // A transparent picture 100 pixels high whose width the caller picks.
  QImage image = canvas(width, 100);
  QPainter p(&image);
  prepare(p);
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  // The badge disc is centred at (32, 50) with radius 28, and the step number is centred in its
  // bounding square (4, 22, 56, 56).
  p.drawEllipse(QPointF(32, 50), 28, 28);
  p.setPen(Qt::white);
  p.setFont(font(30, true));
  p.drawText(QRect(4, 22, 56, 56), Qt::AlignCenter, QString::number(step));
  p.setPen(kBlueDark);
  p.setFont(font(24, true));
  // The title from x 76 and the hint from x 78 take the rest of the width, less a 4-pixel margin.
  p.drawText(QRect(76, 18, width - 80, 34), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(title));
  p.setPen(kInk);
  p.setFont(font(14));
  p.drawText(QRect(78, 56, width - 82, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(hint));
  p.end();
  save(image, file);
}

void wizardArtwork() {
  QImage page = canvas(792, 552, kPage);
  {
    QPainter p(&page);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kPale);
    // Centred on the bottom-right corner, so only a quarter of the pale ellipse shows.
    p.drawEllipse(QPointF(792, 552), 260, 200);
    // A 1-pixel separator at y 104, from x 20 to 772.
    p.fillRect(20, 104, 752, 1, kLine);
  }
  save(page, "wizard/background.png");

  QImage footer = canvas(792, 91, QColor(0xEA, 0xF2, 0xFA));
  {
    QPainter p(&footer);
    p.fillRect(0, 0, 792, 1, kLine);
  }
  save(footer, "wizard/navibackground.png");

  // The four navigation buttons share one look: primary, 158 by 55 frames, 20-pixel captions and
  // corners of 8.
  save(strip(158, 55, [](QPainter &p, const QRect &r, int s) { textButton(p, r, s, "下一步  ›", 20, true, 8); }),
       "navibutton/next.png");
  save(strip(158, 55, [](QPainter &p, const QRect &r, int s) { textButton(p, r, s, "恢复", 20, true, 8); }),
       "navibutton/recovery.png");
  // The last page's button ends the wizard; "关闭" leaves one that cannot go on.
  save(strip(158, 55, [](QPainter &p, const QRect &r, int s) { textButton(p, r, s, "完成", 20, true, 8); }),
       "navibutton/finish.png");
  save(strip(158, 55, [](QPainter &p, const QRect &r, int s) { textButton(p, r, s, "关闭", 20, true, 8); }),
       "navibutton/close.png");

  QImage banner = canvas(694, 12, kPale);
  {
    QPainter p(&banner);
    // The 2-pixel line covers rows 5 and 6, the middle of the 12-pixel band.
    p.fillRect(0, 5, 694, 2, kBlueLight);
  }
  save(banner, "navibutton/background.png");

  // The step headers: the recovery-mode page's is 510 wide and the others 664. The
  // partition-rebuild pages number their steps from 1 again.
  header("modelselect.png", 510, 1, "选择恢复模式", "请根据数据丢失的原因选择一种恢复模式");
  header("partselect.png", 664, 2, "选择分区", "请选择丢失数据所在的分区，然后点击“下一步”");
  header("partscan.png", 664, 3, "正在扫描", "正在扫描所选的分区，请耐心等待……");
  header("filerecovery.png", 664, 4, "选择要恢复的文件", "勾选要恢复的文件，选择保存位置后开始恢复");
  header("diskselect.png", 664, 1, "选择磁盘", "请选择要搜索丢失分区的磁盘");
  header("diskscan.png", 664, 2, "正在搜索分区", "正在逐个柱面搜索丢失的分区，请耐心等待……");
  header("partrebuild.png", 664, 3, "重建分区表", "检查找到的分区和状态，确认后写入新的分区表");
}

void modeArtwork() {
  // The hover frame is 4 pixels larger each way than the normal one (355 by 176 against 351 by
  // 172). Its 3-pixel blue outline is inset 1.5 so the stroke stays inside the picture.
  QImage hover = canvas(355, 176);
  {
    QPainter p(&hover);
    prepare(p);
    p.setPen(QPen(kBlue, 3));
    p.setBrush(QColor(0xEE, 0xF5, 0xFD));
    p.drawRoundedRect(QRectF(1.5, 1.5, 352, 173), 12, 12);
  }
  save(hover, "button/enter.png");
  QImage normal = canvas(351, 172);
  {
    QPainter p(&normal);
    prepare(p);
    p.setPen(QPen(kLine, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(0.5, 0.5, 350, 171), 12, 12);
  }
  save(normal, "button/leave.png");

  QImage mark = canvas(93, 78);
  {
    QPainter p(&mark);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    // A green disc of radius 30 centred in the 93 by 78 picture, with a 7-pixel white tick.
    p.drawEllipse(QPointF(46.5, 39), 30, 30);
    p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(32, 40), QPointF(43, 51), QPointF(62, 29)}));
  }
  save(mark, "button/select.png");

  struct Mode {
    const char *file;
    char icon;
    const char *title;
    const char *text;
  };
  const Mode modes[] = {
      {"button/button1.png", 't', "删除文件恢复", "找回被删除的文件，包括已清空回收站的文件"},
      {"button/button2.png", 'f', "格式化恢复", "找回被格式化的分区中原有的文件和目录"},
      {"button/button3.png", 's', "深度扫描", "按文件特征逐个扇区扫描，前两种模式找不到时使用"},
  };
  for (const Mode &mode : modes) {
    // Each mode picture is 300 by 140 and transparent: a 64-pixel icon drawn with a 4-pixel pen,
    // the title to its right and the wrapped description below.
    QImage image = canvas(300, 140);
    QPainter p(&image);
    prepare(p);
    drawIcon(p, QRectF(8, 8, 64, 64), mode.icon, kBlue, 4);
    p.setPen(kBlueDark);
    p.setFont(font(22, true));
    p.drawText(QRect(90, 8, 206, 36), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(mode.title));
    p.setPen(kInk);
    p.setFont(font(14));
    // The description wraps within a 200 by 80 box.
    p.drawText(QRect(90, 52, 200, 80), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromUtf8(mode.text));
    p.end();
    save(image, mode.file);
  }

  // The tips card has the normal frame's size, 351 by 172, in amber tones.
  QImage hint = canvas(351, 172);
  {
    QPainter p(&hint);
    prepare(p);
    p.setPen(QPen(QColor(0xF0, 0xD9, 0xA0), 1));
    p.setBrush(QColor(0xFF, 0xF8, 0xE6));
    p.drawRoundedRect(QRectF(0.5, 0.5, 350, 171), 12, 12);
    p.setPen(kOrange);
    p.setFont(font(17, true));
    p.drawText(QRect(20, 12, 300, 28), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("温馨提示"));
    p.setPen(kInk);
    p.setFont(font(13));
    const QStringList lines = labels({"· 文件被删除：选择“删除文件恢复”", "· 分区被格式化：选择“格式化恢复”",
                                      "· 以上都找不到：选择“深度扫描”", "请不要把文件恢复到原来的分区。"});
    // The lines are 28 pixels apart from y 48.
    for (int i = 0; i < lines.size(); ++i)
      p.drawText(QRect(22, 48 + i * 28, 320, 24), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
  }
  save(hint, "button/button4.png");
}

void dialogArtwork() {
  QImage logo = canvas(67, 68);
  {
    QPainter p(&logo);
    prepare(p);
    // The 67-unit mark is drawn half a pixel down in the 67 by 68 picture.
    drawLogo(p, QRectF(0, 0.5, 67, 67));
  }
  save(logo, "logo.png");

  titleButtons("titlebar/", 29);
  save(strip(33, 22, [](QPainter &p, const QRect &r, int s) { windowGlyph(p, r, s, '?'); }), "titlebar/help.png");

  // The dialog background is a plain blue fill, 802 by 602.
  save(canvas(802, 602, kBlue), "dialog/background.png");

  QImage box = canvas(269, 173, Qt::white);
  {
    QPainter p(&box);
    // A 45-pixel page-coloured band from y 128 to the bottom, with a pale line along its top.
    p.fillRect(0, 128, 269, 45, kPage);
    p.fillRect(0, 128, 269, 1, kPale);
  }
  save(box, "boxbk.png");

  // Each 108 by 36 frame holds a 100 by 30 button, 4 pixels in at the sides and 3 at top and
  // bottom. OK is primary and Cancel secondary.
  save(strip(108, 36, [](QPainter &p, const QRect &r, int s) { textButton(p, r.adjusted(4, 3, -4, -3), s, "确定", 15, true); }),
       "messagebox/okbutton.png");
  save(strip(108, 36, [](QPainter &p, const QRect &r, int s) { textButton(p, r.adjusted(4, 3, -4, -3), s, "取消", 15, false); }),
       "messagebox/cancelbutton.png");
  QImage warning = canvas(67, 60);
  {
    QPainter p(&warning);
    prepare(p);
    drawWarningSign(p, QRectF(4, 2, 59, 56));
  }
  save(warning, "messagebox/warning.png");
  QImage information = canvas(67, 60);
  {
    QPainter p(&information);
    prepare(p);
    drawInformationSign(p, QRectF(4, 2, 59, 56));
  }
  save(information, "messagebox/information.png");

  QImage leave = canvas(300, 90);
  {
    QPainter p(&leave);
    prepare(p);
    // The leave prompt: a warning sign, then three text lines in falling sizes (16, 15 and 13
    // pixels).
    drawWarningSign(p, QRectF(6, 18, 60, 54));
    p.setPen(kInk);
    p.setFont(font(16, true));
    p.drawText(QRect(84, 6, 214, 26), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("扫描还没有结束。"));
    p.setFont(font(15));
    p.drawText(QRect(84, 33, 214, 26), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("确定停止扫描并关闭向导吗？"));
    p.setFont(font(13));
    p.drawText(QRect(84, 60, 214, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("已找到的文件不会保留。"));
  }
  save(leave, "ifexit.png");

  QImage about = canvas(269, 173, Qt::white);
  {
    QPainter p(&about);
    prepare(p);
    // onWhite draws the mark blue with a white V, for the white box.
    drawLogo(p, QRectF(14, 14, 44, 44), true);
    p.setPen(kBlueDark);
    p.setFont(font(17, true));
    p.drawText(QRect(70, 14, 195, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("Vesk数据恢复软件"));
    p.setPen(kInk);
    p.setFont(font(12));
    p.drawText(QRect(70, 38, 195, 20), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("版本 0.9.0 Beta 1"));
    p.drawText(QRect(16, 68, 245, 20), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("出品：Vesk软件 开发组"));
    p.drawText(QRect(16, 90, 245, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("技术支持：support@vesk.example"));
    p.setPen(kBlueDark);
    p.setFont(font(13, true));
    p.drawText(QRect(16, 115, 80, 36), Qt::AlignRight | Qt::AlignVCenter, QString::fromUtf8("在线帮助："));
    // A 13-pixel page-coloured band closes the bottom of the box.
    p.fillRect(0, 160, 269, 13, kPage);
  }
  save(about, "about.png");
  // Each frame holds a 104 by 28 pill; radius 14 is half its height.
  save(strip(108, 36, [](QPainter &p, const QRect &r, int s) { textButton(p, r.adjusted(2, 4, -2, -4), s, "点击这里", 14, false, 14); }),
       "here.png");
}

void pageButtonArtwork() {
  struct Button {
    const char *file;
    const char *caption;
    int frameWidth;
    int height;
    int pixels;
  };
  const Button buttons[] = {
      {"pushbutton/selectall.png", "全选", 88, 30, 14},
      {"pushbutton/cancelall.png", "全不选", 88, 30, 14},
      {"pushbutton/preview.png", "预览", 88, 30, 14},
      {"pushbutton/search.png", "搜索", 72, 26, 13},
      {"pushbutton/stop.png", "停止", 72, 26, 13},
      {"pushbutton/loadfile.png", "浏览…", 72, 26, 13},
      {"pushbutton/filetype.png", "选择文件类型", 120, 30, 14},
      {"pushbutton/rebuildpart.png", "恢复分区表", 120, 30, 14},
      {"pushbutton/selectall1.png", "全选", 80, 28, 13},
      {"pushbutton/cancelall1.png", "全不选", 80, 28, 13},
      {"pushbutton/default1.png", "默认", 80, 28, 13},
      {"pushbutton/ok1.png", "确定", 80, 28, 13},
      {"pushbutton/cancel1.png", "取消", 80, 28, 13},
  };
  for (const Button &b : buttons) {
    const QString caption = QString::fromUtf8(b.caption);
    // Every button is primary except cancel1, which is drawn as the white outlined kind.
    const bool primary = QString(b.file) != "pushbutton/cancel1.png";
    const int pixels = b.pixels;
    // Each frame holds the button 1 pixel in on every side, with corners of 4. The lambda uses
    // this round's locals only while strip runs.
    save(strip(b.frameWidth, b.height,
               [&](QPainter &p, const QRect &r, int s) { textButton(p, r.adjusted(1, 1, -1, -1), s, caption, pixels, primary, 4); }),
         b.file);
  }
}

void smallArtwork() {
  // The 16 by 16 list icons: disk, folder and file.
  QImage disk = canvas(16, 16);
  {
    QPainter p(&disk);
    prepare(p);
    p.setPen(QPen(kInk, 1));
    p.setBrush(kGrey);
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawRect(QRectF(10, 9, 2.5, 1.8));
  }
  save(disk, "harddisk.png");
  QImage folder = canvas(16, 16);
  {
    QPainter p(&folder);
    prepare(p);
    p.setPen(QPen(QColor(0xC8, 0x8A, 0x12), 1));
    p.setBrush(QColor(0xF6, 0xC3, 0x4A));
    p.drawPolygon(QPolygonF({{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {14.5, 5}, {14.5, 13.5}, {1.5, 13.5}}));
  }
  save(folder, "folder.png");
  QImage file = canvas(16, 16);
  {
    QPainter p(&file);
    prepare(p);
    p.setPen(QPen(kBlueDark, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({{3.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 14.5}, {3.5, 14.5}}));
    p.setPen(QPen(kBlueLight, 1));
    // Three lines at y 7, 9 and 11, each moved half a pixel onto pixel centres.
    for (int y = 7; y <= 12; y += 2)
      p.drawLine(QPointF(5.5, y + 0.5), QPointF(10.5, y + 0.5));
  }
  save(file, "file.png");

  auto triangle = [](bool up, const QColor &ink) {
    // A filled 9 by 6 triangle with no outline, pointing up or down.
    QImage image = canvas(9, 6);
    QPainter p(&image);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPolygon(up ? QPolygonF({QPointF(0.5, 5.5), QPointF(4.5, 0.5), QPointF(8.5, 5.5)})
                     : QPolygonF({QPointF(0.5, 0.5), QPointF(4.5, 5.5), QPointF(8.5, 0.5)}));
    return image;
  };
  save(triangle(false, kInk), "downarrow.png");
  save(triangle(true, kInk), "uparrow.png");
  save(triangle(true, kBlueDark), "scrollbar/uparrow.png");

  // A 14 by 40 track with a 1-pixel line down its left edge.
  QImage track = canvas(14, 40, QColor(0xEE, 0xF2, 0xF6));
  {
    QPainter p(&track);
    p.fillRect(0, 0, 1, 40, kLine);
  }
  save(track, "scrollbar/background.png");
  QImage handle = canvas(14, 100);
  {
    QPainter p(&handle);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xA9, 0xC1, 0xD9));
    // A radius of 5 on a 10-pixel width gives fully round ends.
    p.drawRoundedRect(QRectF(2, 1, 10, 98), 5, 5);
  }
  save(handle, "scrollbar/handle.png");

  save(canvas(40, 20, QColor(0xEE, 0xF2, 0xF6)), "progressbar/background.png");
  QImage chunk = canvas(40, 20, kBlueLight);
  {
    QPainter p(&chunk);
    // The top 8 rows of the chunk are a lighter blue.
    p.fillRect(0, 0, 40, 8, QColor(0x6C, 0xAE, 0xE6));
  }
  save(chunk, "progressbar/chuck.png");

  QImage edit = canvas(40, 40, Qt::white);
  {
    QPainter p(&edit);
    p.setPen(kLine);
    // No antialiasing is set here, so the default 1-pixel pen on drawRect(0, 0, 39, 39) covers the
    // outermost ring of the 40 by 40 picture.
    p.drawRect(0, 0, 39, 39);
  }
  save(edit, "textedit/background.png");
}

bool writeResourceList(const QString &resources) {
  QFile file(resources + "/vesk.qrc");
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    return false;
  QTextStream out(&file);
  // The header, then stylesheet.txt and the toolkit's catalogue under an alias. The catalogue is
  // named by its absolute installed path and the pictures relative to the .qrc's folder.
  out << "<!DOCTYPE RCC>\n<!-- Written by tools/artwork/generate.sh; the catalogue comes from the installed"
         " qt6-translations-l10n. -->\n<RCC version=\"1.0\">\n"
      << "  <qresource prefix=\"/VeskDataRecoveryGUI\">\n"
      << "    <file>stylesheet.txt</file>\n"
      << "    <file alias=\"orvel_cn.qm\">" << kCatalogue << "</file>\n";
  QStringList names = gWritten;
  // Sorted so the list comes out the same whatever order the painting functions ran in.
  names.sort();
  for (const QString &name : names)
    out << "    <file>" << name << "</file>\n";
  out << "  </qresource>\n</RCC>\n";
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // The application comes first: the font database needs it, and its constructor removes the
  // toolkit's own options (such as -platform) from argc and argv before the count is checked.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
    return 2;
  }
  const int id = QFontDatabase::addApplicationFont(kFontFile);
  if (id < 0) {
    std::fprintf(stderr, "cannot load %s (install fonts-wqy-microhei)\n", kFontFile);
    return 1;
  }
  // value(0) gives the file's first family, or an empty name if it lists none.
  gFamily = QFontDatabase::applicationFontFamilies(id).value(0);
  // Made absolute, so a relative argument gives the same folder for the pictures and for the list.
  const QString resources = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  gImagesDir = resources + "/images";

  // Each painting function saves its pictures as it goes; the resource list is written only after
  // all have run, from gWritten.
  dialogArtwork();
  wizardArtwork();
  modeArtwork();
  mainWindowArtwork();
  pageButtonArtwork();
  smallArtwork();

  if (!writeResourceList(resources)) {
    std::fprintf(stderr, "cannot write %s/vesk.qrc\n", qPrintable(resources));
    return 1;
  }
  // Counts every picture tried, including any whose write failed.
  std::printf("%lld pictures written\n", static_cast<long long>(gWritten.size()));
  return gFailed ? 1 : 0;
}
