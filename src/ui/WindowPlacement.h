#pragma once

class QWidget;

enum class TScreenArea { Whole, Desktop };  // Desktop: without panels and docks

// Moves `window` (outer frame included) to the centre of the primary screen.
void MoveToScreenCentre(QWidget& window, TScreenArea area);
