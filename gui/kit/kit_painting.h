// Painting shared by the skinned widgets: stretched background pictures and
// the rounded window shape.
#pragma once

class QPixmap;
class QWidget;

// Draws `picture` over the whole widget, stretched to its size with the
// aspect ratio ignored and without smoothing; a null picture draws nothing.
// Call from the widget's paintEvent.
void paintStretched(QWidget *widget, const QPixmap &picture);

// Draws a dotted frame just inside the widget while it holds the keyboard
// focus, so that the user sees which button Enter or Space would press.
// Call at the end of the widget's paintEvent.
void paintFocusFrame(QWidget *widget);

// Makes the window's shape a rectangle of its size with corners rounded to
// `radius` pixels.
void setRoundedMask(QWidget *window, int radius, bool antialiased);
