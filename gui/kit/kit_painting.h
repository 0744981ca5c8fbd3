// Painting shared by the skinned widgets: stretched background pictures and
// the rounded window shape.
#pragma once

class QPixmap;
class QWidget;

// Draws `picture` over the whole widget, stretched to its size with the
// aspect ratio ignored and without smoothing; a null picture draws nothing.
// Call from the widget's paintEvent.
void paintStretched(QWidget *widget, const QPixmap &picture);

// Makes the window's shape a rectangle of its size with corners rounded to
// `radius` pixels.
void setRoundedMask(QWidget *window, int radius, bool antialiased);
