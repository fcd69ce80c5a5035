#pragma once

class QWidget;

namespace tolvane::ui {

// Hides a purely decorative widget (and its children) from assistive technology. Call it in the
// widget's constructor, before anything asks for its accessible interface.
void hideFromAccessibility(QWidget *widget);

} // namespace tolvane::ui
